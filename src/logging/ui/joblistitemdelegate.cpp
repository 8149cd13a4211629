/*
 * Draws each job of the list as a card, and a row without a job as a plain line in red. layout()
 * works out the texts and rectangles from the item's rectangle, font, job and current time,
 * without a painter; paint() then draws them. A null rectangle is the sign between the two that a
 * pill or line did not fit and is left out. layout(), paint() and sizeHint() take their fonts from
 * cardFonts(), so that what is measured is what is drawn.
 */
#include "logging/ui/joblistitemdelegate.h"

#include "logging/jobdata.h"
#include "logging/joblistloader.h"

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

// Keeps the family of base and sets size and weight. A base size of 12 gives 14 for the title, 11
// for the badge and 13 for the small font, which is thus larger than the badge. The lower bounds
// 11, 9 and 10 also keep the sizes positive, as setPixelSize() requires.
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

// Uses the font already set on the painter and leaves its own brush and pen behind, so callers set
// theirs again. An invalid border colour means no outline.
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
    // Points to pixels at 96 dpi, in whole numbers: 9 points give 12, 10 give 13. Being static,
    // the value is taken at the first call, which needs the application to exist, and later
    // changes of its font are not followed.
    static const int base = QApplication::font().pointSize() * 4 / 3;
    return base;
}

QString JobListItemDelegate::timeText(const QDateTime &start, const QDateTime &now)
{
    if (!start.isValid())
        return QString();
    const QDate day = start.date();
    // Calendar days are compared, not hours: a run of 23:50 seen at 00:10 reads "Yesterday 23:50".
    if (day == now.date())
        return start.toString(QStringLiteral("hh:mm"));
    if (day == now.date().addDays(-1))
        return QStringLiteral("Yesterday ") + start.toString(QStringLiteral("hh:mm"));
    return start.toString(QStringLiteral("MMM dd hh:mm"));
}

QString JobListItemDelegate::durationText(const JobData &job, const QDateTime &now)
{
    // A valid start without a valid end counts as still running. The time so far is measured at
    // each call and held at 0 if the start lies ahead of now, as after a clock was set back.
    if (job.endTime.isValid() || !job.startTime.isValid())
        return job.duration;
    return tr("running %1").arg(formatDuration(std::max<qint64>(0, job.startTime.msecsTo(now))));
}

QString JobListItemDelegate::titleOf(const JobData &job)
{
    // A display name of blanks alone counts as missing.
    const QString title = job.displayName.trimmed().isEmpty() ? job.name : job.displayName;
    // A job run once says who asked for it; the queue's jobs are the user's own.
    if (job.caller.isEmpty() || job.caller == QLatin1String("queue"))
        return title;
    // Both values go in with one arg() call, so a "%2" inside the title is not taken for a
    // placeholder.
    return tr("%1 (asked by %2)").arg(title, job.caller);
}

// QRect::right() is left + width - 1, hence the "+ 1" wherever an edge is needed. With a rect 400
// wide at x = 0, content spans 12 to 387; a right column 60 wide starts at 328, and the left rows
// get 328 - 8 - 12 = 308, ending at 319.
JobListItemDelegate::CardLayout JobListItemDelegate::layout(
    const QRect &rect, const QFont &font, const JobData &job, const QDateTime &now)
{
    CardLayout card;
    card.card = rect.adjusted(2, 1, -2, -1);
    const QRect content = card.card.adjusted(10, 7, -10, -7);
    const CardFonts fonts = cardFonts(font);
    const QFontMetrics titleMetrics(fonts.title);
    const QFontMetrics badgeMetrics(fonts.badge);
    const QFontMetrics smallMetrics(fonts.small);

    // Right column: start time above, duration below.
    card.timeText = timeText(job.startTime, now);
    card.durationColumnText = durationText(job, now);
    const int w = std::max(smallMetrics.horizontalAdvance(card.timeText),
        smallMetrics.horizontalAdvance(card.durationColumnText));
    const QRect column(content.right() + 1 - w, content.top(), w, content.height());
    const int hh = (column.height() - 6) / 2;
    card.time = QRect(column.left(), column.top(), w, hh);
    card.duration = QRect(column.left(), column.top() + hh + 6, w, hh);

    // Left area: two rows that end before the column.
    const int leftWidth = std::max(0, column.left() - 8 - content.left());
    const int r = (content.height() - 6) / 2;
    const QRect topRow(content.left(), content.top(), leftWidth, r);
    const QRect bottomRow(content.left(), content.top() + r + 6, leftWidth, r);

    // ECU pill at the top row's right end, while the row has room for it.
    const int ecuWidth = badgeMetrics.horizontalAdvance(job.prgName) + 16;
    const int ecuHeight = badgeMetrics.height() + 6;
    if (ecuWidth <= topRow.width())
        card.ecuPill = QRect(topRow.right() + 1 - ecuWidth,
            topRow.top() + (topRow.height() - ecuHeight) / 2, ecuWidth, ecuHeight);
    // Display name, elided before the pill.
    const int titleRight = card.ecuPill.isNull() ? topRow.right() + 1 : card.ecuPill.left() - 8;
    // In a row from 12 to 319 a pill 50 wide starts at 270, so the title ends 8 before it and gets
    // 262 - 12 = 250.
    const int titleWidth = std::max(0, titleRight - topRow.left());
    card.titleText = titleMetrics.elidedText(titleOf(job), Qt::ElideRight, titleWidth);
    if (titleWidth > 0)
        card.title = QRect(topRow.left(), topRow.top(), titleWidth, topRow.height());

    // Bottom row: date pill, id pill, duration and the TODAY mark, each only while it fits
    // whole before the right column.
    int left = bottomRow.left();
    // Places the next piece at left and moves left 8 past it: a piece 80 wide at 12 ends at 91,
    // and the next starts at 100. A piece that does not fit returns a null rectangle and leaves
    // left alone.
    const auto place = [&](int width, int height) {
        if (left + width > bottomRow.right() + 1)
            return QRect();
        const QRect placed(
            left, bottomRow.top() + (bottomRow.height() - height) / 2, width, height);
        left = placed.right() + 1 + 8;
        return placed;
    };
    card.dateText = job.startTime.isValid() ? job.startTime.toString(QStringLiteral("yyyy-MM-dd"))
                                            : QStringLiteral("?");
    const int smallPillHeight = smallMetrics.height() + 2;
    card.datePill = place(smallMetrics.horizontalAdvance(card.dateText) + 8, smallPillHeight);
    card.idText = QStringLiteral("#%1").arg(job.id);
    // Each further piece asks for the one before it, so pieces drop out from the end; a narrow id
    // pill never slips into the place of a date that did not fit.
    if (!card.datePill.isNull())
        card.idPill = place(smallMetrics.horizontalAdvance(card.idText) + 8, smallPillHeight);
    // A stopwatch before the duration where the font has one; a missing glyph would show as a box.
    const QChar stopwatch(0x23F1);
    card.durationText = smallMetrics.inFont(stopwatch)
        ? QString(stopwatch) + QLatin1Char(' ') + card.durationColumnText
        : card.durationColumnText;
    if (!card.idPill.isNull())
        card.durationLine
            = place(smallMetrics.horizontalAdvance(card.durationText), bottomRow.height());
    if (!card.durationLine.isNull() && job.startTime.isValid()
        && job.startTime.date() == now.date())
        card.todayPill = place(badgeMetrics.horizontalAdvance(QStringLiteral("TODAY")) + 16,
            badgeMetrics.height() + 6);
    return card;
}

void JobListItemDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant value = index.data(Qt::UserRole);
    // Such a row is left to the base class before the painter is saved, so save() and restore()
    // below stay paired.
    if (!value.canConvert<JobData>() || !value.isValid()) {
        // A line in place of a day file's jobs says why they are missing.
        QStyleOptionViewItem line(option);
        line.palette.setColor(QPalette::Text, QColor(0xff, 0x66, 0x66));
        QStyledItemDelegate::paint(painter, line, index);
        return;
    }
    const JobData job = value.value<JobData>();
    const QPalette palette = QApplication::palette();
    // The time is read once per card, so the start time and the TODAY mark agree even around
    // midnight.
    const CardLayout card = layout(option.rect, option.font, job, QDateTime::currentDateTime());
    const CardFonts fonts = cardFonts(option.font);

    // The view paints its items with one painter; the fonts, pens and hints set here must not
    // carry over to the next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);

    QColor fill = palette.color(QPalette::Base);
    QColor border = palette.color(QPalette::Mid);
    // Selection is tested before hovering, so a selected card keeps its highlight under the mouse.
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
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
    painter->drawRoundedRect(card.card, 6, 6, Qt::AbsoluteSize);
    // On a selected card the texts stand on the highlight.
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    painter->setFont(fonts.small);
    painter->setPen(text);
    painter->drawText(card.time, Qt::AlignRight | Qt::AlignVCenter, card.timeText);
    painter->setPen(selected ? text : palette.color(QPalette::Highlight));
    painter->drawText(card.duration, Qt::AlignRight | Qt::AlignVCenter, card.durationColumnText);

    if (!card.ecuPill.isNull()) {
        painter->setFont(fonts.badge);
        drawPill(painter, card.ecuPill, palette.color(QPalette::Window),
            palette.color(QPalette::Mid), 4, palette.color(QPalette::WindowText), job.prgName);
    }
    painter->setFont(fonts.title);
    painter->setPen(text);
    painter->drawText(card.title, Qt::AlignLeft | Qt::AlignVCenter, card.titleText);

    // Set again, since the ECU pill and the title have changed the font, and layout() measured
    // these pieces with the small one.
    painter->setFont(fonts.small);
    // The date in the palette's own pair for text on a highlight, which themes keep readable.
    const QColor highlight = palette.color(QPalette::Highlight);
    if (!card.datePill.isNull())
        drawPill(painter, card.datePill, highlight, highlight.darker(120), 3,
            palette.color(QPalette::HighlightedText), card.dateText);
    if (!card.idPill.isNull())
        drawPill(painter, card.idPill, palette.color(QPalette::Window),
            palette.color(QPalette::Mid), 3, palette.color(QPalette::WindowText), card.idText);
    if (!card.durationLine.isNull()) {
        painter->setPen(selected ? text : palette.color(QPalette::PlaceholderText));
        painter->drawText(card.durationLine, Qt::AlignLeft | Qt::AlignVCenter, card.durationText);
    }
    if (!card.todayPill.isNull()) {
        painter->setFont(fonts.badge);
        // The invalid colour passed as border draws this pill without an outline.
        drawPill(painter, card.todayPill, QColor::fromHsv(140, 200, 200, 255), QColor(), 4,
            Qt::white, QStringLiteral("TODAY"));
    }
    painter->restore();
}

QSize JobListItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const CardFonts fonts = cardFonts(option.font);
    const int title = QFontMetrics(fonts.title).height();
    const int badge = QFontMetrics(fonts.badge).height();
    const int small = QFontMetrics(fonts.small).height();
    // The width of 0 leaves the width to the view. With heights of 17 for the title, 14 for the
    // badge and 16 for the small font the result is max(17, 20) + 20 + max(18, 20) = 60. The index
    // stays unused, as the list's uniform item sizes require.
    return QSize(0, std::max(title, badge + 6) + 20 + std::max(small + 2, badge + 6));
}
