// A GL line's memory without GL: the chunked vertex store (growth that never moves what is stored,
// drops at the front across chunks, reads by index and by binary search) and the level of detail
// (extremes of any range, updated as vertices arrive and rebuilt after drops; the reduction to
// each pixel column's first, lowest, highest and last vertex, the extremes with their neighbours,
// and the vertices at its edges) against plain walks of the data.

#include "core/linelevelofdetail.h"
#include "core/linevertexstore.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr std::size_t Chunk = LineVertexStore::ChunkSize;

LineVertex vertex(std::size_t i, float y)
{
    return {float(i) * 0.1f, y, 0.0f, 0.0f, 0.0f};
}

std::vector<LineVertex> randomWalk(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::vector<LineVertex> v;
    float y = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        y += step(random);
        // Plateaus: equal values, where the first must win.
        v.push_back(vertex(i, std::round(y)));
    }
    return v;
}

// The first lowest and first highest in [lo, hi) by walking.
std::pair<std::size_t, std::size_t> walkExtremes(
    const LineVertexStore &s, std::size_t lo, std::size_t hi)
{
    std::size_t low = lo;
    std::size_t high = lo;
    for (std::size_t i = lo + 1; i < hi; ++i) {
        if (s[i].y < s[low].y)
            low = i;
        if (s[i].y > s[high].y)
            high = i;
    }
    return {low, high};
}

} // namespace

class TstLineLevelOfDetail : public QObject
{
    Q_OBJECT

private slots:
    void growingNeverMovesStoredVertices()
    {
        LineVertexStore store;
        store.push_back(vertex(0, 1.0f));
        QCOMPARE(store.capacity(), LineVertexStore::InitialCapacity);
        for (std::size_t i = 1; i < Chunk; ++i)
            store.push_back(vertex(i, 1.0f));
        QCOMPARE(store.capacity(), Chunk); // the first chunk grew to the chunk size
        const LineVertex *first = &store[0];
        const LineVertex *last = &store[Chunk - 1];
        std::vector<LineVertex> batch(3 * Chunk + 5, vertex(0, 2.0f));
        store.append(batch.data(), batch.size());
        QCOMPARE(store.size(), 4 * Chunk + 5);
        QCOMPARE(store.chunkCount(), std::size_t(5));
        QCOMPARE(&store[0], first);
        QCOMPARE(&store[Chunk - 1], last);
        QCOMPARE(store.back().y, 2.0f);
    }

    void dropsFreeWholeChunksOnly_data()
    {
        QTest::addColumn<qulonglong>("drop");
        QTest::addColumn<qulonglong>("freed");
        QTest::newRow("within the first chunk") << qulonglong(10) << qulonglong(0);
        QTest::newRow("the whole first chunk") << qulonglong(Chunk) << qulonglong(1);
        QTest::newRow("into the third chunk") << qulonglong(2 * Chunk + 3) << qulonglong(2);
        QTest::newRow("everything") << qulonglong(3 * Chunk + 9) << qulonglong(4);
        QTest::newRow("more than everything") << qulonglong(5 * Chunk) << qulonglong(4);
    }

    void dropsFreeWholeChunksOnly()
    {
        QFETCH(qulonglong, drop);
        QFETCH(qulonglong, freed);
        LineVertexStore store;
        const std::size_t count = 3 * Chunk + 9;
        for (std::size_t i = 0; i < count; ++i)
            store.push_back(vertex(i, float(i)));
        QCOMPARE(store.dropFront(drop), std::size_t(freed));
        const std::size_t left = count - std::min<std::size_t>(drop, count);
        QCOMPARE(store.size(), left);
        if (left > 0) {
            QCOMPARE(store.front().y, float(count - left));
            QCOMPARE(store[left / 2].y, float(count - left + left / 2));
            QCOMPARE(store.back().y, float(count - 1));
        }
        // Appending after a drop goes on at the end.
        store.push_back(vertex(count, -1.0f));
        QCOMPARE(store.size(), left + 1);
        QCOMPARE(store.back().y, -1.0f);
    }

