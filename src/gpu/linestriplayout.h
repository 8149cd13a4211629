#pragma once
// Where the line strip window puts things, in window (logical) pixels for a window of a given
// size: the plot area with its strip cells, the value column on the right, the status box, the
// scroll bar and the time axis below; and the GL viewport of each strip's line, in device pixels
// so that lines fill their cells on high-density screens too. Pure; any thread.

#include <QRect>
#include <QRectF>
#include <QVector>

#include <utility>

struct LineStripLayout
{
    // The left part of every cell that holds the value axis.
    static constexpr int ValueAxisWidth = 70;
    static constexpr int ValueColumnWidth = 80;
    static constexpr int ScrollBarSpace = 25;
    static constexpr int TimeAxisHeight = 30;

    QRect plot;
    QRect valueColumn;
    QRect statusBox;
    QRect scrollBar; // only used while the bar is visible
    QRect timeAxis;
    QRect debugBlock;
    QRect hoverArea;

    static LineStripLayout compute(int width, int height, bool scrollBarVisible);

    // Cell of row `row` of `rows` rows (one column); the last row takes what the integer division
    // leaves over.
    QRect stripRect(int row, int rows) const;
    // The band of the time grid: the plot right of the value axis column.
    QRect timeGridRect() const;

    // How much of a cell's left side the GL line leaves free: the value axis column in layouts 0
    // and 1, nothing in layout 2, where the line covers the whole cell.
    static int lineInset(int layout);

    // The line's viewport inside a cell (the inset left free, 2 pixels off top and bottom) in GL
    // terms: device pixels, origin at the bottom left of a window windowHeight logical pixels high.
    static QRect lineViewport(
        const QRect &cell, int inset, int windowHeight, double devicePixelRatio);
    // The same area in window pixels (origin top left); the value axis is laid against it.
    static QRect lineArea(const QRect &cell, int inset);

    // The value range a line maps onto the full height of its viewport: its y range with the 5 %
    // margin above and below (a span of 1 centred on the value when the range is empty), as the
    // line's transform draws it, so that the value axis lines up with the line.
    static std::pair<double, double> valueAxisRange(float yMin, float yMax);

    // Which of the labels, given by their boxes in the order they are drawn, are shown: a label
    // shows when it lies wholly within (its strip's cell) and clear of every label shown before
    // it. So a short strip shows fewer value labels, never labels over one another or over the
    // next strip's.
    static QVector<bool> labelsShown(const QVector<QRectF> &boxes, const QRectF &within);

    // The cursor's fraction across the part of a cell the line is drawn in; 0 when that part is
    // narrower than a pixel.
    static float cursorFraction(double cursorX, const QRect &cell, int inset);
};
