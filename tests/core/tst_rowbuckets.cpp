// A stretch streamed into RowBuckets in batches of any size: while its rows fit the bound they
// come out as they went in; past it no more than the bound come out, each a whole input row in
// time order, and every bucket keeps the rows with each numeric column's true lowest and highest
// value (a row without a number in a column is none of its extremes). Rows outside the stretch
// never come out.

#include "core/recordedrows.h"
#include "core/rowbuckets.h"

#include <QtTest>

#include <limits>
#include <map>
#include <vector>

namespace {

enum Pattern { Rising, Falling, Shuffled, Flat, Sparse };

double valueOf(Pattern pattern, int r)
{
    switch (pattern) {
    case Rising:
        return r;
    case Falling:
        return -r;
    case Shuffled:
        return double((qint64(r) * 7919) % 100003);
    case Flat:
        return 5.0;
    case Sparse:
        // Every other row holds no number (NaN), as a sparse log's empty cells read.
        return r % 2 == 0 ? std::numeric_limits<double>::quiet_NaN()
                          : double((qint64(r) * 7919) % 100003);
    }
    return 0.0;
}

CJob shapeOf()
{
    CJob shape;
    for (const char *name : {"A", "B", "TEXT"}) {
        CJobResult result;
        result.name = name;
        result.format = CJobResult::FormatReal;
        shape.results.push_back(result);
    }
    return shape;
}

// Row r of the source: at 1000 + 3 r ms, A by the pattern, B its mirror, TEXT without numbers.
struct Source
{
    std::vector<qint64> times;
    std::vector<double> a;
    std::vector<double> b;
};

Source sourceOf(Pattern pattern, int rows)
{
    Source s;
    for (int r = 0; r < rows; ++r) {
        s.times.push_back(1000 + 3 * qint64(r));
        s.a.push_back(valueOf(pattern, r));
        s.b.push_back(-valueOf(pattern, r) / 2.0);
    }
    return s;
}

const std::vector<bool> Numeric{true, true, false};

} // namespace

class TstRowBuckets : public QObject
{
    Q_OBJECT

private slots:
    void stretchStaysWithinItsBound_data();
    void stretchStaysWithinItsBound();
};

void TstRowBuckets::stretchStaysWithinItsBound_data()
{
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<int>("buckets");
    QTest::addColumn<int>("batch");

    QTest::newRow("fits, one batch") << int(Shuffled) << 300 << 400 << 50 << 1000;
    QTest::newRow("fits exactly, row by row") << int(Shuffled) << 300 << 300 << 50 << 1;
    QTest::newRow("no bound") << int(Rising) << 5000 << 0 << 10 << 64;
    QTest::newRow("one past the bound") << int(Shuffled) << 301 << 300 << 50 << 7;
    QTest::newRow("rising") << int(Rising) << 20000 << 400 << 80 << 1024;
    QTest::newRow("falling") << int(Falling) << 20000 << 400 << 80 << 1024;
    QTest::newRow("shuffled, row by row") << int(Shuffled) << 20000 << 400 << 80 << 1;
    QTest::newRow("flat") << int(Flat) << 20000 << 400 << 80 << 333;
    // More buckets than the bound holds: fewer are cut.
    QTest::newRow("buckets beyond the bound") << int(Shuffled) << 20000 << 400 << 5000 << 1024;
    QTest::newRow("one bucket") << int(Shuffled) << 20000 << 4 << 1 << 1024;
    // A row without a number is no extreme: every bucket still keeps the true ones.
    QTest::newRow("rows without numbers") << int(Sparse) << 20000 << 400 << 80 << 1024;
    QTest::newRow("rows without numbers, fits") << int(Sparse) << 300 << 400 << 50 << 7;
}

