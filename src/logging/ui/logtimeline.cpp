/*
 * Draws one column of a log as a curve over its whole time, with the loop and the played time
 * marked, and turns mouse positions into log times. Rows come in batches through addRows(), which
 * thins the stored points so that memory stays bounded however long the log is. timeAt() and xOf()
 * map between pixels and times over the span m_first to m_last. The widget seeks nothing itself:
 * it emits scrubbed and loopMarked, and its owner sets the cursor and the loop.
 */
#include "logging/ui/logtimeline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr int Margin = 2;
const QColor Back(0x1a, 0x1a, 0x1a);
const QColor Envelope(0x4f, 0xa3, 0xe0);
const QColor Cursor(0xff, 0xa0, 0x20);
const QColor LoopShade(0xff, 0xff, 0xff, 40);
} // namespace

LogTimeline::LogTimeline(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("logTimeline"));
    setMinimumHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Move events then come only while a button is held, which is all that a drag needs.
    setMouseTracking(false);
}

QSize LogTimeline::sizeHint() const
{
    return {400, 44};
}

void LogTimeline::addRows(const RecordedRows &rows)
{
    if (rows.isEmpty())
        return;
    // The first column that holds values is drawn, and the choice stays for all later batches. A
    // batch without any values is skipped, and the next one is tried.
    if (m_column < 0) {
        for (std::size_t c = 0; c < rows.columns.size(); ++c) {
            if (!rows.columns[c].empty()) {
                m_column = int(c);
                if (c < rows.shape.results.size())
                    m_channel = QString::fromStdString(rows.shape.results[c].name);
                break;
            }
        }
        if (m_column < 0)
            return;
    }
    // Points hold float seconds from this first time, since a float has too few digits for large
    // times in milliseconds. With an origin of 5000, a row at 5250 gets x = 0.25.
    if (!m_originSet) {
        m_origin = rows.times.front();
        m_originSet = true;
    }
    const std::vector<double> &values = rows.columns[std::size_t(m_column)];
    std::vector<LineVertex> batch;
    batch.reserve(std::min(rows.times.size(), values.size()));
    for (std::size_t i = 0; i < rows.times.size() && i < values.size(); ++i) {
        // A row without a number in the column (a sparse log's empty cell) has no point.
        if (!std::isnan(values[i]))
            batch.push_back(LineVertex{float(double(rows.times[i] - m_origin) / 1000.0),
                float(values[i]), 0.0f, 0.0f, 0.0f});
    }
    // New rows at the detail the envelope is kept at; past MaxPoints the whole envelope halves.
    for (int h = 0; h < m_halvings && batch.size() > LineLevelOfDetail::HalvingBucket; ++h)
        batch = LineLevelOfDetail::halved(batch);
    // The index of the first new point, from which m_detail takes up the additions.
    const std::size_t before = m_store.size();
    m_store.append(batch.data(), batch.size());
    m_detail.update(m_store, before);
    bool halved = false;
    while (m_store.size() > MaxPoints) {
        const std::size_t held = m_store.size();
        // Halving that no longer shrinks the store must end the loop, or it would never finish.
        if (LineLevelOfDetail::halveInPlace(m_store) >= held)
            break;
        ++m_halvings;
        halved = true;
    }
    // Halving changes points that m_detail has already taken in, so adding to it is not enough.
    // One rebuild after the loop covers all the halvings.
    if (halved)
        m_detail.rebuild(m_store);
    // While the span is empty, the rows supply it. Otherwise its start stays and its end can only
    // move later, so a span from setSpan() is not cut short by the rows read so far.
    if (m_last <= m_first) {
        m_first = rows.times.front();
        m_last = rows.times.back();
    } else {
        m_last = std::max<qint64>(m_last, rows.times.back());
    }
    update();
}

void LogTimeline::setSpan(qint64 firstMs, qint64 lastMs)
{
    m_first = firstMs;
    // An end before the start becomes an empty span, which timeAt() and xOf() answer with the
    // first time and the left edge.
    m_last = std::max(lastMs, firstMs);
    update();
}

void LogTimeline::setCursorTime(qint64 ms)
{
    if (ms == m_cursor)
        return;
    m_cursor = ms;
    update();
}

void LogTimeline::setLoop(bool on, qint64 fromMs, qint64 toMs)
{
    m_loop = on;
    m_loopFrom = fromMs;
    m_loopTo = toMs;
    update();
}

QRect LogTimeline::plotRect() const
{
    return rect().adjusted(Margin, Margin, -Margin, -Margin);
}

