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

bool vertexBefore(const LineVertex &v, float x)
{
    return v.x < x;
}

} // namespace

QMatrix4x4 build(float xMin, float xMax, float yMin, float yMax, const QRect &viewport, const QVector3D &offset)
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
    m.translate(snappedCentre((xMax + xMin) / 2.0f, px), snappedCentre((yMax + yMin) / 2.0f, py), 0.0f);
    return m;
}

std::pair<int, int> visibleRange(const std::vector<LineVertex> &vertices, const QMatrix4x4 &inverse)
{
    if (vertices.empty())
        return {0, 0};
    const float lo = inverse(0, 3) - inverse(0, 0);
    const float hi = inverse(0, 3) + inverse(0, 0);
    const auto begin = vertices.begin();
    const auto first = std::lower_bound(begin, vertices.end(), lo, vertexBefore);
    const auto last = std::upper_bound(begin, vertices.end(), hi,
                                       [](float x, const LineVertex &v) { return x < v.x; });
    int firstIndex = int(first - begin);
    if (firstIndex > 0)
        --firstIndex;
    const int end = std::min(int(last - begin) + 1, int(vertices.size()));
    return {firstIndex, std::max(0, end - firstIndex)};
}

std::array<QVector2D, 3> valueAt(const std::vector<LineVertex> &vertices, const QMatrix4x4 &inverse, float ndcX)
{
    if (vertices.empty())
        return {QVector2D(0, 0), QVector2D(0, 0), QVector2D(0, 0)};
    const float x = ndcX * inverse(0, 0) + inverse(0, 3);
    const auto found = std::lower_bound(vertices.begin(), vertices.end(), x, vertexBefore);
    if (found == vertices.begin()) {
        const QVector2D p(vertices.front().x, vertices.front().y);
        return {p, p, p};
    }
    if (found == vertices.end()) {
        const QVector2D p(vertices.back().x, vertices.back().y);
        return {p, p, p};
    }
    const LineVertex &after = *found;
    const LineVertex &before = *(found - 1);
    const QVector2D p1(after.x, after.y);
    if (std::fabs(after.x - x) < 1e-6f)
        return {p1, p1, p1};
    const QVector2D p0(before.x, before.y);
    if (std::fabs(after.x - before.x) < 1e-5f)
        return {p0, p0, p1};
    const float t = (x - before.x) / (after.x - before.x);
    return {QVector2D(before.x + t * (after.x - before.x), before.y + t * (after.y - before.y)), p0, p1};
}

} // namespace LineTransform

