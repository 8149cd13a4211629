#include "gpu/linestripview.h"

#include <algorithm>

bool LineStripView::applyFollow(float now)
{
    if (!follow || now < visibleEnd)
        return false;
    const float width = visibleWidth();
    visibleStart = now;
    visibleEnd = now + width;
    return true;
}

void LineStripView::reset()
{
    panX = 0.0f;
    panY = 0.0f;
    visibleStart = 0.0f;
    visibleEnd = windowSpan;
}

bool LineStripView::toggleFollow(float now, bool hasTimeOrigin)
{
    if (!liveMode)
        return false;
    follow = !follow;
    if (follow && hasTimeOrigin) {
        const float width = visibleWidth();
        visibleStart = now;
        visibleEnd = now + width;
    }
    return true;
}

void LineStripView::zoomTime(bool zoomIn, float anchor)
{
    const float span = visibleWidth();
    const float newSpan = zoomIn ? span / 1.5f : span * 1.5f;
    const float anchorTime = visibleStart + span * anchor;
    const float newStart = anchorTime - newSpan * anchor;
    const float newEnd = anchorTime + newSpan * (1.0f - anchor);
    if (newStart < newEnd) {
        visibleStart = newStart;
        visibleEnd = newEnd;
    }
}

bool LineStripView::pan(bool left, bool wide)
{
    const float width = visibleWidth();
    if (!(width > 0.0f))
        return false;
    const float step = width * (wide ? 1.0f : 0.25f) * (left ? -1.0f : 1.0f);
    follow = false;
    visibleStart += step;
    visibleEnd += step;
    return true;
}

void LineStripView::dragPan(double dx, double plotWidth)
{
    const double pixels = plotWidth * double(scaleX);
    if (!(pixels > 0.0))
        return;
    follow = false;
    const float shift = float(double(visibleWidth()) * dx / pixels);
    visibleStart -= shift;
    visibleEnd -= shift;
}

void LineStripView::dragScale(double dx)
{
    if (dx == 0.0)
        return;
    float step = scale > 1.0f ? 0.05f : (scale < 0.5f ? 0.005f : 0.01f);
    if (dx < 0.0)
        step = -step;
    scale = std::clamp(scale + step, MinScale, MaxScale);
    scaleX = scale;
    scaleY = scale;
}

void LineStripView::setCursor(const QPointF &mouse, const QSize &window)
{
    const double plotWidth = double(window.width() - 80);
    const double height = double(window.height());
    const double fx = plotWidth > 0.0 ? 2.0 * mouse.x() / plotWidth - 1.0 : 0.0;
    const double fy = height > 0.0 ? 1.0 - 2.0 * mouse.y() / height : 0.0;
    cursorX = float(fx / double(scaleX)) - panX;
    cursorY = float(fy / double(scaleY)) - panY;
}

float LineStripView::wheelAnchor(double mouseX, const QRect &plot)
{
    if (plot.width() < 1)
        return 0.0f;
    return float(std::clamp((mouseX - plot.x()) / double(plot.width()), 0.0, 1.0));
}

void LineStripView::growFullRange(float lastTime)
{
    fullEnd = std::max(fullEnd, lastTime);
}

void LineStripView::showRange(double start, double end)
{
    follow = false;
    visibleStart = float(start);
    visibleEnd = float(end);
}

bool LineStripView::fitStrips(int plotHeight, int minStripHeight)
{
    if (!fittingStrips || paging.layout == StripPaging::PagedGrid || minStripHeight < 1)
        return false;
    const int fit = std::max(plotHeight / minStripHeight, 1);
    const StripPaging before = paging;
    if (paging.totalLines <= fit) {
        paging.layout = StripPaging::AllLines;
    } else {
        paging.layout = StripPaging::PagedList;
        paging.setLinesPerPage(fit);
    }
    paging.clampPage();
    return paging.layout != before.layout || paging.linesPerPage != before.linesPerPage
        || paging.page != before.page;
}

void LineStripView::nextLayout()
{
    fittingStrips = false;
    switch (paging.layout) {
    case StripPaging::AllLines:
        paging.layout = StripPaging::PagedList;
        paging.page = 0;
        paging.setLinesPerPage(std::max(paging.totalLines / 2, 1));
        break;
    case StripPaging::PagedList:
        paging.layout = StripPaging::PagedGrid;
        paging.page = 0;
        paging.columns = 1;
        paging.gridLinesPerPage = paging.linesPerPage;
        break;
    default:
        paging.layout = StripPaging::AllLines;
        break;
    }
    paging.clampPage();
}

bool LineStripView::turnPage(int delta)
{
    if (paging.layout == StripPaging::AllLines)
        return false;
    paging.page = std::clamp(paging.page + delta, 0, std::max(paging.pageCount() - 1, 0));
    return true;
}

bool LineStripView::changeLinesPerPage(int delta)
{
    if (paging.layout != StripPaging::AllLines)
        fittingStrips = false;
    if (paging.layout == StripPaging::PagedList)
        paging.setLinesPerPage(paging.linesPerPage + delta);
    else if (paging.layout == StripPaging::PagedGrid)
        paging.setGridLinesPerPage(paging.gridLinesPerPage + delta);
    else
        return false;
    return true;
}
