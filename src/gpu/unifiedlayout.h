#pragma once
// Where the unified line plot puts things in a window of a given size, in window pixels: the
// plot area with 50 pixels left, a 50-pixel column right for each value axis and 10 above, the time axis band of 30 pixels below it,
// the scroll bar of 20 pixels at the bottom, the status box at the plot's top right, and the plot
// rectangle the lines are drawn into (never narrower or lower than a pixel). Pure; any thread.

#include <QRect>

struct UnifiedLayout
{
    static constexpr int Left = 50;
    // A value axis's column right of the plot, in the margin the plot leaves there (one column
    // per axis, side by side).
    static constexpr int ValueAxisWidth = 50;
    // The plot keeps at least this width however many value axes want a column.
    static constexpr int FewestPlotPixels = 120;
    static constexpr int Top = 10;
    static constexpr int AxisHeight = 30;
    static constexpr int ScrollBarSpace = 25;
    // The legend box at the plot's top left: 5 pixels from the window's corner, a row of 20
    // pixels per curve and 5 pixels above and below the rows.
    static constexpr int LegendRowHeight = 20;

    QRect plotArea;
    QRect scrollBar;
    QRect windowArea;
    QRect statusBox;
    QRect axisBand;

    static UnifiedLayout compute(
        int width, int height, bool showScrollBar, bool showAxis, int valueAxes = 1);
    // How many value axis columns a window width wide has room for (at least one).
    static int valueAxesFitting(int width);

    // The plot rectangle from the framebuffer size last given to the window (its logical size
    // stands in where that is below 1).
    static QRect plotRect(int framebufferWidth, int framebufferHeight, int windowWidth,
        int windowHeight, bool showScrollBar, bool showAxis, int valueAxes = 1);
    // A window rectangle as a GL viewport: origin at the bottom left of a window windowHeight
    // high, scaled to device pixels.
    static QRect glViewport(const QRect &rect, int windowHeight, double devicePixelRatio);
    // How many of lines curves the legend lists so that its box ends within a plot whose bottom
    // edge is at plotBottom: all when they fit; else one row fewer than fit, the last row then
    // saying how many more there are (so the legend never covers the time axis below the plot).
    static int legendRows(int lines, int plotBottom);
};
