#pragma once
// Draws one stored job of the job history list as a card: display name, ECU pill, start time,
// duration, date and id pills and a "TODAY" mark. GUI thread; it keeps no state of its own.

#include "logging/jobdata.h"

#include <QDateTime>
#include <QRect>
#include <QStyledItemDelegate>

class JobListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit JobListItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where a card of rect shows what, for a job and the time now: each text's rectangle (empty
    // when the card has no room for it whole) and the texts as shown. Texts never overlap and
    // stay inside the card.
    struct CardLayout
    {
        QRect card;
        QRect title;
        QRect ecuPill;
        QRect time;
        QRect duration;
        QRect datePill;
        QRect idPill;
        QRect durationLine;
        QRect todayPill;
        QString titleText;
        QString timeText;
        QString durationColumnText;
        QString dateText;
        QString idText;
        QString durationText;
    };
    static CardLayout layout(
        const QRect &rect, const QFont &font, const JobData &job, const QDateTime &now);

    // The pixel size the card fonts are based on: the application font's point size × 4 / 3,
    // computed once per process.
    static int basePixelSize();
    // The start time as the card shows it: "hh:mm" today, "Yesterday hh:mm", else
    // "MMM dd hh:mm"; empty for an invalid time. now is the reference for today.
    static QString timeText(const QDateTime &start, const QDateTime &now);
    // How long the job ran; for a row still open (no end time), how long it has been running.
    static QString durationText(const JobData &job, const QDateTime &now);
    // The card's title: the display name, else the job's name; for a job run once for a caller
    // outside the queue, with who asked ("IDENT (asked by mcp)").
    static QString titleOf(const JobData &job);
};
