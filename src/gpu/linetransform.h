#pragma once
// The arithmetic of a GL line, apart from GL: the transform from data units to clip coordinates
// of the line's viewport, which vertices a frame draws, and the line's value at a horizontal
// position. Vertices are in ascending x. Pure functions; any thread.

#include "gpu/linevertex.h"

#include <QMatrix4x4>
#include <QRect>
#include <QVector2D>
#include <QVector3D>

#include <array>
#include <utility>
#include <vector>

namespace LineTransform {

// Spans below this count as empty and are drawn as 1 unit.
constexpr float MinSpan = 1e-6f;
// Fraction of the y range left free above and below the line.
constexpr float YMargin = 0.05f;

// Maps xMin..xMax onto -1..+1 and the y range, with its margin, onto -1/1.1..+1/1.1; the offset
// is applied first; the centre of the ranges moves in whole pixels of the viewport so that a pan
// shifts the line by whole pixels. Empty spans and viewports without width or height give a
// finite transform (a span of 1 centred on the value, no pixel snapping).
QMatrix4x4 build(float xMin, float xMax, float yMin, float yMax, const QRect &viewport, const QVector3D &offset);

// The first index and the count of the vertices to draw: those inside the data x range seen
// through inverse (the inverted transform), plus one on each side; (0, 0) without vertices.
std::pair<int, int> visibleRange(const std::vector<LineVertex> &vertices, const QMatrix4x4 &inverse);

// The line at ndcX (-1 left edge, +1 right edge of the viewport): the interpolated point, the
// vertex before and the vertex after it; three zero points without vertices.
std::array<QVector2D, 3> valueAt(const std::vector<LineVertex> &vertices, const QMatrix4x4 &inverse, float ndcX);

} // namespace LineTransform
