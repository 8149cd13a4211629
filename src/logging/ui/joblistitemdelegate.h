#pragma once
// Draws one stored job of the job history list as a card: display name, ECU pill, start time,
// duration, date and id pills and a "TODAY" mark. GUI thread; it keeps no state of its own.

#include <QStyledItemDelegate>

class JobListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit JobListItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The pixel size the card fonts are based on: the application font's point size × 4 / 3,
    // computed once per process.
    static int basePixelSize();
    // The start time as the card shows it: "hh:mm" today, "Yesterday hh:mm", else
    // "MMM dd hh:mm"; empty for an invalid time. now is the reference for today.
    static QString timeText(const QDateTime &start, const QDateTime &now);
};
