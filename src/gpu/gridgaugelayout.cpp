#include "gpu/gridgaugelayout.h"

#include <QtMath>

#include <algorithm>

namespace {

// Full text sizes in pixels: 32, 12, 12 and 14 points.
constexpr float ValueFull = 32.0f * 96.0f / 72.0f;
constexpr float UnitFull = 12.0f * 96.0f / 72.0f;
constexpr float LabelFull = 12.0f * 96.0f / 72.0f;
constexpr float TitleFull = 14.0f * 96.0f / 72.0f;
// The smallest sizes that still read.
constexpr float ValueMin = 10.0f;
constexpr float UnitMin = 8.0f;
constexpr float LabelMin = 7.0f;
constexpr float TitleMin = 9.0f;

float scaled(float full, double k, float floor)
{
    return std::max(floor, float(full * k));
}

} // namespace

GridGaugeLayout GridGaugeLayout::forSquare(const QRectF &square, bool single, bool titled)
{
    GridGaugeLayout g;
    g.square = square;
    const double side = std::max(0.0, square.width());
    g.titlePixels = std::clamp(float(0.09 * side), TitleMin, TitleFull);
    const double bannerHeight = titled ? std::ceil(g.titlePixels + 4.0) : 0.0;
    if (titled)
        g.banner = QRectF(square.x(), square.y(), side, bannerHeight);
    g.titleAt = QPointF(square.x() + 4.0, square.y() + 2.0);
    g.titleWidth = std::max(0.0, side - 8.0);

    // The dial fills the square below the banner; its bezel (a ring of 3 lw around R + 2 lw)
    // ends at its edge.
    const double dial = std::max(0.0, std::min(side, square.height()) - bannerHeight);
    g.centre = QPointF(square.center().x(), square.y() + bannerHeight + dial / 2.0);
    g.arcWidth = dial / 40.0 + 1.0;
    g.radius = std::max(1.0, dial / 2.0 - 3.5 * g.arcWidth);
    const double r = g.radius;
    g.tickBase = 0.4 * (r / 20.0 + 1.0);
    g.hubRadius = r / 15.0;

    const double k = std::min(1.0, r / ReferenceRadius);
    g.valuePixels = scaled(ValueFull, k, ValueMin);
    g.unitPixels = scaled(UnitFull, k, UnitMin);
    g.labelPixels = scaled(LabelFull, k, LabelMin);
    g.tickLabels = r >= MinLabelledRadius;
    // 25 pixels at the full label size.
    g.labelInset = 25.0 / LabelFull * g.labelPixels;

    g.unitAt = single ? QPointF(g.centre.x(), g.centre.y() - 0.15 * (g.centre.y() - square.y()))
                      : QPointF(g.centre.x(), g.centre.y() - 0.35 * r);
    // The value half a radius below the centre, or lower, clear of the labels at the dial's ends
    // (at -45 and 225 degrees), and never below the dial.
    // A line of text reaches about 0.75 of its size above and below its middle.
    double valueY = g.centre.y() + 0.5 * r;
    if (g.tickLabels) {
        const double labelRadius = r - r / 6.0 - g.labelInset;
        const double endLabelBottom = g.centre.y() + labelRadius * M_SQRT1_2 + 0.75 * g.labelPixels;
        valueY = std::max(valueY, endLabelBottom + 0.75 * g.valuePixels + 2.0);
    }
    valueY = std::min(valueY, g.centre.y() + dial / 2.0 - 0.75 * g.valuePixels);
    g.valueAt = QPointF(g.centre.x(), valueY);
    return g;
}
