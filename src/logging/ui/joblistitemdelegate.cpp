#include "logging/ui/joblistitemdelegate.h"

#include "logging/jobdata.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPen>

#include <algorithm>

namespace {

struct CardFonts
{
    QFont title;
    QFont badge;
    QFont small;
};

CardFonts cardFonts(const QFont &base)
{
    const int b = JobListItemDelegate::basePixelSize();
    CardFonts fonts{base, base, base};
    fonts.title.setPixelSize(std::max(b + 2, 11));
    fonts.title.setWeight(QFont::Weight(600));
    fonts.badge.setPixelSize(std::max(b - 1, 9));
    fonts.badge.setWeight(QFont::Weight(700));
    fonts.small.setPixelSize(std::max(b + 1, 10));
    fonts.small.setWeight(QFont::Normal);
    return fonts;
}

void drawPill(QPainter *painter, const QRectF &rect, const QColor &fill, const QColor &border,
              qreal radius, const QColor &textColor, const QString &text)
{
    painter->setBrush(fill);
    if (border.isValid())
        painter->setPen(QPen(border, 1));
    else
        painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(rect, radius, radius);
    painter->setPen(textColor);
    painter->drawText(rect, Qt::AlignCenter, text);
}

} // namespace

JobListItemDelegate::JobListItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

int JobListItemDelegate::basePixelSize()
{
    static const int base = QApplication::font().pointSize() * 4 / 3;
    return base;
}

QString JobListItemDelegate::timeText(const QDateTime &start, const QDateTime &now)
{
    if (!start.isValid())
        return QString();
    const QDate day = start.date();
    if (day == now.date())
        return start.toString(QStringLiteral("hh:mm"));
    if (day == now.date().addDays(-1))
        return QStringLiteral("Yesterday ") + start.toString(QStringLiteral("hh:mm"));
    return start.toString(QStringLiteral("MMM dd hh:mm"));
}

void JobListItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QVariant value = index.data(Qt::UserRole);
    if (!value.canConvert<JobData>() || !value.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const JobData job = value.value<JobData>();
    const QPalette palette = QApplication::palette();
    const QDateTime now = QDateTime::currentDateTime();
    const bool today = job.startTime.isValid() && job.startTime.date() == now.date();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);

    const QRect card = option.rect.adjusted(2, 1, -2, -1);
    QColor fill = palette.color(QPalette::Base);
    QColor border = palette.color(QPalette::Mid);
    if (option.state & QStyle::State_Selected) {
        fill = palette.color(QPalette::Highlight);
        border = palette.color(QPalette::Highlight).lighter(120);
    } else if (option.state & QStyle::State_MouseOver) {
        fill = palette.color(QPalette::AlternateBase);
        border = palette.color(QPalette::Midlight);
    }
    painter->setBrush(fill);
    if (border.isValid())
        painter->setPen(QPen(border, 1, Qt::SolidLine));
    else
        painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(card, 6, 6, Qt::AbsoluteSize);

    const QRect content = card.adjusted(10, 7, -10, -7);
    const CardFonts fonts = cardFonts(option.font);
    const QFontMetrics titleMetrics(fonts.title);
    const QFontMetrics badgeMetrics(fonts.badge);
    const QFontMetrics smallMetrics(fonts.small);

    // Right column: start time above, duration below.
    const QString time = timeText(job.startTime, now);
    const int w = std::max(smallMetrics.horizontalAdvance(time), smallMetrics.horizontalAdvance(job.duration));
    const QRect column(content.right() - w, content.top(), w, content.height());
    const int hh = (column.height() - 6) / 2;
    painter->setFont(fonts.small);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRect(column.left(), column.top(), w, hh), Qt::AlignRight | Qt::AlignVCenter, time);
    painter->setPen(palette.color(QPalette::Highlight));
    painter->drawText(QRect(column.left(), column.top() + hh + 6, w, hh), Qt::AlignRight | Qt::AlignVCenter,
                      job.duration);

    // Left area: two rows.
    const int leftWidth = std::max(0, column.left() - 8 - content.left());
    const int r = (content.height() - 6) / 2;
    const QRect topRow(content.left(), content.top(), leftWidth, r);
    const QRect bottomRow(content.left(), content.top() + r + 6, leftWidth, r);

    // ECU pill at the top row's right end.
    painter->setFont(fonts.badge);
    const int ecuWidth = badgeMetrics.horizontalAdvance(job.prgName) + 16;
    const int ecuHeight = badgeMetrics.height() + 6;
    const QRect ecuPill(topRow.right() + 1 - ecuWidth, topRow.top() + (topRow.height() - ecuHeight) / 2,
                        ecuWidth, ecuHeight);
    drawPill(painter, ecuPill, palette.color(QPalette::Window), palette.color(QPalette::Mid), 4,
             palette.color(QPalette::WindowText), job.prgName);

    // Display name, elided before the pill.
    painter->setFont(fonts.title);
    painter->setPen(palette.color(QPalette::Text));
    const int titleWidth = std::max(0, ecuPill.left() - 8 - topRow.left());
    const QString title = titleMetrics.elidedText(job.displayName, Qt::ElideRight, titleWidth);
    painter->drawText(QRect(topRow.left(), topRow.top(), titleWidth, topRow.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, title);

    // Bottom row: date pill, id pill, duration, and the TODAY mark.
    painter->setFont(fonts.small);
    const QString date = job.startTime.isValid() ? job.startTime.toString(QStringLiteral("yyyy-MM-dd"))
                                                 : QStringLiteral("?");
    const int smallPillHeight = smallMetrics.height() + 2;
    const int smallPillTop = bottomRow.top() + (bottomRow.height() - smallPillHeight) / 2;
    const QColor highlight = palette.color(QPalette::Highlight);
    QRect datePill(bottomRow.left(), smallPillTop, smallMetrics.horizontalAdvance(date) + 8, smallPillHeight);
    drawPill(painter, datePill, highlight.darker(140), highlight.darker(120), 3, highlight.lighter(120), date);

    const QString id = QStringLiteral("#%1").arg(job.id);
    QRect idPill(datePill.right() + 1 + 8, smallPillTop, smallMetrics.horizontalAdvance(id) + 8, smallPillHeight);
    drawPill(painter, idPill, palette.color(QPalette::Window), palette.color(QPalette::Mid), 3,
             palette.color(QPalette::WindowText), id);

    painter->setFont(fonts.small);
    const QString duration = QString(QChar(0x23F1)) + QLatin1Char(' ') + job.duration;
    const int durationLeft = idPill.right() + 1 + 8;
    const int durationWidth = smallMetrics.horizontalAdvance(duration);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(durationLeft, bottomRow.top(), durationWidth, bottomRow.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, duration);

    if (today) {
        painter->setFont(fonts.badge);
        const QString mark = QStringLiteral("TODAY");
        const int markWidth = badgeMetrics.horizontalAdvance(mark) + 16;
        const int markHeight = badgeMetrics.height() + 6;
        const QRect markPill(durationLeft + durationWidth + 8, bottomRow.top() + (bottomRow.height() - markHeight) / 2,
                             markWidth, markHeight);
        if (markPill.right() <= bottomRow.right())
            drawPill(painter, markPill, QColor::fromHsv(140, 200, 200, 255), QColor(), 4, Qt::white, mark);
    }

    painter->restore();
}

QSize JobListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const CardFonts fonts = cardFonts(option.font);
    const int title = QFontMetrics(fonts.title).height();
    const int badge = QFontMetrics(fonts.badge).height();
    const int small = QFontMetrics(fonts.small).height();
    return QSize(0, std::max(title, badge + 6) + 20 + std::max(small + 2, badge + 6));
}
