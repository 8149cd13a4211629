#include "core/linelevelofdetail.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct Picker
{
    const LineVertexStore &store;
    std::size_t low;
    std::size_t high;

    void take(std::size_t lowIndex, std::size_t highIndex)
    {
        // On ties the earlier vertex wins, whichever order the candidates come in.
        const float l = store[lowIndex].y;
        const float cl = store[low].y;
        if (l < cl || (l == cl && lowIndex < low))
            low = lowIndex;
        const float h = store[highIndex].y;
        const float ch = store[high].y;
        if (h > ch || (h == ch && highIndex < high))
            high = highIndex;
    }
};

} // namespace

void LineLevelOfDetail::clear()
{
    m_levels.clear();
    m_count = 0;
}

void LineLevelOfDetail::rebuild(const LineVertexStore &store)
{
    clear();
    update(store, 0);
}

void LineLevelOfDetail::update(const LineVertexStore &store, std::size_t from)
{
    const std::size_t n = store.size();
    from = std::min(from, m_count);
    m_count = n;
    if (n == 0) {
        m_levels.clear();
        return;
    }
    // Level 0 from the vertices: every block from the one that holds `from` on is taken anew.
    std::size_t firstBlock = from / Fanout;
    std::size_t blocks = (n + Fanout - 1) / Fanout;
    if (m_levels.empty())
        m_levels.emplace_back();
    std::vector<Extremes> &base = m_levels[0];
    base.resize(blocks);
    for (std::size_t b = firstBlock; b < blocks; ++b) {
        const std::size_t lo = b * Fanout;
        const std::size_t hi = std::min(n, lo + Fanout);
        Picker pick{store, lo, lo};
        for (std::size_t i = lo + 1; i < hi; ++i)
            pick.take(i, i);
        base[b] = {quint32(pick.low), quint32(pick.high)};
    }
    // Each level above from the one below, while a level has more than one block.
    std::size_t level = 0;
    while (blocks > 1) {
        const std::size_t below = blocks;
        firstBlock /= Fanout;
        blocks = (below + Fanout - 1) / Fanout;
        if (m_levels.size() <= level + 1)
            m_levels.emplace_back();
        const std::vector<Extremes> &children = m_levels[level];
        std::vector<Extremes> &parents = m_levels[level + 1];
        parents.resize(blocks);
        for (std::size_t b = firstBlock; b < blocks; ++b) {
            const std::size_t lo = b * Fanout;
            const std::size_t hi = std::min(below, lo + Fanout);
            Picker pick{store, children[lo].low, children[lo].high};
            for (std::size_t c = lo + 1; c < hi; ++c)
                pick.take(children[c].low, children[c].high);
            parents[b] = {quint32(pick.low), quint32(pick.high)};
        }
        ++level;
    }
    m_levels.resize(level + 1);
}

template <typename Visit>
void LineLevelOfDetail::forEachElement(std::size_t lo, std::size_t hi, const Visit &visit) const
{
    // At each level, the elements of the range up to the next whole block of the level above are
    // visited one by one from both ends; the whole blocks between are left to the level above.
    // Level -1 is the vertices themselves.
    std::size_t l = lo;
    std::size_t h = hi;
    int level = -1;
    for (;;) {
        const bool top = std::size_t(level + 1) >= m_levels.size();
        if (top || h - l <= 2 * Fanout) {
            for (std::size_t e = l; e < h; ++e)
                visit(level, e);
            return;
        }
        while (l % Fanout != 0)
            visit(level, l++);
        while (h % Fanout != 0)
            visit(level, --h);
        l /= Fanout;
        h /= Fanout;
        ++level;
    }
}

std::pair<std::size_t, std::size_t> LineLevelOfDetail::extremes(
    const LineVertexStore &store, std::size_t lo, std::size_t hi) const
{
    Picker pick{store, lo, lo};
    forEachElement(lo, hi, [&](int level, std::size_t e) {
        if (level < 0) {
            pick.take(e, e);
        } else {
            const Extremes &x = m_levels[std::size_t(level)][e];
            pick.take(x.low, x.high);
        }
    });
    return {pick.low, pick.high};
}