    void binarySearchOverChunks()
    {
        LineVertexStore store;
        for (std::size_t i = 0; i < 2 * Chunk + 10; ++i)
            store.push_back({float(i), 0.0f, 0.0f, 0.0f, 0.0f});
        store.dropFront(100);
        const auto it = std::lower_bound(store.begin(), store.end(), float(Chunk) + 0.5f,
            [](const LineVertex &v, float x) { return v.x < x; });
        QCOMPARE(std::size_t(it - store.begin()), Chunk + 1 - 100);
        QCOMPARE(it->x, float(Chunk + 1));
    }

    void extremesOfAnyRangeMatchAWalk()
    {
        LineVertexStore store(randomWalk(70000, 7));
        LineLevelOfDetail lod;
        lod.rebuild(store);
        std::mt19937 random(3);
        for (int k = 0; k < 3000; ++k) {
            std::size_t a = random() % store.size();
            std::size_t b = random() % store.size();
            if (a > b)
                std::swap(a, b);
            const auto expected = walkExtremes(store, a, b + 1);
            const auto got = lod.extremes(store, a, b + 1);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("[%1, %2): got %3/%4, expected %5/%6")
                                     .arg(a)
                                     .arg(b + 1)
                                     .arg(got.first)
                                     .arg(got.second)
                                     .arg(expected.first)
                                     .arg(expected.second)));
        }
    }

    void updatesAsVerticesArriveAndAfterDrops()
    {
        const std::vector<LineVertex> all = randomWalk(50000, 11);
        LineVertexStore store;
        LineLevelOfDetail lod;
        std::size_t fed = 0;
        // One by one, then in batches of odd sizes.
        for (; fed < 1000; ++fed) {
            store.push_back(all[fed]);
            lod.update(store, fed);
        }
        for (std::size_t n : {7, 16, 255, 4096, 17}) {
            store.append(all.data() + fed, n);
            lod.update(store, fed);
            fed += n;
        }
        // A new lowest value at the very end must be found over the whole range.
        store.push_back(vertex(fed, -1e6f));
        lod.update(store, fed);
        ++fed;
        QCOMPARE(lod.count(), fed);
        QCOMPARE(lod.extremes(store, 0, fed).first, fed - 1);
        QCOMPARE(lod.extremes(store, 0, fed), walkExtremes(store, 0, fed));
        QCOMPARE(lod.extremes(store, 123, fed - 1), walkExtremes(store, 123, fed - 1));

        store.dropFront(3001);
        lod.rebuild(store);
        QCOMPARE(lod.extremes(store, 0, store.size()), walkExtremes(store, 0, store.size()));
        QCOMPARE(lod.extremes(store, 17, 2000), walkExtremes(store, 17, 2000));
    }

    void thinningThroughTheExtremesMatchesAWalk_data()
    {
        QTest::addColumn<qulonglong>("count");
        QTest::addColumn<qulonglong>("first");
        QTest::addColumn<qulonglong>("end");
        QTest::addColumn<qulonglong>("budget");
        QTest::newRow("all within the budget")
            << qulonglong(300) << qulonglong(0) << qulonglong(300) << qulonglong(400);
        QTest::newRow("the whole line, 24 buckets")
            << qulonglong(50000) << qulonglong(0) << qulonglong(50000) << qulonglong(96);
        QTest::newRow("a stretch across chunks, 250 buckets")
            << qulonglong(3 * Chunk + 5) << qulonglong(Chunk - 77) << qulonglong(2 * Chunk + 901)
            << qulonglong(1000);
        QTest::newRow("more buckets than vertices a bucket")
            << qulonglong(5000) << qulonglong(13) << qulonglong(4000) << qulonglong(3000);
        QTest::newRow("a budget under four")
            << qulonglong(2000) << qulonglong(1) << qulonglong(1999) << qulonglong(2);
    }

    // A frame on a budget keeps each wider column's first, lowest, highest and last vertex; found
    // through the extremes kept beside a line fed in batches, they are those a walk over every
    // vertex in view keeps (thin), vertex for vertex.
    void thinningThroughTheExtremesMatchesAWalk()
    {
        QFETCH(qulonglong, count);
        QFETCH(qulonglong, first);
        QFETCH(qulonglong, end);
        QFETCH(qulonglong, budget);
        const std::vector<LineVertex> all = randomWalk(count, 23);
        LineVertexStore store;
        LineLevelOfDetail lod;
        std::mt19937 random(5);
        for (std::size_t fed = 0; fed < all.size();) {
            const std::size_t n = std::min<std::size_t>(1 + random() % 3000, all.size() - fed);
            store.append(all.data() + fed, n);
            lod.update(store, fed);
            fed += n;
        }
        std::vector<LineVertex> walked(
            all.begin() + std::ptrdiff_t(first), all.begin() + std::ptrdiff_t(end));
        LineLevelOfDetail::thin(walked, budget);
        std::vector<LineVertex> found;
        lod.thinned(store, first, end, budget, found);
        QCOMPARE(found.size(), walked.size());
        QVERIFY(found.size() <= std::max<qulonglong>(budget, 4) || end - first <= budget);
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (found[i].x != walked[i].x || found[i].y != walked[i].y)
                QFAIL(qPrintable(QStringLiteral("vertex %1: (%2, %3), a walk keeps (%4, %5)")
                                     .arg(i)
                                     .arg(double(found[i].x))
                                     .arg(double(found[i].y))
                                     .arg(double(walked[i].x))
                                     .arg(double(walked[i].y))));
        }
    }

    void decimationKeepsEachColumnsEndsAndExtremesWithTheirNeighbours_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<float>("xMin");
        QTest::addColumn<float>("xMax");
        QTest::addColumn<bool>("reduced");
        QTest::newRow("all in 300 columns") << 300 << 0.0f << 4000.0f << true;
        QTest::newRow("a part in 200 columns") << 200 << 1234.5f << 2222.0f << true;
        QTest::newRow("few vertices a column") << 700 << 100.0f << 300.0f << false;
        QTest::newRow("one column") << 1 << 0.0f << 4000.0f << true;
    }

    void decimationKeepsEachColumnsEndsAndExtremesWithTheirNeighbours()
    {
        QFETCH(int, columns);
        QFETCH(float, xMin);
        QFETCH(float, xMax);
        QFETCH(bool, reduced);
        LineVertexStore store(randomWalk(40000, 5));
        LineLevelOfDetail lod;
        lod.rebuild(store);
        // The clip x of the transform: xMin..xMax onto -1..+1.
        const float m00 = 2.0f / (xMax - xMin);
        const float m03 = -(xMax + xMin) / (xMax - xMin);
        const auto pixelX = [&](float x) { return (m00 * x + m03 + 1.0f) * 0.5f * float(columns); };
        const auto columnOf = [&](float x) {
            const float c = std::floor(pixelX(x));
            return c < 0.0f ? -1 : (c >= float(columns) ? columns : int(c));
        };
        std::vector<LineVertex> out;
        lod.decimate(store, 0, store.size(), {m00, m03, 0.01f, 0.0f, columns, 100}, out);

        // What must stay, by walking: group by column; keep the vertices near the column's edges,
        // and of the others the first, the lowest and the highest with their neighbours, and the
        // last.
        const float margin = LineLevelOfDetail::EdgeMargin;
        std::vector<LineVertex> expected;
        std::size_t inner = 0; // reduced columns
        std::size_t inView = 0; // of them inside the viewport
        std::size_t i = 0;
        while (i < store.size()) {
            const int column = columnOf(store[i].x);
            std::size_t j = i;
            while (j < store.size() && columnOf(store[j].x) == column)
                ++j;
            std::vector<std::size_t> picks;
            std::size_t l = i;
            while (column >= 0 && l < j && pixelX(store[l].x) < float(column) + margin)
                ++l;
            std::size_t r = l;
            while (r < j && (column >= columns || pixelX(store[r].x) < float(column + 1) - margin))
                ++r;
            if (j - i <= LineLevelOfDetail::MaxPerColumn
                || r - l <= LineLevelOfDetail::MaxPerColumn) {
                for (std::size_t k = i; k < j; ++k)
                    picks.push_back(k);
            } else {
                inner += 1;
                inView += column >= 0 && column < columns ? 1 : 0;
                for (std::size_t k = i; k < l; ++k)
                    picks.push_back(k);
                for (std::size_t k = r; k < j; ++k)
                    picks.push_back(k);
                const auto [low, high] = walkExtremes(store, l, r);
                picks.insert(picks.end(), {l, low, high, r - 1});
                for (std::size_t extreme : {low, high}) {
                    if (extreme > l)
                        picks.push_back(extreme - 1);
                    if (extreme + 1 < r)
                        picks.push_back(extreme + 1);
                }
            }
            std::sort(picks.begin(), picks.end());
            picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
            for (std::size_t k : picks)
                expected.push_back(store[k]);
            i = j;
        }
        // Out is the line's own vertices in their order, with every one of those above, and at
        // most the witnesses of a column's end pixels (with their neighbours) besides.
        std::size_t e = 0;
        std::size_t at = 0;
        for (const LineVertex &v : out) {
            while (at < store.size() && store[at].x != v.x)
                ++at;
            QVERIFY2(at < store.size() && store[at].y == v.y,
                "not a vertex of the line, or out of order");
            if (e < expected.size() && expected[e].x == v.x)
                ++e;
            ++at;
        }
        QCOMPARE(e, expected.size());
        QVERIFY(out.size() <= expected.size() + 3 * 4 * LineLevelOfDetail::Witnesses * inner);
        QCOMPARE(inView > 0, reduced);
        if (reduced)
            QVERIFY(out.size() < store.size() / 4);
    }

    void decimationOfAnEmptyRangeIsEmpty()
    {
        LineVertexStore store(randomWalk(100, 1));
        LineLevelOfDetail lod;
        lod.rebuild(store);
        std::vector<LineVertex> out{vertex(0, 1.0f)};
        lod.decimate(store, 50, 50, {1.0f, 0.0f, 1.0f, 0.0f, 100, 100}, out);
        QVERIFY(out.empty());
        lod.decimate(store, 0, 100, {1.0f, 0.0f, 1.0f, 0.0f, 0, 100}, out);
        QVERIFY(out.empty());
    }

    void halvingKeepsTheEndsAndTheEnvelope_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("one bucket") << 4;
        QTest::newRow("just past a bucket") << 5;
        QTest::newRow("odd") << 1001;
        QTest::newRow("over a chunk") << int(Chunk + 7);
    }

    void halvingKeepsTheEndsAndTheEnvelope()
    {
        QFETCH(int, count);
        const std::vector<LineVertex> line = randomWalk(std::size_t(count), 7);
        const LineVertexStore store(line);
        const std::vector<LineVertex> half = LineLevelOfDetail::halved(store);
        if (count <= int(LineLevelOfDetail::HalvingBucket)) {
            QCOMPARE(half.size(), std::size_t(count));
            return;
        }
        QVERIFY2(
            half.size() <= std::size_t(count) / 2 + 3, qPrintable(QString::number(half.size())));
        // The first and the last point, and every one kept in the line's order.
        QCOMPARE(half.front().x, line.front().x);
        QCOMPARE(half.back().x, line.back().x);
        QVERIFY(std::is_sorted(half.cbegin(), half.cend(),
            [](const LineVertex &a, const LineVertex &b) { return a.x < b.x; }));
        // Every bucket's lowest and highest are there: the envelope over any stretch of buckets
        // is the line's own.
        for (std::size_t lo = 1; lo + 1 < line.size(); lo += LineLevelOfDetail::HalvingBucket) {
            const std::size_t hi = std::min(lo + LineLevelOfDetail::HalvingBucket, line.size() - 1);
            const auto [low, high] = walkExtremes(store, lo, hi);
            for (const std::size_t kept : {low, high}) {
                QVERIFY(std::any_of(half.cbegin(), half.cend(), [&](const LineVertex &v) {
                    return v.x == line[kept].x && v.y == line[kept].y;
                }));
            }
        }
        // Halved again and again, the line keeps its ends.
        std::vector<LineVertex> again = half;
        while (again.size() > LineLevelOfDetail::HalvingBucket)
            again = LineLevelOfDetail::halved(LineVertexStore(again));
        QCOMPARE(again.front().x, line.front().x);
        QCOMPARE(again.back().x, line.back().x);
    }
};

QTEST_GUILESS_MAIN(TstLineLevelOfDetail)
#include "tst_linelevelofdetail.moc"
