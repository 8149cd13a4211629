/*
 * Keeps the visible time window as a start and an end that the methods move together. Following,
 * panning and dragging keep its width, while zoomTime(), reset() and showRange() can change it.
 * beginDrag() must come before dragTo(), which works from the window saved at the press.
 */
#include "gpu/unifiedview.h"

#include <algorithm>

bool UnifiedView::applyFollow(float now)
{
    if (!followMode || now < viewEnd)
        return false;
    // Read before viewStart changes, since span() is computed from both ends. With a window of 0
    // to 30, now = 30 gives 30 to 60.
    const float width = span();
    viewStart = now;
    viewEnd = now + width;
    return true;
}

void UnifiedView::reset()
{
    viewStart = 0.0f;
    viewEnd = DefaultSpan;
    zoomX = 1.0f;
    zoomY = 1.0f;
}

bool UnifiedView::toggleFollow(bool liveMode, float now, bool hasTimeOrigin)
{
    if (!liveMode)
        return false;
    followMode = !followMode;
    if (followMode && hasTimeOrigin) {
        const float width = span();
        viewStart = now;
        viewEnd = now + width;
    }
    return true;
}

void UnifiedView::zoomTime(bool zoomIn, float anchor)
{
    const float width = span();
    const float newSpan = zoomIn ? width / ZoomFactor : width * ZoomFactor;
    // The time under the anchor stays put: zooming 0 to 30 in at 0.5 keeps 15 in the middle and
    // gives about 1.36 to 28.64.
    const float pivot = viewStart + width * anchor;
    const double newStart = double(pivot - newSpan * anchor);
    const double newEnd = double(pivot + newSpan * (1.0f - anchor));
    if (newStart < newEnd) {
        viewStart = float(newStart);
        viewEnd = float(newEnd);
    }
}

bool UnifiedView::pan(bool left, bool wide)
{
    const float width = span();
    // Written as a negation so that a NaN width is refused too.
    if (!(width > 0.0f))
        return false;
    const float step = width * (wide ? 1.0f : 0.25f) * (left ? -1.0f : 1.0f);
    const float newStart = viewStart + step;
    const float newEnd = viewEnd + step;
    if (newStart < newEnd) {
        viewStart = newStart;
        viewEnd = newEnd;
    }
    return true;
}

void UnifiedView::beginDrag(double pressX)
{
    m_pressX = pressX;
    m_pressStart = viewStart;
    m_pressEnd = viewEnd;
}

void UnifiedView::dragTo(double x, double plotWidth)
{
    if (!(plotWidth > 0.0))
        return;
    // Measured from the press and not from the last move, so rounding does not add up. A 30 s
    // window on 600 pixels, dragged 60 to the right, shifts by -3 s.
    const float shift = float(double(m_pressEnd - m_pressStart) / plotWidth * -(x - m_pressX));
    viewStart = m_pressStart + shift;
    viewEnd = m_pressEnd + shift;
}

void UnifiedView::setCursor(double mouseX, const QRect &plot)
{
    if (plot.width() < 1)
        return;
    // Not clamped, so a mouse outside the plot gives a value beyond -1 or +1.
    cursorX = float(2.0 * (mouseX - plot.x()) / double(plot.width()) - 1.0);
}

void UnifiedView::showRange(double start, double end)
{
    followMode = false;
    viewStart = float(start);
    viewEnd = float(end);
}

void UnifiedView::growDataMax(float lastTime)
{
    dataMaxTime = std::max(dataMaxTime, lastTime);
}

float UnifiedView::wheelAnchor(double mouseX, const QRect &plot)
{
    if (plot.width() < 1)
        return 0.0f;
    return float(std::clamp((mouseX - plot.x()) / double(plot.width()), 0.0, 1.0));
}