template <typename Visit>
void LineLevelOfDetail::forEachBeyond(const LineVertexStore &store, std::size_t lo, std::size_t hi,
    float threshold, bool above, const Visit &visit) const
{
    const auto beyond
        = [&](std::size_t i) { return above ? store[i].y >= threshold : store[i].y <= threshold; };
    // Blocks whose extreme on that side does not reach the threshold are skipped whole.
    const auto descend = [&](const auto &self, int level, std::size_t e) -> void {
        if (level < 0) {
            if (beyond(e))
                visit(e);
            return;
        }
        const Extremes &x = m_levels[std::size_t(level)][e];
        if (!beyond(above ? x.high : x.low))
            return;
        const std::size_t below = level == 0 ? m_count : m_levels[std::size_t(level - 1)].size();
        const std::size_t last = std::min(below, (e + 1) * Fanout);
        for (std::size_t c = e * Fanout; c < last; ++c)
            self(self, level - 1, c);
    };
    forEachElement(lo, hi, [&](int level, std::size_t e) { descend(descend, level, e); });
}

void LineLevelOfDetail::decimate(const LineVertexStore &store, std::size_t first, std::size_t end,
    const PixelMapping &pixels, std::vector<LineVertex> &out) const
{
    out.clear();
    end = std::min(end, store.size());
    const int columns = pixels.columns;
    if (first >= end || columns < 1 || pixels.rows < 1)
        return;
    const float half = 0.5f * float(columns);
    const float halfRows = 0.5f * float(pixels.rows);
    // The vertex's position in pixels of the viewport, as the rasteriser sees it.
    const auto pixelX
        = [&](std::size_t i) { return (pixels.m00 * store[i].x + pixels.m03 + 1.0f) * half; };
    const auto pixelY = [&](float y) { return (pixels.m11 * y + pixels.m13 + 1.0f) * halfRows; };
    const auto columnOf = [&](float px) -> long long {
        const float c = std::floor(px);
        if (!(c >= 0.0f))
            return -1; // left of the viewport (and NaN)
        if (c >= float(columns))
            return columns;
        return (long long)c;
    };
    // The first index in [from, to) where stays(index) turns false; stays is true up to a point
    // and false after it. Gallops from `from`, as a column is usually short against the line.
    const auto firstNotStaying = [](std::size_t from, std::size_t to, const auto &stays) {
        std::size_t inside = from; // known to stay, or `from` itself
        if (from >= to || !stays(from))
            return from;
        std::size_t step = 1;
        std::size_t beyond = to; // known not to stay, or the end
        while (inside + step < to) {
            if (!stays(inside + step)) {
                beyond = inside + step;
                break;
            }
            inside += step;
            step *= 2;
        }
        while (beyond - inside > 1) {
            const std::size_t mid = inside + (beyond - inside) / 2;
            if (stays(mid))
                inside = mid;
            else
                beyond = mid;
        }
        return beyond;
    };
    const auto keepAll = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            out.push_back(store[k]);
    };
    std::size_t i = first;
    while (i < end) {
        const long long column = columnOf(pixelX(i));
        const std::size_t j
            = firstNotStaying(i, end, [&](std::size_t k) { return columnOf(pixelX(k)) == column; });
        if (j - i <= MaxPerColumn) {
            keepAll(i, j);
            i = j;
            continue;
        }
        // Vertices this close to the column's edges are kept as they are: the rasteriser rounds
        // positions to a fraction of a pixel and may give their segments to the neighbour column.
        // The columns beyond the viewport's sides have only their inner edge.
        const float left
            = column < 0 ? -std::numeric_limits<float>::infinity() : float(column) + EdgeMargin;
        const float right = column >= columns ? std::numeric_limits<float>::infinity()
                                              : float(column + 1) - EdgeMargin;
        const std::size_t l
            = firstNotStaying(i, j, [&](std::size_t k) { return pixelX(k) < left; });
        const std::size_t r
            = firstNotStaying(l, j, [&](std::size_t k) { return pixelX(k) < right; });
        keepAll(i, l);
        if (r - l <= MaxPerColumn) {
            keepAll(l, r);
        } else {
            // The extremes come with their neighbours, so that the segments into and out of them
            // are the line's own: the rasteriser then ends the column's span on the same pixels.
            const auto [low, high] = extremes(store, l, r);
            // Whether the column's last pixel at either end of its span is lit depends on whether
            // and how the line passes through that pixel's diamond (|dx| + |dy| < 1/2 about its
            // centre): of the vertices in the end pixel, the few closest to the centre stand for
            // all.
            const float centreX = float(column) + 0.5f;
            // The rasteriser rounds positions to a fraction of a pixel, so a vertex within
            // EdgeMargin of a row's edge may count for the row beyond it; both rows are looked at.
            const bool upward = pixels.m11 > 0.0f;
            std::size_t picks[(2 + 2 * 2 * Witnesses) * 3 + 2] = {l, r - 1};
            std::size_t n = 2;
            const auto pick = [&](std::size_t k) {
                picks[n++] = k > l ? k - 1 : l;
                picks[n++] = k;
                picks[n++] = std::min(k + 1, r - 1);
            };
            // top: the row is the top end of the column's span on screen (else the bottom end).
            // top: the row is the top end of the column's span on screen (else the bottom end).
            const auto pickWitnesses = [&](float row, bool top) {
                const float centreY = row + 0.5f;
                std::pair<float, std::size_t> best[Witnesses];
                std::size_t found = 0;
                // The vertices in or at the edge of that pixel row: those at or beyond its inner edge.
                const float edge
                    = (top ? row - EdgeMargin : row + 1.0f + EdgeMargin) / halfRows - 1.0f;
                const float threshold = (edge - pixels.m13) / pixels.m11;
                forEachBeyond(store, l, r, threshold, top == upward, [&](std::size_t k) {
                    const float py = pixelY(store[k].y);
                    if (py < row - EdgeMargin || py >= row + 1.0f + EdgeMargin)
                        return;
                    const std::pair<float, std::size_t> candidate{
                        std::fabs(pixelX(k) - centreX) + std::fabs(py - centreY), k};
                    if (found < Witnesses) {
                        best[found++] = candidate;
                        std::push_heap(best, best + found);
                    } else if (candidate < best[0]) {
                        std::pop_heap(best, best + found);
                        best[found - 1] = candidate;
                        std::push_heap(best, best + found);
                    }
                });
                for (std::size_t w = 0; w < found; ++w)
                    pick(best[w].second);
            };
            // Outward: the direction on screen, in pixels, in which the extreme ends the span.
            for (const auto &[extreme, outward] :
                {std::pair{low, upward ? -1.0f : 1.0f}, std::pair{high, upward ? 1.0f : -1.0f}}) {
                pick(extreme);
                const float py = pixelY(store[extreme].y);
                const float row = std::floor(py);
                const float beyondRow = std::floor(py + outward * EdgeMargin);
                if (beyondRow != row) {
                    pickWitnesses(row, outward > 0.0f);
                    pickWitnesses(beyondRow, outward > 0.0f);
                    continue;
                }
                // An extreme well inside its pixel's diamond, and off its centre lines (where the
                // rasteriser's tie rules decide), lights that pixel by itself, as every vertex does.
                const float dx = std::fabs(pixelX(extreme) - centreX);
                const float dy = std::fabs(py - (row + 0.5f));
                const bool decided
                    = dx + dy < 0.5f - EdgeMargin && dx > EdgeMargin && dy > EdgeMargin;
                if (!decided)
                    pickWitnesses(row, outward > 0.0f);
            }
            std::sort(picks, picks + n);
            std::size_t previous = l;
            out.push_back(store[l]);
            for (std::size_t i2 = 0; i2 < n; ++i2) {
                if (picks[i2] > previous) {
                    out.push_back(store[picks[i2]]);
                    previous = picks[i2];
                }
            }
        }
        keepAll(r, j);
        i = j;
    }
}

