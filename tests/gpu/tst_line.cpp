// The CPU side of a GL line, without a GL context: vertex storage and its growth, the y range
// that only widens, batches, and what the GL operations do on a line that has no GL objects.

#include "gpu/ui/line.h"

#include <QtTest>

#include <limits>

namespace {

const QVector3D White(1, 1, 1);

} // namespace

class TstLine : public QObject
{
    Q_OBJECT

private slots:
    void bufferSizesAreCountedIn64Bits()
    {
        // Past 53.7 million vertices a growing buffer needs more bytes than an int holds.
        constexpr qint64 vertices = 60'000'000;
        QCOMPARE(Line::bytesOf(vertices), qint64(1'200'000'000));
        QCOMPARE(Line::bytesOf(2 * vertices), qint64(2'400'000'000));
        QVERIFY(Line::bytesOf(2 * vertices) > qint64(std::numeric_limits<int>::max()));
    }

    void capacityStartsAt6000AndGrowsByHalf()
    {
        Line line;
        line.addPoint(QVector2D(0, 0), White);
        QCOMPARE(line.points().capacity(), std::size_t(6000));
        for (int i = 1; i < 6000; ++i)
            line.addPoint(QVector2D(float(i), 0), White);
        QCOMPARE(line.points().capacity(), std::size_t(6000));
        line.addPoint(QVector2D(6000, 0), White);
        QCOMPARE(line.points().size(), std::size_t(6001));
        QCOMPARE(line.points().capacity(), std::size_t(9000));
    }

    void yRangeOnlyWidens()
    {
        Line line;
        QCOMPARE(line.yMin, 0.0f);
        QCOMPARE(line.yMax, 1.0f);
        for (float v : {800.f, 850.f, 900.f})
            line.addPoint(QVector2D(v / 100, v), White);
        QCOMPARE(line.yMin, 0.0f);
        QCOMPARE(line.yMax, 900.0f);
        line.addPoint(QVector2D(10, -5), White);
        QCOMPARE(line.yMin, -5.0f);
        QVERIFY(line.isDirty());
    }

    void batchesAppendInOrderAndWidenTheRange()
    {
        Line line;
        line.addPoint(QVector2D(0, 0.5f), QVector3D(1, 0, 0));
        line.addPoints({{1, 3, 0, 1, 0}, {2, -2, 0, 0, 1}});
        QCOMPARE(line.points().size(), std::size_t(3));
        QCOMPARE(line.points().at(1).y, 3.0f);
        QCOMPARE(line.points().at(2).b, 1.0f);
        QCOMPARE(line.yMin, -2.0f);
        QCOMPARE(line.yMax, 3.0f);
        QCOMPARE(line.lastX(), 2.0f);
    }

    // Recorded data reaching a line at its detail: a line never halved takes a batch whole; once
    // halved twice, a batch is halved twice before it is added, keeping its first and last point
    // and its extremes, so the line grows at the detail it already has.
    void recordedBatchesFollowTheLinesDetail_data()
    {
        QTest::addColumn<int>("halvings");
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("added");

        QTest::newRow("never halved") << 0 << 1000 << 1000;
        QTest::newRow("halved twice") << 2 << 1000 << 252;
        QTest::newRow("halved twice, tiny batch") << 2 << 3 << 3;
    }
    void recordedBatchesFollowTheLinesDetail()
    {
        QFETCH(int, halvings);
        QFETCH(int, batch);
        QFETCH(int, added);

        Line line;
        std::vector<LineVertex> start;
        for (int i = 0; i < 4000; ++i)
            start.push_back({float(i), float(i % 7), 1, 1, 1});
        line.addPoints(start);
        for (int h = 0; h < halvings; ++h)
            QVERIFY(line.halveDetail() > 0);
        const std::size_t before = line.pointCount();

        std::vector<LineVertex> points;
        for (int i = 0; i < batch; ++i)
            points.push_back({float(5000 + i), float((i * 37) % 101), 1, 1, 1});
        points[std::size_t(batch / 2)].y = 1000.0f;
        points[std::size_t(batch / 4)].y = -1000.0f;
        line.addRecordedPoints(points);

        QCOMPARE(line.pointCount() - before, std::size_t(added));
        QCOMPARE(line.points().at(before).x, 5000.0f);
        QCOMPARE(line.lastX(), float(5000 + batch - 1));
        float low = 0.0f;
        float high = 0.0f;
        for (std::size_t i = before; i < line.pointCount(); ++i) {
            low = std::min(low, line.points().at(i).y);
            high = std::max(high, line.points().at(i).y);
        }
        QCOMPARE(low, -1000.0f);
        QCOMPARE(high, 1000.0f);
    }

    // A halved line is filled again until it halves next, at twice its size: it is halved in the
    // room it had and keeps that room through the batches' uploads, so refilling it copies
    // nothing to grow.
    void halvedLineKeepsRoomToDouble()
    {
        Line line;
        std::vector<LineVertex> start;
        for (int i = 0; i < 40000; ++i)
            start.push_back({float(i), float(i % 13), 1, 1, 1});
        line.addPoints(start);
        const std::size_t capacity = line.points().capacity();
        const LineVertex *room = line.points().chunkData(0);
        QVERIFY(line.halveDetail() > 0);
        const std::size_t kept = line.pointCount();
        QVERIFY(kept < 20100);
        QCOMPARE(line.points().capacity(), capacity);
        QCOMPARE(line.points().chunkData(0), room);
        float x = 40000.0f;
        while (line.pointCount() + 200 <= capacity) {
            std::vector<LineVertex> batch;
            for (int i = 0; i < 200; ++i, x += 1.0f)
                batch.push_back({x, float(i % 5), 1, 1, 1});
            line.addRecordedPoints(batch);
            line.uploadAll();
            QCOMPARE(line.points().chunkData(0), room);
        }
        QVERIFY(line.pointCount() > kept + kept / 2);
        QCOMPARE(line.lastX(), x - 1.0f);
    }

    // A recorded line is fed batch by batch, every line of a run in step: it takes its first
    // chunk whole at the first batch and keeps it through the uploads, so no batch copies the
    // vertices into fresh room (all lines of a run would do it in the same batch).
    void recordedLineNeverGrowsByCopying()
    {
        Line line;
        float x = 0.0f;
        const LineVertex *room = nullptr;
        while (line.pointCount() + 1000 <= LineVertexStore::ChunkSize) {
            std::vector<LineVertex> batch;
            for (int i = 0; i < 1000; ++i, x += 1.0f)
                batch.push_back({x, float(i % 7), 1, 1, 1});
            line.addRecordedPoints(batch);
            line.uploadAll();
            if (!room)
                room = line.points().chunkData(0);
            QCOMPARE(line.points().chunkData(0), room);
            QCOMPARE(line.points().capacity(), LineVertexStore::ChunkSize);
        }
        QCOMPARE(line.lastX(), x - 1.0f);
    }

    // A line kept within a limit takes the room the limit needs at its first batch, not a whole
    // chunk (fresh memory for each of a wide run's lines is dear), and keeps it while it fills.
    void recordedLineTakesTheRoomItIsGiven_data()
    {
        QTest::addColumn<qulonglong>("room");
        QTest::addColumn<qulonglong>("capacity");
        QTest::newRow("a limit's room") << qulonglong(7000) << qulonglong(7000);
        QTest::newRow("at most a chunk")
            << qulonglong(3 * LineVertexStore::ChunkSize) << qulonglong(LineVertexStore::ChunkSize);
    }

    void recordedLineTakesTheRoomItIsGiven()
    {
        QFETCH(qulonglong, room);
        QFETCH(qulonglong, capacity);
        Line line;
        float x = 0.0f;
        const LineVertex *first = nullptr;
        for (int b = 0; b < 6; ++b) {
            std::vector<LineVertex> batch;
            for (int i = 0; i < 1000; ++i, x += 1.0f)
                batch.push_back({x, float(i % 7), 1, 1, 1});
            line.addRecordedPoints(batch, room);
            line.uploadAll();
            if (!first)
                first = line.points().chunkData(0);
            QCOMPARE(line.points().capacity(), std::size_t(capacity));
            QCOMPARE(line.points().chunkData(0), first);
        }
        QCOMPARE(line.pointCount(), std::size_t(6000));
    }

    void emptyBatchChangesNothing()
    {
        Line line;
        line.addPoints({});
        QVERIFY(!line.isDirty());
        QVERIFY(line.points().empty());
        QCOMPARE(line.lastX(), 0.0f);
    }

    void uploadAllShrinksTheStorage()
    {
        Line line;
        line.addPoints({{0, 0, 1, 1, 1}, {1, 1, 1, 1, 1}});
        line.addPoint(QVector2D(2, 2), White);
        line.uploadAll(); // not initialised: only the storage shrinks
        QCOMPARE(line.points().capacity(), std::size_t(3));
        QCOMPARE(line.uploadedCount(), qint64(0));
    }

    void glOperationsOnALineWithoutGl()
    {
        Line line;
        line.setName(QStringLiteral("RPM"));
        line.addPoint(QVector2D(0, 0), White);
        line.releaseGL(); // never initialised: changes nothing
        QCOMPARE(line.points().size(), std::size_t(1));
        line.uploadNew(); // not initialised: nothing happens
        QVERIFY(line.isDirty());
        line.draw(); // not initialised: nothing, no GL call
        QVERIFY(!line.isInitialized());
    }

    void visibleRangeFollowsTheTransform()
    {
        Line line;
        for (int i = 0; i < 100; ++i)
            line.addPoint(QVector2D(float(i), 0), White);
        line.xMin = 10;
        line.xMax = 20;
        line.setViewport(QRect(0, 0, 1000, 100));
        line.updateTransform();
        const auto range = line.visibleRange();
        QVERIFY(range.first == 9 || range.first == 10);
        QVERIFY(range.first + range.second >= 22);
    }
};

QTEST_MAIN(TstLine)
#include "tst_line.moc"
