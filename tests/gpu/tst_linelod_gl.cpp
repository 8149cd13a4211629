// The GL line renderer's level of detail drawing into a framebuffer under Mesa: the picture of a
// long line drawn from its level of detail is the picture of every vertex, at every zoom, with a
// spike of one sample kept; zoomed in far enough the vertices themselves are drawn. Also the
// chunked storage on the GPU: segments across chunk boundaries, dropping the oldest chunks, and
// a large batch that reaches the GPU over several frames while the line is drawn.

#include "lineglfixture.h"

#include "gpu/ui/line.h"

#include <QOpenGLShaderProgram>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int W = 320;
constexpr int H = 160;
constexpr int Samples = 200000;
constexpr int SpikeAt = 123457;
constexpr float SamplesPerSecond = 10.0f;

// A noisy signal of Samples vertices, 10 a second, with one sample far above the rest; stepped:
// in steps of 5, so that long runs of equal values lie in one pixel row.
std::vector<LineVertex> noisySignal(bool stepped = false)
{
    std::vector<LineVertex> v;
    v.reserve(Samples);
    quint32 state = 12345;
    for (int i = 0; i < Samples; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = float(state >> 8) / float(1 << 24) - 0.5f;
        const float t = float(i) / SamplesPerSecond;
        float y = 50.0f + 30.0f * std::sin(t * 0.01f) + 8.0f * std::sin(t * 1.3f) + 6.0f * noise;
        if (stepped)
            y = 5.0f * std::round(y / 5.0f);
        if (i == SpikeAt)
            y = 140.0f;
        v.push_back({t, y, 1.0f, 1.0f, 1.0f});
    }
    return v;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++n;
    return n;
}

// Topmost lit row of a column, -1 when none.
int topRow(const QImage &image, int x)
{
    for (int y = 0; y < image.height(); ++y)
        if (qGray(image.pixel(x, y)) > 40)
            return y;
    return -1;
}

int litColumns(const QImage &image, int fromX, int toX)
{
    int count = 0;
    for (int x = fromX; x < toX; ++x)
        count += topRow(image, x) >= 0 ? 1 : 0;
    return count;
}

} // namespace

class TstLineLodGl : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LineGlFixture> m_gl;
    QOpenGLShaderProgram *m_program = nullptr;

    QImage draw(Line &line, float xMin, float xMax)
    {
        m_gl->clear(Qt::black);
        m_program->bind();
        if (!line.isInitialized())
            line.initializeGL(m_program);
        while (line.isDirty())
            line.uploadNew();
        line.setViewport(QRect(0, 0, W, H));
        line.xMin = xMin;
        line.xMax = xMax;
        line.updateTransform();
        line.draw();
        m_program->release();
        return m_gl->image();
    }