namespace {

// Calls keep(i) for every index the halved line keeps, in ascending order; each index of a bucket
// is passed only after the whole bucket was looked at.
template <typename Vertices, typename Keep>
void forEachKept(const Vertices &store, const Keep &keep)
{
    const std::size_t n = store.size();
    if (n <= LineLevelOfDetail::HalvingBucket) {
        for (std::size_t i = 0; i < n; ++i)
            keep(i);
        return;
    }
    keep(0);
    for (std::size_t lo = 1; lo < n - 1; lo += LineLevelOfDetail::HalvingBucket) {
        const std::size_t hi = std::min(lo + LineLevelOfDetail::HalvingBucket, n - 1);
        std::size_t low = lo;
        std::size_t high = lo;
        for (std::size_t i = lo + 1; i < hi; ++i) {
            if (store[i].y < store[low].y)
                low = i;
            if (store[i].y > store[high].y)
                high = i;
        }
        keep(std::min(low, high));
        if (low != high)
            keep(std::max(low, high));
    }
    keep(n - 1);
}

template <typename Vertices> std::vector<LineVertex> halvedOf(const Vertices &store)
{
    std::vector<LineVertex> out;
    out.reserve(store.size() / 2 + 3);
    forEachKept(store, [&out, &store](std::size_t i) { out.push_back(store[i]); });
    return out;
}

} // namespace

