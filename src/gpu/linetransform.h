#pragma once
// The arithmetic of a GL line, apart from GL: the transform from data units to clip coordinates
// of the line's viewport, which vertices a frame draws, and the line's value (or its row) at a
// horizontal position. Vertices are in ascending x. Pure functions; any thread.

#include "core/linevertex.h"

#include <QMatrix4x4>
#include <QRect>
#include <QVector2D>
#include <QVector3D>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace LineTransform {

// Spans below this count as empty and are drawn as 1 unit.
constexpr float MinSpan = 1e-6f;
// Fraction of the y range left free above and below the line.
constexpr float YMargin = 0.05f;

// Maps xMin..xMax onto -1..+1 and the y range, with its margin, onto -1/1.1..+1/1.1; the offset
// is applied first; the centre of the ranges moves in whole pixels of the viewport so that a pan
// shifts the line by whole pixels. Empty spans and viewports without width or height give a
// finite transform (a span of 1 centred on the value, no pixel snapping).
QMatrix4x4 build(
    float xMin, float xMax, float yMin, float yMax, const QRect &viewport, const QVector3D &offset);

// The first index and the count of the vertices to draw: those inside the data x range seen
// through inverse (the inverted transform), plus one on each side; (0, 0) without vertices.
// Vertices: a random-access sequence of LineVertex (a std::vector, a LineVertexStore).
template <typename Vertices>
std::pair<int, int> visibleRange(const Vertices &vertices, const QMatrix4x4 &inverse)
{
    if (vertices.empty())
        return {0, 0};
    const float lo = inverse(0, 3) - inverse(0, 0);
    const float hi = inverse(0, 3) + inverse(0, 0);
    const auto begin = vertices.begin();
    const auto first = std::lower_bound(
        begin, vertices.end(), lo, [](const LineVertex &v, float x) { return v.x < x; });
    const auto last = std::upper_bound(
        begin, vertices.end(), hi, [](float x, const LineVertex &v) { return x < v.x; });
    int firstIndex = int(first - begin);
    if (firstIndex > 0)
        --firstIndex;
    const int end = std::min(int(last - begin) + 1, int(vertices.size()));
    return {firstIndex, std::max(0, end - firstIndex)};
}

// The line at ndcX (-1 left edge, +1 right edge of the viewport): the interpolated point, the
// vertex before and the vertex after it; three zero points without vertices.
template <typename Vertices>
std::array<QVector2D, 3> valueAt(const Vertices &vertices, const QMatrix4x4 &inverse, float ndcX)
{
    if (vertices.empty())
        return {QVector2D(0, 0), QVector2D(0, 0), QVector2D(0, 0)};
    const float x = ndcX * inverse(0, 0) + inverse(0, 3);
    const auto found = std::lower_bound(vertices.begin(), vertices.end(), x,
        [](const LineVertex &v, float at) { return v.x < at; });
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
    return {QVector2D(before.x + t * (after.x - before.x), before.y + t * (after.y - before.y)), p0,
        p1};
}

// The vertex of the row at or before ndcX (a cursor reads what the log holds there, never a value
// between two rows); false, and nothing in row, when ndcX lies before the first vertex or there
// are none.
template <typename Vertices>
bool rowAt(const Vertices &vertices, const QMatrix4x4 &inverse, float ndcX, QVector2D *row)
{
    if (vertices.empty())
        return false;
    const float x = ndcX * inverse(0, 0) + inverse(0, 3);
    const auto after = std::upper_bound(vertices.begin(), vertices.end(), x,
        [](float at, const LineVertex &v) { return at < v.x; });
    if (after == vertices.begin())
        return false;
    const LineVertex &at = *(after - 1);
    if (row)
        *row = QVector2D(at.x, at.y);
    return true;
}

} // namespace LineTransform
