#include "gpu/linestriplayout.h"

#include "gpu/linetransform.h"

#include <algorithm>
#include <cmath>

LineStripLayout LineStripLayout::compute(int width, int height, bool scrollBarVisible)
{
    LineStripLayout l;
    const int plotHeight
        = height - (scrollBarVisible ? ScrollBarSpace + TimeAxisHeight : TimeAxisHeight);
    l.plot = QRect(0, 0, width - ValueColumnWidth, plotHeight);
    l.valueColumn = QRect(l.plot.x() + l.plot.width(), 0, ValueColumnWidth, l.plot.height());
    l.statusBox = QRect(l.plot.x() + l.plot.width() - 150, l.plot.y(), 150, 20);
    l.scrollBar = QRect(5, height - ScrollBarSpace, width - 10, 20);
    l.timeAxis = QRect(l.plot.x() + ValueAxisWidth, l.plot.y() + l.plot.height(),
        l.plot.width() - ValueAxisWidth, TimeAxisHeight);
    l.debugBlock = l.plot;
    l.hoverArea = QRect(0, 0, width, height);
    return l;
}

QRect LineStripLayout::stripRect(int row, int rows) const
{
    rows = std::max(rows, 1);
    const int step = plot.height() / rows;
    const int height = row == rows - 1 ? plot.height() - (rows - 1) * step : step;
    return QRect(plot.x(), plot.y() + row * step, plot.width(), height);
}

QRect LineStripLayout::timeGridRect() const
{
    return QRect(plot.x() + ValueAxisWidth, plot.y(), plot.width() - ValueAxisWidth, plot.height());
}

QVector<bool> LineStripLayout::labelsShown(const QVector<QRectF> &boxes, const QRectF &within)
{
    QVector<bool> shown(boxes.size(), false);
    QVector<QRectF> taken;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const QRectF &box = boxes.at(i);
        if (!within.contains(box))
            continue;
        const bool clear = std::none_of(taken.cbegin(), taken.cend(),
            [&box](const QRectF &other) { return box.intersects(other); });
        if (!clear)
            continue;
        shown[i] = true;
        taken.append(box);
    }
    return shown;
}

int LineStripLayout::lineInset(int layout)
{
    return layout == 2 ? 0 : ValueAxisWidth;
}

QRect LineStripLayout::lineArea(const QRect &cell, int inset)
{
    return QRect(cell.x() + inset, cell.y() + 2, cell.width() - inset, cell.height() - 4);
}

QRect LineStripLayout::lineViewport(
    const QRect &cell, int inset, int windowHeight, double devicePixelRatio)
{
    const QRect area = lineArea(cell, inset);
    // Edges are rounded rather than the size, so neighbouring cells neither overlap nor leave a gap.
    auto device
        = [devicePixelRatio](int v) { return int(std::lround(double(v) * devicePixelRatio)); };
    const int left = device(area.x());
    const int right = device(area.x() + area.width());
    const int bottom = device(windowHeight - area.y() - area.height());
    const int top = device(windowHeight - area.y());
    return QRect(left, bottom, right - left, top - bottom);
}

std::pair<double, double> LineStripLayout::valueAxisRange(float yMin, float yMax)
{
    double span = double(yMax) - double(yMin);
    double centre = (double(yMax) + double(yMin)) / 2.0;
    if (!(span >= double(LineTransform::MinSpan)))
        span = 1.0;
    const double half = span * (1.0 + 2.0 * double(LineTransform::YMargin)) / 2.0;
    return {centre - half, centre + half};
}

float LineStripLayout::cursorFraction(double cursorX, const QRect &cell, int inset)
{
    const double width = double(cell.width() - inset);
    if (width < 1.0)
        return 0.0f;
    return float((cursorX - cell.x() - inset) / width);
}