void TstRowBuckets::stretchStaysWithinItsBound()
{
    QFETCH(int, pattern);
    QFETCH(int, rows);
    QFETCH(int, maxRows);
    QFETCH(int, buckets);
    QFETCH(int, batch);
    const Source source = sourceOf(Pattern(pattern), rows + 20);
    // The stretch: rows 10 .. rows + 9; ten on either side lie outside.
    const qint64 fromMs = source.times[10];
    const qint64 toMs = source.times[std::size_t(rows) + 9];

    RecordedRows out;
    out.reset(shapeOf(), Numeric, 0);
    RowBuckets gathered(fromMs, toMs, std::size_t(maxRows), std::size_t(buckets), &out);
    RecordedRows in;
    in.reset(shapeOf(), Numeric, 0);
    for (std::size_t r = 0; r < source.times.size(); ++r) {
        in.times.push_back(source.times[r]);
        in.columns[0].push_back(source.a[r]);
        in.columns[1].push_back(source.b[r]);
        if (int(in.rowCount()) >= batch) {
            gathered.take(in);
            QCOMPARE(in.rowCount(), std::size_t(0));
        }
        if (maxRows > 0)
            QVERIFY(out.rowCount() <= std::size_t(maxRows) + 1);
    }
    gathered.take(in);
    gathered.finish();

    QCOMPARE(out.columns[0].size(), out.rowCount());
    QCOMPARE(out.columns[1].size(), out.rowCount());
    QVERIFY(out.columns[2].empty());
    if (maxRows == 0 || rows <= maxRows) {
        QCOMPARE(out.buckets, std::size_t(0));
        QCOMPARE(out.rowCount(), std::size_t(rows));
        for (int r = 0; r < rows; ++r) {
            QCOMPARE(out.times[std::size_t(r)], source.times[std::size_t(r) + 10]);
            QCOMPARE(out.columns[0][std::size_t(r)], source.a[std::size_t(r) + 10]);
        }
        return;
    }
    QVERIFY(out.buckets >= 1);
    QVERIFY(out.buckets <= std::size_t(buckets));
    QVERIFY2(out.rowCount() <= std::size_t(maxRows), qPrintable(QString::number(out.rowCount())));

    // Each row out is a whole row of the stretch, in time order.
    std::map<qint64, std::size_t> rowAt;
    for (std::size_t r = 10; r < std::size_t(rows) + 10; ++r)
        rowAt[source.times[r]] = r;
    for (std::size_t k = 0; k < out.rowCount(); ++k) {
        if (k > 0)
            QVERIFY(out.times[k] > out.times[k - 1]);
        const auto at = rowAt.find(out.times[k]);
        QVERIFY(at != rowAt.end());
        QCOMPARE(out.columns[0][k], source.a[at->second]);
        QCOMPARE(out.columns[1][k], source.b[at->second]);
    }
    // Every bucket keeps each column's true extremes.
    struct Extremes
    {
        double lowA = 1e300, highA = -1e300, lowB = 1e300, highB = -1e300;
    };
    std::map<std::size_t, Extremes> truth;
    std::map<std::size_t, Extremes> kept;
    const auto widen = [](Extremes &e, double a, double b) {
        e.lowA = std::min(e.lowA, a);
        e.highA = std::max(e.highA, a);
        e.lowB = std::min(e.lowB, b);
        e.highB = std::max(e.highB, b);
    };
    const auto bucketOf = [&](qint64 t) {
        return std::size_t((t - fromMs) * qint64(out.buckets) / (toMs - fromMs + 1));
    };
    for (std::size_t r = 10; r < std::size_t(rows) + 10; ++r)
        widen(truth[bucketOf(source.times[r])], source.a[r], source.b[r]);
    for (std::size_t k = 0; k < out.rowCount(); ++k)
        widen(kept[bucketOf(out.times[k])], out.columns[0][k], out.columns[1][k]);
    QCOMPARE(kept.size(), truth.size());
    for (const auto &[b, e] : truth) {
        const Extremes &k = kept[b];
        QCOMPARE(k.lowA, e.lowA);
        QCOMPARE(k.highA, e.highA);
        QCOMPARE(k.lowB, e.lowB);
        QCOMPARE(k.highB, e.highB);
    }
}

QTEST_APPLESS_MAIN(TstRowBuckets)
#include "tst_rowbuckets.moc"
