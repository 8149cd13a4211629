#include "gpu/linetransform.h"

#include <algorithm>
#include <cmath>

namespace LineTransform {

namespace {

// The centre translation in whole pixels when a pixel has a usable size in data units.
float snappedCentre(float centre, float unitsPerPixel)
{
    if (!(unitsPerPixel > 0.0f) || !std::isfinite(unitsPerPixel))
        return -centre;
    const float snapped = std::round(-centre / unitsPerPixel) * unitsPerPixel;
    return std::isfinite(snapped) ? snapped : -centre;
}

} // namespace

QMatrix4x4 build(
    float xMin, float xMax, float yMin, float yMax, const QRect &viewport, const QVector3D &offset)
{
    float xr = xMax - xMin;
    if (!(xr >= MinSpan))
        xr = 1.0f;
    float yr = yMax - yMin;
    if (!(yr >= MinSpan))
        yr = 1.0f;
    const float px = viewport.width() > 0 ? (xMax - xMin) / float(viewport.width()) : 0.0f;
    const float py = viewport.height() > 0 ? (yMax - yMin) / float(viewport.height()) : 0.0f;

    QMatrix4x4 m;
    m.translate(offset.x(), offset.y(), 0.0f);
    m.scale(2.0f / xr, 2.0f / (yr + 2.0f * YMargin * yr), 1.0f);
    m.translate(
        snappedCentre((xMax + xMin) / 2.0f, px), snappedCentre((yMax + yMin) / 2.0f, py), 0.0f);
    return m;
}

} // namespace LineTransform
