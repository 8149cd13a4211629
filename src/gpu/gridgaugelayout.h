#pragma once
// Where one gauge of the multi-gauge window draws what, inside the square of its grid cell: the
// title banner across the top, the dial below it with its bezel wholly inside the square, and
// text sizes that follow the dial's radius so that the tick labels, the unit, the value and the
// title never run into one another, however small the cells get. At a radius of ReferenceRadius
// and above the texts have their full sizes (32-point value, 12-point unit and labels, 14-point
// title); below it they shrink with the dial down to a floor, and the tick labels go when the
// dial is too small to hold them. Pure arithmetic; any thread.

#include <QPointF>
#include <QRectF>

class GridGaugeLayout
{
public:
    static constexpr double ReferenceRadius = 160.0;
    // Below this radius the dial shows its ticks without their labels.
    static constexpr double MinLabelledRadius = 45.0;

    // The layout of a gauge drawn into square; single: the window holds this gauge alone;
    // titled: the gauge has a title banner.
    static GridGaugeLayout forSquare(const QRectF &square, bool single, bool titled);

    QRectF square;
    QRectF banner; // empty when untitled
    QPointF centre;
    double radius = 0.0;
    double arcWidth = 0.0; // lw of the arc and the bezel
    double tickBase = 0.0; // line width of a major tick and of the needle
    double hubRadius = 0.0;
    // Text sizes in logical pixels.
    float valuePixels = 0.0f;
    float unitPixels = 0.0f;
    float labelPixels = 0.0f;
    float titlePixels = 0.0f;
    bool tickLabels = true;
    // Tick labels stand at radius - radius / 6 - labelInset from the centre.
    double labelInset = 0.0;
    QPointF unitAt; // centre of the unit text
    QPointF valueAt; // centre of the value text
    QPointF titleAt; // top left of the title text
    double titleWidth = 0.0; // the width the title may take
};
