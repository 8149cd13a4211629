/*
 * Computes the plot's rectangles by taking fixed margins off the window size. compute and plotRect
 * share the two margin helpers, so both reserve the same space for the axes and the scroll bar.
 */
#include "gpu/unifiedlayout.h"

#include <algorithm>
#include <cmath>

namespace {

// Top is included because the plot starts that far down. At height 600 with both bars shown, 65 is
// taken off: the plot spans 10 to 545, the axis band ends at 575 and the scroll bar starts there.
int bottomSpace(bool showScrollBar, bool showAxis)
{
    return (showAxis ? UnifiedLayout::AxisHeight : 0)
        + (showScrollBar ? UnifiedLayout::ScrollBarSpace : 0) + UnifiedLayout::Top;
}

int rightSpace(int valueAxes)
{
    return UnifiedLayout::ValueAxisWidth * std::max(1, valueAxes);
}

} // namespace

UnifiedLayout UnifiedLayout::compute(
    int width, int height, bool showScrollBar, bool showAxis, int valueAxes)
{
    UnifiedLayout layout;
    layout.plotArea = QRect(Left, Top, width - Left - rightSpace(valueAxes),
        height - bottomSpace(showScrollBar, showAxis));
    if (showScrollBar)
        layout.scrollBar = QRect(5, height - 25, width - 10, 20);
    layout.windowArea = QRect(0, 0, width, height);
    const QRect &plot = layout.plotArea;
    layout.statusBox = QRect(plot.x() + plot.width() - 150, plot.y(), 150, 20);
    layout.axisBand
        = QRect(plot.x(), plot.y() + plot.height(), plot.width(), showAxis ? AxisHeight : 0);
    return layout;
}

QRect UnifiedLayout::plotRect(int framebufferWidth, int framebufferHeight, int windowWidth,
    int windowHeight, bool showScrollBar, bool showAxis, int valueAxes)
{
    const int w = framebufferWidth < 1 ? windowWidth : framebufferWidth;
    const int h = framebufferHeight < 1 ? windowHeight : framebufferHeight;
    return QRect(Left, Top, std::max(w - Left - rightSpace(valueAxes), 1),
        std::max(h - bottomSpace(showScrollBar, showAxis), 1));
}

QRect UnifiedLayout::glViewport(const QRect &rect, int windowHeight, double devicePixelRatio)
{
    const auto px = [devicePixelRatio](int v) { return int(std::lround(v * devicePixelRatio)); };
    // GL counts y from the bottom: in a window 600 high, a rectangle at y 10 with height 535
    // starts at 55, or 110 device pixels at ratio 2.
    return QRect(px(rect.x()), px(windowHeight - rect.y() - rect.height()), px(rect.width()),
        px(rect.height()));
}

int UnifiedLayout::valueAxesFitting(int width)
{
    // Width 800 gives 630 / 50, so 12 columns, which leaves the plot 150 pixels. Below 220 the one
    // guaranteed column cuts into the plot's minimum width.
    return std::max(1, (width - Left - FewestPlotPixels) / ValueAxisWidth);
}

int UnifiedLayout::legendRows(int lines, int plotBottom)
{
    // The three fives are the gap above the box and its padding above and below the rows. A
    // plotBottom of 115 fits 5 rows: 5 lines are all listed, while 6 give 4 plus the row for the
    // rest.
    const int fit = std::max(0, (plotBottom - 3 * 5) / LegendRowHeight);
    if (lines <= fit)
        return std::max(0, lines);
    return std::max(0, fit - 1);
}
