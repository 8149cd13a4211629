/*
 * Converts between a value range and pixels: handleRect maps the visible part onto the bar, and
 * dragTo maps a pointer position back to a visible part. A drag runs from beginDrag through
 * repeated dragTo calls until endDrag or hiding stops it, and works with the range width, handle
 * length and grab offset stored at the press. The geometry field is read afresh on each call, so
 * it has to be current before hit tests and drags. The range callback is called from dragTo alone.
 */
#include "gpu/scrollbarmodel.h"

#include <QtGlobal>

#include <algorithm>

ScrollBarModel::ScrollBarModel()
    : m_labelFormatter(defaultLabelFormatter)
{
}

void ScrollBarModel::setRange(const Range &range)
{
    // Written as negated comparisons so that a NaN bound, which makes each comparison false, is
    // rejected too.
    if (!(range.max > range.min) || !(range.visibleMax > range.visibleMin)) {
        qWarning("QNanoScrollBar: Invalid range provided");
        return;
    }
    m_range = range;
}

void ScrollBarModel::setVisible(bool visible)
{
    m_visible = visible;
    if (!visible)
        m_dragging = false;
}

void ScrollBarModel::setLabelFormatter(LabelFormatter formatter)
{
    // Calling an empty std::function throws, so the member is kept callable by putting the default
    // in its place.
    m_labelFormatter = formatter ? std::move(formatter) : LabelFormatter(defaultLabelFormatter);
}

QRectF ScrollBarModel::barRect() const
{
    return QRectF(geometry.x, geometry.y, geometry.width, geometry.height);
}

QRectF ScrollBarModel::handleRect() const
{
    const QRectF b = barRect();
    double span = m_range.max - m_range.min;
    if (!(span > 0.0))
        span = 1.0;
    const double visibleFraction = (m_range.visibleMax - m_range.visibleMin) / span;
    const double startFraction = (m_range.visibleMin - m_range.min) / span;
    if (m_orientation == Vertical) {
        // A small visible part still gets a handle that can be grabbed: 10 of 100 on a bar 100
        // pixels high would be 10 pixels and becomes 20 with the default style.
        const double length = std::max(double(m_style.minHandleSize), b.height() * visibleFraction);
        double top = b.y() + b.height() * startFraction;
        // A handle lengthened to the minimum could stick out at the end. With the bar at 0, 100
        // pixels high, and 90 to 100 visible, top is 90 and the length 20, so top moves back to
        // 80.
        top = std::min(std::max(top, b.y()), b.y() + b.height() - length);
        return QRectF(b.x() + 2.0, top, b.width() - 4.0, length);
    }
    const double length = std::max(double(m_style.minHandleSize), b.width() * visibleFraction);
    double left = b.x() + b.width() * startFraction;
    left = std::min(std::max(left, b.x()), b.x() + b.width() - length);
    return QRectF(left, b.y() + 2.0, length, b.height() - 4.0);
}

bool ScrollBarModel::hitHandle(const QPointF &point) const
{
    return m_visible && handleRect().contains(point);
}

void ScrollBarModel::beginDrag(const QPointF &point)
{
    if (!m_visible)
        return;
    m_dragging = true;
    m_pressPoint = point;
    m_rangeAtPress = m_range;
    const QRectF h = handleRect();
    if (m_orientation == Vertical) {
        m_handleLengthAtPress = h.height();
        // Remembers where inside the handle the press fell; without it the handle's start would
        // jump to the pointer on the first move.
        m_grabOffset = QPointF(0.0, point.y() - h.y());
    } else {
        m_handleLengthAtPress = h.width();
        m_grabOffset = QPointF(point.x() - h.x(), 0.0);
    }
}

ScrollBarModel::Range ScrollBarModel::dragTo(const QPointF &point)
{
    if (!m_dragging)
        return m_range;
    const double span = m_range.max - m_range.min;
    // The width comes from the press, not from the last move, so rounding cannot add up over a
    // long drag.
    const double visibleSpan = m_rangeAtPress.visibleMax - m_rangeAtPress.visibleMin;
    if (!(span > 0.0))
        return m_range;
    const QRectF b = barRect();
    double pos = 0.0;
    double track = 0.0;
    double origin = 0.0;
    if (m_orientation == Vertical) {
        pos = point.y() - m_grabOffset.y();
        // The handle's start can travel only the bar's length less the handle's own, so the far
        // end of the range is reached when the handle touches the end of the bar.
        track = b.height() - m_handleLengthAtPress;
        origin = b.y();
    } else {
        pos = point.x() - m_grabOffset.x();
        track = b.width() - m_handleLengthAtPress;
        origin = b.x();
    }
    // A handle that fills the bar leaves no travel, and the division below needs a positive one.
    if (!(track > 0.0))
        return m_range;

    // With range 0 to 100, a visible width of 10, a bar of 100 pixels at 0 and a handle of 20, the
    // travel is 80; pos 40 gives 90 * 40 / 80 = 45, so 45 to 55 becomes visible.
    double visibleMin = m_range.min + (span - visibleSpan) * (pos - origin) / track;
    if (visibleMin < m_range.min)
        visibleMin = m_range.min;
    double visibleMax = visibleMin + visibleSpan;
    // Both ends move back together to keep the width: 95 to 105 becomes 90 to 100.
    if (visibleMax > m_range.max) {
        visibleMin = m_range.max - visibleSpan;
        visibleMax = m_range.max;
    }
    m_range.visibleMin = visibleMin;
    m_range.visibleMax = visibleMax;
    // The new range is stored first, so a callback that reads range() sees it. The call is also
    // made when clamping left the range as it was.
    if (m_rangeCallback)
        m_rangeCallback(m_range);
    return m_range;
}

ScrollBarModel::Labels ScrollBarModel::placeLabels(const QRectF &bar, const QRectF &handle,
    const QSizeF &minimumSize, const QSizeF &maximumSize, const QSizeF &visibleSize)
{
    const double middle = bar.center().y();
    const auto box = [middle](double left, const QSizeF &size) {
        return QRectF(left, middle - size.height() / 2.0, size.width(), size.height());
    };
    Labels labels;
    labels.minimum = box(bar.left() + 5.0, minimumSize);
    labels.maximum = box(bar.right() - 5.0 - maximumSize.width(), maximumSize);
    // Centred over the handle, moved back inside the bar where the handle sits at an end.
    double left = handle.center().x() - visibleSize.width() / 2.0;
    left = std::min(left, bar.right() - 5.0 - visibleSize.width());
    // The left limit is applied last and therefore wins when the label is wider than the space
    // inside the bar.
    left = std::max(left, bar.left() + 5.0);
    labels.visible = box(left, visibleSize);
    // Boxes that merely touch at an edge do not intersect, so such an end label stays shown.
    labels.showMinimum = !labels.minimum.intersects(labels.visible);
    labels.showMaximum = !labels.maximum.intersects(labels.visible);
    return labels;
}