qint64 LogTimeline::timeAt(int x) const
{
    const QRect area = plotRect();
    // Also guards the division below against a plot one pixel wide.
    if (area.width() <= 1 || m_last <= m_first)
        return m_first;
    // The first and last pixels stand for the ends of the span, and a drag beyond them stays
    // there. With left 2, width 101 and a span of 1000 to 2000, x = 52 gives a share of 0.5 and
    // the time 1500.
    const double share = std::clamp(double(x - area.left()) / double(area.width() - 1), 0.0, 1.0);
    return m_first + qint64(share * double(m_last - m_first) + 0.5);
}

int LogTimeline::xOf(qint64 ms) const
{
    const QRect area = plotRect();
    if (m_last <= m_first)
        return area.left();
    const double share = double(ms - m_first) / double(m_last - m_first);
    // The reverse of timeAt(), rounded to the nearest pixel: 1500 in that example gives 52. Times
    // outside the span land on an edge.
    return area.left() + int(std::clamp(share, 0.0, 1.0) * double(area.width() - 1) + 0.5);
}

void LogTimeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Back);
    const QRect area = plotRect();
    // Painted first, so that the curve and the cursor lie on top of the shade.
    if (m_loop)
        painter.fillRect(
            QRect(QPoint(xOf(m_loopFrom), area.top()), QPoint(xOf(m_loopTo), area.bottom())),
            LoopShade);
    const std::size_t count = m_detail.count();
    if (count > 1 && m_last > m_first) {
        const auto [low, high] = m_detail.extremes(m_store, 0, count);
        const float yLow = m_store[low].y;
        const float yHigh = m_store[high].y;
        // A column with one constant value would divide by zero; a height of 1 puts its line at
        // the bottom.
        const float ySpan = yHigh > yLow ? yHigh - yLow : 1.0f;
        const float xFirst = float(double(m_first - m_origin) / 1000.0);
        const float xSpan = std::max(float(double(m_last - m_first) / 1000.0), 1e-3f);
        // Maps the span and the value range each to -1 to 1. With xFirst = 0 and xSpan = 10, m00
        // is 0.2 and m03 is -1, so x = 5 gives 0, the middle.
        LineLevelOfDetail::PixelMapping pixels;
        pixels.m00 = 2.0f / xSpan;
        pixels.m03 = -1.0f - pixels.m00 * xFirst;
        pixels.m11 = 2.0f / ySpan;
        pixels.m13 = -1.0f - pixels.m11 * yLow;
        pixels.columns = area.width();
        pixels.rows = area.height();
        std::vector<LineVertex> shown;
        m_detail.decimate(m_store, 0, count, pixels, shown);
        QPainterPath path;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Brings -1 to 1 back to pixels. The y below is taken from the bottom, as Qt counts it
            // downwards.
            const double x = area.left()
                + (pixels.m00 * shown[i].x + pixels.m03 + 1.0) / 2.0 * (area.width() - 1);
            const double y = area.bottom()
                - (pixels.m11 * shown[i].y + pixels.m13 + 1.0) / 2.0 * (area.height() - 1);
            if (i == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        painter.setPen(QPen(Envelope, 1));
        painter.drawPath(path);
        painter.setPen(QColor(0xbb, 0xbb, 0xbb));
        painter.drawText(area.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, m_channel);
    }
    const int x = xOf(m_cursor);
    painter.setPen(QPen(Cursor, 2));
    painter.drawLine(x, area.top(), x, area.bottom());
}

void LogTimeline::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const qint64 at = timeAt(event->position().toPoint().x());
    // Shift counts only at the press: letting go of it during the drag does not turn the marking
    // into scrubbing.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_marking = true;
        m_markFrom = at;
        // Only a preview drawn here; the owner hears of the loop on release, through loopMarked.
        setLoop(true, at, at);
        return;
    }
    emit scrubbed(at);
}

void LogTimeline::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const qint64 at = timeAt(event->position().toPoint().x());
    // A drag to the left works too: pressed at 5000 and moved to 3000, it gives 3000 to 5000.
    if (m_marking)
        setLoop(true, std::min(m_markFrom, at), std::max(m_markFrom, at));
    else
        emit scrubbed(at);
}

void LogTimeline::mouseReleaseEvent(QMouseEvent *event)
{
    // Scrubbing needs nothing at release, as the press and each move have already emitted their
    // times.
    if (!m_marking || event->button() != Qt::LeftButton)
        return;
    m_marking = false;
    const qint64 at = timeAt(event->position().toPoint().x());
    emit loopMarked(std::min(m_markFrom, at), std::max(m_markFrom, at));
}
