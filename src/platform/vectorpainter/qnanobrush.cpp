#include "platform/vectorpainter/qnanobrush.h"

#include <algorithm>

QGradientStops QNanoBrush::stops(const QColor &start, const QColor &end, double innerStop)
{
    // A stop exactly at 1 would let QGradient replace the end colour, so the inner stop stays below.
    const double inner = std::clamp(innerStop, 0.0, 0.9999);
    QGradientStops result;
    result.append({0.0, start});
    if (inner > 0.0)
        result.append({inner, start});
    result.append({1.0, end});
    return result;
}