std::vector<LineVertex> LineLevelOfDetail::halved(const LineVertexStore &store)
{
    return halvedOf(store);
}

std::vector<LineVertex> LineLevelOfDetail::halved(const std::vector<LineVertex> &vertices)
{
    return halvedOf(vertices);
}

std::size_t LineLevelOfDetail::halveInPlace(LineVertexStore &store)
{
    // The w-th kept vertex is never behind its place: a bucket of four gives at most two.
    std::size_t w = 0;
    forEachKept(store, [&w, &store](std::size_t i) {
        if (w != i)
            store.vertexAt(w) = store[i];
        ++w;
    });
    store.truncate(w);
    return w;
}

void LineLevelOfDetail::thin(std::vector<LineVertex> &vertices, std::size_t maxVertices)
{
    maxVertices = std::max<std::size_t>(maxVertices, 4);
    if (vertices.size() <= maxVertices)
        return;
    const std::size_t buckets = maxVertices / 4;
    const float x0 = vertices.front().x;
    const float width = vertices.back().x - x0;
    const auto bucketOf = [&](const LineVertex &v) {
        if (!(width > 0.0f))
            return std::size_t(0);
        const float at = (v.x - x0) / width * float(buckets);
        return std::min(buckets - 1, std::size_t(std::max(0.0f, at)));
    };
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < vertices.size()) {
        const std::size_t bucket = bucketOf(vertices[i]);
        std::size_t end = i + 1;
        std::size_t low = i;
        std::size_t high = i;
        while (end < vertices.size() && bucketOf(vertices[end]) == bucket) {
            if (vertices[end].y < vertices[low].y)
                low = end;
            if (vertices[end].y > vertices[high].y)
                high = end;
            ++end;
        }
        // Copied before they are written: the kept vertices move to the front, over these.
        const std::size_t picks[4] = {i, std::min(low, high), std::max(low, high), end - 1};
        LineVertex kept[4];
        std::size_t count = 0;
        std::size_t last = vertices.size();
        for (const std::size_t pick : picks) {
            if (pick != last)
                kept[count++] = vertices[pick];
            last = pick;
        }
        for (std::size_t k = 0; k < count; ++k)
            vertices[out++] = kept[k];
        i = end;
    }
    vertices.resize(out);
}

void LineLevelOfDetail::thinned(const LineVertexStore &store, std::size_t first, std::size_t end,
    std::size_t maxVertices, std::vector<LineVertex> &out) const
{
    out.clear();
    end = std::min({end, store.size(), m_count});
    if (first >= end)
        return;
    maxVertices = std::max<std::size_t>(maxVertices, 4);
    if (end - first <= maxVertices) {
        for (std::size_t i = first; i < end; ++i)
            out.push_back(store[i]);
        return;
    }
    // The buckets as thin() cuts them: the range's x extent in maxVertices / 4 equal parts.
    const std::size_t buckets = maxVertices / 4;
    const float x0 = store[first].x;
    const float width = store[end - 1].x - x0;
    const auto bucketOf = [&](std::size_t i) {
        if (!(width > 0.0f))
            return std::size_t(0);
        const float at = (store[i].x - x0) / width * float(buckets);
        return std::min(buckets - 1, std::size_t(std::max(0.0f, at)));
    };
    out.reserve(4 * buckets);
    std::size_t i = first;
    while (i < end) {
        const std::size_t bucket = bucketOf(i);
        // The bucket's last vertex: its buckets never fall as x grows, so a search finds it.
        std::size_t lo = i;
        std::size_t hi = end;
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (bucketOf(mid) == bucket)
                lo = mid;
            else
                hi = mid;
        }
        const std::size_t next = lo + 1;
        const auto [low, high] = extremes(store, i, next);
        const std::size_t picks[4] = {i, std::min(low, high), std::max(low, high), next - 1};
        std::size_t last = store.size();
        for (const std::size_t pick : picks) {
            if (pick != last)
                out.push_back(store[pick]);
            last = pick;
        }
        i = next;
    }
}