private slots:
    void initTestCase()
    {
        m_gl = std::make_unique<LineGlFixture>(QSize(W, H));
        QVERIFY2(m_gl->isValid(), "no OpenGL 3.3 core context");
        m_program = m_gl->program();
        QVERIFY(m_program->isLinked());
    }

    void cleanupTestCase()
    {
        m_program = nullptr;
        m_gl.reset();
    }

    void levelOfDetailDrawsTheSamePicture_data()
    {
        QTest::addColumn<float>("xMin");
        QTest::addColumn<float>("xMax");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<bool>("stepped");
        const float spike = float(SpikeAt) / SamplesPerSecond;
        QTest::newRow("stepped, whole history")
            << 0.0f << float(Samples) / SamplesPerSecond << true << true;
        QTest::newRow("stepped, around the spike")
            << spike - 180.0f << spike + 230.0f << true << true;
        QTest::newRow("whole history")
            << 0.0f << float(Samples) / SamplesPerSecond << true << false;
        QTest::newRow("beyond both ends")
            << -3000.0f << float(Samples) / SamplesPerSecond + 1234.5f << true << false;
        QTest::newRow("a tenth") << 10000.0f << 12000.0f << true << false;
        QTest::newRow("a hundredth, odd bounds") << 13333.3f << 13531.7f << true << false;
        QTest::newRow("around the spike") << spike - 180.0f << spike + 230.0f << true << false;
        QTest::newRow("a few vertices a column") << spike - 60.0f << spike + 37.0f << true << false;
        QTest::newRow("zoomed in") << spike - 10.0f << spike + 15.0f << false << false;
    }

    void levelOfDetailDrawsTheSamePicture()
    {
        QFETCH(float, xMin);
        QFETCH(float, xMax);
        QFETCH(bool, reduced);
        QFETCH(bool, stepped);
        Line line;
        line.addPoints(noisySignal(stepped));
        line.uploadAll();

        line.setLevelOfDetail(false);
        const QImage every = draw(line, xMin, xMax);
        QVERIFY(!line.drewLevelOfDetail());
        const int everyCount = line.drawnVertexCount();

        line.setLevelOfDetail(true);
        const QImage lod = draw(line, xMin, xMax);
        QCOMPARE(line.drewLevelOfDetail(), reduced);
        if (reduced) {
            QVERIFY2(line.drawnVertexCount() <= everyCount,
                qPrintable(
                    QStringLiteral("%1 of %2").arg(line.drawnVertexCount()).arg(everyCount)));
        } else {
            QCOMPARE(line.drawnVertexCount(), everyCount);
        }
        const int differing = differingPixels(every, lod);
        if (differing != 0) {
            every.save(QDir::temp().filePath(QStringLiteral("tst_linelod_every.png")));
            lod.save(QDir::temp().filePath(QStringLiteral("tst_linelod_lod.png")));
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));

        // The spike, one sample high above the rest, reaches the top of the picture in both.
        const float spike = float(SpikeAt) / SamplesPerSecond;
        if (spike >= xMin && spike <= xMax) {
            const int column = int((spike - xMin) / (xMax - xMin) * W);
            int highest = H;
            for (int x = std::max(0, column - 2); x <= std::min(W - 1, column + 2); ++x) {
                const int top = topRow(lod, x);
                if (top >= 0)
                    highest = std::min(highest, top);
            }
            QVERIFY2(
                highest <= 10, qPrintable(QStringLiteral("the spike reaches row %1").arg(highest)));
        }
        m_gl->bind();
        line.releaseGL();
    }

    void recordedDataIsDrawnFromMemory_data()
    {
        QTest::addColumn<float>("xMin");
        QTest::addColumn<float>("xMax");
        QTest::addColumn<int>("budget");
        const float spike = float(SpikeAt) / SamplesPerSecond;
        const float end = float(Samples) / SamplesPerSecond;
        QTest::newRow("whole history") << 0.0f << end << 0;
        QTest::newRow("zoomed in: every vertex in view") << spike - 10.0f << spike + 15.0f << 0;
        QTest::newRow("whole history within 600 vertices") << 0.0f << end << 600;
        QTest::newRow("around the spike within 300 vertices")
            << spike - 180.0f << spike + 230.0f << 300;
    }

    // Recorded data never goes to the GPU whole: every frame draws it from memory, at the pixels'
    // resolution (the same picture as every vertex), or within a budget of vertices from fewer,
    // wider columns that still reach each column's extremes.
    void recordedDataIsDrawnFromMemory()
    {
        QFETCH(float, xMin);
        QFETCH(float, xMax);
        QFETCH(int, budget);
        Line every;
        every.addPoints(noisySignal());
        every.setLevelOfDetail(false);
        const QImage full = draw(every, xMin, xMax);
        const int everyCount = every.drawnVertexCount();

        Line recorded;
        recorded.addRecordedPoints(noisySignal());
        recorded.uploadAll();
        QVERIFY(recorded.drawsFromMemory());
        QVERIFY(!recorded.isDirty());
        recorded.setDrawBudget(budget);
        const QImage image = draw(recorded, xMin, xMax);
        QVERIFY(recorded.drewLevelOfDetail());
        QCOMPARE(recorded.uploadedCount(), qint64(0));
        QVERIFY(recorded.drawnVertexCount() <= everyCount);
        if (budget == 0) {
            QCOMPARE(differingPixels(full, image), 0);
        } else {
            QVERIFY2(recorded.drawnVertexCount() <= budget,
                qPrintable(QString::number(recorded.drawnVertexCount())));
            // The spike, one sample high above the rest, still reaches the top of the picture.
            int highest = H;
            for (int x = 0; x < W; ++x) {
                const int top = topRow(image, x);
                if (top >= 0)
                    highest = std::min(highest, top);
            }
            QVERIFY2(highest <= 10, qPrintable(QString::number(highest)));
            QVERIFY(litColumns(image, 0, W) >= W - 2);
        }
        m_gl->bind();
        every.releaseGL();
        recorded.releaseGL();
    }

    void theLevelOfDetailFollowsNewSamples()
    {
        Line line;
        line.addPoints(noisySignal());
        line.uploadAll();
        const float end = float(Samples) / SamplesPerSecond;
        QImage image = draw(line, 0.0f, end + 2000.0f);
        QVERIFY(line.drewLevelOfDetail());
        QCOMPARE(litColumns(image, W - 10, W), 0); // nothing beyond the data yet
        for (int i = 0; i < 20000; ++i)
            line.addPoint(QVector2D(end + float(i) / SamplesPerSecond, 50.0f), QVector3D(1, 1, 1));
        image = draw(line, 0.0f, end + 2000.0f);
        QVERIFY(line.drewLevelOfDetail());
        QVERIFY(litColumns(image, W - 10, W - 1) >= 9);
        m_gl->bind();
        line.releaseGL();
    }

    void segmentsCrossChunkBoundaries()
    {
        // A constant line over two chunk boundaries, zoomed in on each so that its vertices are drawn.
        Line line;
        std::vector<LineVertex> batch;
        const int count = 2 * int(LineVertexStore::ChunkSize) + 100;
        for (int i = 0; i < count; ++i)
            batch.push_back({float(i), 0.5f, 1.0f, 1.0f, 1.0f});
        line.addPoints(batch);
        line.uploadAll();
        for (int boundary :
            {int(LineVertexStore::ChunkSize), 2 * int(LineVertexStore::ChunkSize)}) {
            const QImage image = draw(line, float(boundary) - 40.5f, float(boundary) + 40.5f);
            QVERIFY(!line.drewLevelOfDetail());
            QCOMPARE(litColumns(image, 0, W), W);
        }
        m_gl->bind();
        line.releaseGL();
    }

    void droppingTheOldestKeepsTheRestOnTheGpu()
    {
        Line line;
        std::vector<LineVertex> batch;
        const int count = 2 * int(LineVertexStore::ChunkSize) + 100;
        for (int i = 0; i < count; ++i)
            batch.push_back({float(i), 0.5f, 1.0f, 1.0f, 1.0f});
        line.addPoints(batch);
        line.uploadAll();
        draw(line, 0.0f, 100.0f);
        QCOMPARE(line.uploadedCount(), qint64(count));
        const qint64 bytes = line.bufferBytes();

        const std::size_t dropped = std::size_t(LineVertexStore::ChunkSize) + 50;
        QCOMPARE(line.dropOldest(dropped), dropped);
        QCOMPARE(line.uploadedCount(), qint64(count) - qint64(dropped));
        QVERIFY(!line.isDirty()); // nothing left to write
        const float first = float(dropped);
        QImage image = draw(line, first - 0.5f, first + 79.5f);
        QVERIFY(line.bufferBytes() < bytes); // the emptied chunk's buffer went
        // Four pixels a vertex: nothing left of the first remaining vertex (at pixel 2), everything
        // right of it.
        QCOMPARE(litColumns(image, 0, 1), 0);
        QCOMPARE(litColumns(image, 3, W), W - 3);
        // And across the boundary into the last chunk.
        image = draw(line, 2.0f * float(LineVertexStore::ChunkSize) - 40.5f,
            2.0f * float(LineVertexStore::ChunkSize) + 40.5f);
        QCOMPARE(litColumns(image, 0, W), W);
        m_gl->bind();
        line.releaseGL();
    }

    void aLargeBatchGoesUpOverSeveralFrames()
    {
        Line line;
        std::vector<LineVertex> batch;
        const qint64 count = 3 * Line::UploadBudget + 7;
        for (qint64 i = 0; i < count; ++i)
            batch.push_back({float(i), 0.5f, 1.0f, 1.0f, 1.0f});
        line.addPoints(batch);
        line.uploadAll();
        QVERIFY(line.isDirty());
        m_gl->clear(Qt::black);
        m_program->bind();
        line.initializeGL(m_program);
        line.setViewport(QRect(0, 0, W, H));

        // One frame's share: the start is drawn, the rest not yet.
        line.uploadNew();
        QCOMPARE(line.uploadedCount(), Line::UploadBudget);
        QVERIFY(line.isDirty());
        line.xMin = float(Line::UploadBudget) - 100.5f;
        line.xMax = float(Line::UploadBudget) + 99.5f;
        line.updateTransform();
        line.draw();
        m_program->release();
        QImage image = m_gl->image();
        QVERIFY(litColumns(image, 0, W / 2 - 2) >= W / 2 - 3);
        QCOMPARE(litColumns(image, W / 2 + 2, W), 0);

        // Zoomed out, the level of detail is drawn from memory: the whole line at once.
        m_gl->clear(Qt::black);
        m_program->bind();
        line.xMin = 0.0f;
        line.xMax = float(count);
        line.updateTransform();
        line.draw();
        m_program->release();
        QVERIFY(line.drewLevelOfDetail());
        image = m_gl->image();
        QVERIFY(litColumns(image, 0, W) >= W - 1);

        int frames = 1;
        while (line.isDirty()) {
            m_gl->bind();
            line.uploadNew();
            ++frames;
        }
        QCOMPARE(frames, 4);
        QCOMPARE(line.uploadedCount(), count);
        m_gl->bind();
        line.releaseGL();
    }
};

QTEST_MAIN(TstLineLodGl)
#include "tst_linelod_gl.moc"
