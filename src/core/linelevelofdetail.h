#pragma once
// The level of detail of a recorded line (a GL line, the log player's timeline): kept beside
// its vertices and updated as they arrive, it finds the lowest and the highest vertex of any index
// range without walking it (a pyramid of the extremes of blocks of 16 vertices, of 16 such blocks,
// and so on). From it, decimate() reduces the vertices in view to what the viewport's pixel
// columns can show: the first, the lowest, the highest and the last vertex of each column, in
// their order, the lowest and the highest with the vertex before and after each, and every vertex
// within a small margin of the column's edges. Drawn as one line strip they give the same picture
// as every vertex: the strip still enters and leaves each column where the full line does, spans
// the column's whole range of values between, and turns at its extremes along the line's own
// segments.
// One thread at a time (the owning line's).

#include "core/linevertexstore.h"

#include <QtGlobal>

#include <cstddef>
#include <utility>
#include <vector>

class LineLevelOfDetail
{
public:
    static constexpr std::size_t Fanout = 16;
    // Vertices the inside of a column is reduced to at most.
    static constexpr std::size_t MaxPerColumn = 8;
    // Vertices kept of those in the pixel at either end of a column's span, the closest to its
    // centre.
    static constexpr std::size_t Witnesses = 4;
    // Within this many pixels of a column's edge vertices are kept as they are.
    static constexpr float EdgeMargin = 1.0f / 128.0f;

    void clear();
    // Takes in the vertices of store from index from on (those added since the last call); from
    // is at most the count seen before.
    void update(const LineVertexStore &store, std::size_t from);
    // Forgets everything and takes in all vertices of store (after the oldest were dropped).
    void rebuild(const LineVertexStore &store);
    // Vertices taken in.
    std::size_t count() const { return m_count; }

    // Indices of the lowest and the highest vertex in [lo, hi); hi > lo, hi at most count().
    // The first of equal values wins.
    std::pair<std::size_t, std::size_t> extremes(
        const LineVertexStore &store, std::size_t lo, std::size_t hi) const;

    // How data units land on the viewport's pixels: the transform's clip x = m00 * x + m03 and
    // clip y = m11 * y + m13, over columns x rows pixels.
    struct PixelMapping
    {
        float m00 = 1.0f;
        float m03 = 0.0f;
        float m11 = 1.0f;
        float m13 = 0.0f;
        int columns = 0;
        int rows = 0;
    };

    // The vertices of [first, end) that the viewport shows, into out: a vertex at data x lies in
    // column floor((m00 * x + m03 + 1) / 2 * columns) (columns left of the viewport count as
    // one, and so do those right of it). Vertices within EdgeMargin of a column's edges are kept;
    // so are all of a column's other vertices when they are at most MaxPerColumn. Otherwise the
    // first, the lowest, the highest and the last remain, and of the vertices in the pixel of the
    // lowest and of the highest the Witnesses closest to its centre (unless the extreme alone
    // decides that pixel); the extremes and those with the vertex before and after each.
    void decimate(const LineVertexStore &store, std::size_t first, std::size_t end,
        const PixelMapping &pixels, std::vector<LineVertex> &out) const;

    // Reduces vertices (in ascending x) to at most maxVertices (at least 4): their x range cut
    // into maxVertices / 4 equal buckets, each keeping its first, lowest, highest and last vertex
    // in their order, so the line still spans every bucket's range of values. Nothing changes
    // when they are at most maxVertices already.
    static void thin(std::vector<LineVertex> &vertices, std::size_t maxVertices);
    // What thin() keeps of the vertices [first, end) of store, into out, found through the
    // extremes kept beside them instead of by walking them: each bucket's ends by a search on x,
    // its lowest and highest vertex from the pyramid. A frame on a budget (a software renderer)
    // thus costs its buckets, not the vertices in view. Vertices in ascending x, none NaN.
    void thinned(const LineVertexStore &store, std::size_t first, std::size_t end,
        std::size_t maxVertices, std::vector<LineVertex> &out) const;

    // The whole line at half its detail, for a line that must stay within a number of vertices
    // and keep all its history: the first and the last vertex, and of every HalvingBucket
    // vertices between them the lowest and the highest, in their order. Its envelope is the
    // line's, from its first point to its last; about half the vertices remain.
    static std::vector<LineVertex> halved(const LineVertexStore &store);
    static std::vector<LineVertex> halved(const std::vector<LineVertex> &vertices);
    // The same in the store's own room, which it keeps for what comes; the vertices kept.
    static std::size_t halveInPlace(LineVertexStore &store);
    static constexpr std::size_t HalvingBucket = 4;

private:
    // Visits the elements (level -1: vertices; else blocks of that level) that make up [lo, hi).
    template <typename Visit>
    void forEachElement(std::size_t lo, std::size_t hi, const Visit &visit) const;
    // Visits every index in [lo, hi) whose y is at least threshold (above) or at most it.
    template <typename Visit>
    void forEachBeyond(const LineVertexStore &store, std::size_t lo, std::size_t hi,
        float threshold, bool above, const Visit &visit) const;

    struct Extremes
    {
        quint32 low;
        quint32 high;
    };
    // Level 0 holds blocks of Fanout vertices, level L + 1 blocks of Fanout blocks of level L; the
    // last block of a level may be incomplete.
    std::vector<std::vector<Extremes>> m_levels;
    std::size_t m_count = 0;
};
