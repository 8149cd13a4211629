// The GL line renderer drawing into a framebuffer under Mesa: where its pixels land for a given
// data window and viewport, per-vertex colour, incremental and whole uploads, and its refusals.

#include "lineglfixture.h"

#include "gpu/ui/line.h"
#include "gpu/ui/lineshaderprogram.h"

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QtTest>

#include <memory>

namespace {

const QColor Black(0, 0, 0);
constexpr int W = 200;
// The padded y span is 1.1 for the range 0..1, so 110 rows make one unit exactly 100 rows high and
// the expected rows come out whole.
constexpr int H = 110;

// Rows (top first) in column x whose red channel is lit.
QList<int> redRows(const QImage &image, int x)
{
    // Rows are appended in rising order, so first() is the topmost lit row and last() the lowest.
    // White counts as lit too, since only red is read.
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (qRed(image.pixel(x, y)) > 128)
            rows.append(y);
    return rows;
}

// Counts the columns of [fromX, toX) that have at least one lit pixel. The break leaves a column
// after its first hit, so a thick or steep line doesn't count it twice. Pure red has a grey value
// of 87, above the threshold of 40, so red lines count as well as white ones.
int litColumns(const QImage &image, int fromX, int toX)
{
    int count = 0;
    for (int x = fromX; x < toX; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qGray(image.pixel(x, y)) > 40) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// The data window and the viewport a window writes before the line's transform.
void place(Line &line, float xMin, float xMax, const QRect &viewport)
{
    // The y range is left alone: it starts at 0..1 and widens with the points, unless a test
    // writes it itself.
    line.xMin = xMin;
    line.xMax = xMax;
    line.setViewport(viewport);
}

} // namespace

class TstLineGl : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LineGlFixture> m_gl;
    // Borrowed from the fixture and not deleted here; cleanupTestCase clears it before the fixture
    // goes.
    QOpenGLShaderProgram *m_program = nullptr;

    // Runs one frame as a window would and returns its pixels. A line is initialised at its first
    // frame only, so a test that calls this twice with the same line keeps its buffer, and the
    // second call uploads just what was added in between.
    QImage drawLines(std::initializer_list<Line *> lines)
    {
        m_gl->clear(Black);
        m_program->bind();
        for (Line *line : lines) {
            if (!line->isInitialized())
                line->initializeGL(m_program);
            if (line->isDirty())
                line->uploadNew();
            // Done for clean lines too, because the window, viewport or y range can change without
            // a new vertex.
            line->updateTransform();
            line->draw();
        }
        m_program->release();
        return m_gl->image();
    }

private slots:
    void initTestCase()
    {
        m_gl = std::make_unique<LineGlFixture>(QSize(W, H));
        // A failure here stops Qt Test from running the test functions, so they can use m_gl and
        // m_program without checking them.
        QVERIFY2(m_gl->isValid(), "no OpenGL 3.3 core context");
        m_program = m_gl->program();
        QVERIFY(m_program->isLinked());
    }

    void cleanupTestCase()
    {
        m_program = nullptr;
        m_gl.reset();
    }

    // y 0..1 with its 5 % margin over 110 rows: value 0.5 in the middle, 1 at row 5, 0 at row 105.
    void horizontalSegmentsLandOnTheirRows_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("row");
        QTest::newRow("middle") << 0.5f << 55;
        QTest::newRow("top of the range") << 1.0f << 5;
        QTest::newRow("bottom of the range") << 0.0f << 105;
    }

    void horizontalSegmentsLandOnTheirRows()
    {
        QFETCH(float, value);
        QFETCH(int, row);
        Line line;
        place(line, 0, 60, QRect(0, 0, W, H));
        line.addPoint(QVector2D(0, value), QVector3D(1, 0, 0));
        line.addPoint(QVector2D(60, value), QVector3D(1, 0, 0));
        const QImage image = drawLines({&line});
        // Column 100 is x = 30, the middle of the segment and far from its end points.
        const QList<int> rows = redRows(image, W / 2);
        QVERIFY2(!rows.isEmpty(), "nothing drawn");
        // Value 0.5 lies (1.05 - 0.5) x 100 = 55 rows from the top, right on the border of two
        // rows, so rasterising may light either. Hence one row of tolerance and a thickness of up
        // to two.
        QVERIFY2(qAbs(rows.first() - row) <= 1 && rows.size() <= 2,
            qPrintable(QStringLiteral("rows %1..%2").arg(rows.first()).arg(rows.last())));
        line.releaseGL();
    }

    void drawsOnlyIntoItsViewportAndItsDataWindow()
    {
        Line line;
        place(line, 10, 20, QRect(W / 2, 0, W / 2, H)); // the right half, GL origin bottom left
        // At 10 columns per unit, the points 0..30 would reach from column 0 to 300 if nothing cut
        // them off, so the part before x = 10 would fill exactly the left half that must stay
        // dark.
        for (int i = 0; i <= 30; ++i)
            line.addPoint(QVector2D(float(i), 0.5f), QVector3D(1, 1, 1));
        const QImage image = drawLines({&line});
        QCOMPARE(litColumns(image, 0, W / 2), 0);
        QVERIFY(litColumns(image, W / 2, W) >= W / 2 - 2);
        line.releaseGL();
    }

    void coloursComeFromTheVertices()
    {
        Line line;
        place(line, 0, 1, QRect(0, 0, W, H));
        line.addPoint(QVector2D(0, 0.5f), QVector3D(0, 1, 0));
        line.addPoint(QVector2D(1, 0.5f), QVector3D(0, 1, 0));
        const QImage image = drawLines({&line});
        const QColor c = image.pixelColor(W / 2, 55);
        // All three channels are checked, so a white or otherwise fixed colour fails on red and
        // blue even though its green is high.
        QVERIFY2(c.green() > 200 && c.red() < 30 && c.blue() < 30, qPrintable(c.name()));
        line.releaseGL();
    }

    void newVerticesAreUploadedIncrementally()
    {
        Line line;
        // Two columns per unit: the first frame's line ends at x = 40, column 80, so column 150 (x
        // = 75) stays dark until the second upload, while column 20 (x = 10) belongs to the first.
        place(line, 0, 100, QRect(0, 0, W, H));
        line.addPoint(QVector2D(0, 0.5f), QVector3D(1, 0, 0));
        line.addPoint(QVector2D(40, 0.5f), QVector3D(1, 0, 0));
        QImage image = drawLines({&line});
        QCOMPARE(line.uploadedCount(), qint64(2));
        // Room for the first chunk's 6000 vertices and the next chunk's first.
        const qint64 bytes = line.bufferBytes();
        // A vertex takes 20 bytes, so this is 6001 x 20 = 120020 bytes, though only two vertices
        // are in use.
        QCOMPARE(bytes, Line::bytesOf(qint64(Line::InitialCapacity) + 1));
        QVERIFY(redRows(image, 150).isEmpty());
        for (int x = 41; x <= 100; ++x)
            line.addPoint(QVector2D(float(x), 0.5f), QVector3D(1, 0, 0));
        QVERIFY(line.isDirty());
        image = drawLines({&line});
        QVERIFY(!line.isDirty());
        // The count is the line's total, 2 + 60, not the size of the last upload.
        QCOMPARE(line.uploadedCount(), qint64(62));
        QCOMPARE(line.bufferBytes(), bytes); // written into the room there was
        QVERIFY(!redRows(image, 150).isEmpty());
        // Fails if the second upload overwrote the first two vertices instead of going behind
        // them.
        QVERIFY(!redRows(image, 20).isEmpty());
        line.releaseGL();
    }

    void aGrowingFirstChunkKeepsWhatWasUploaded()
    {
        Line line;
        // About 35 vertices share each pixel column here. Without level of detail the frame
        // doesn't rest on a reduced selection of them.
        line.setLevelOfDetail(false);
        place(line, 0, 7000, QRect(0, 0, W, H));
        for (int x = 0; x < 3000; ++x)
            line.addPoint(QVector2D(float(x), 0.5f), QVector3D(1, 0, 0));
        drawLines({&line});
        // The total of 7001 passes the first capacity of 6000, so the storage grows by half to
        // 9000 and the GL buffer has to be replaced by a larger one.
        for (int x = 3000; x <= 7000; ++x)
            line.addPoint(QVector2D(float(x), 0.5f), QVector3D(1, 0, 0));
        const QImage image = drawLines({&line});
        QCOMPARE(line.uploadedCount(), qint64(7001));
        QCOMPARE(line.bufferBytes(), Line::bytesOf(9000 + 1));
        // The first 3000 vertices cover roughly the left 85 columns. They would be dark if the
        // larger buffer had received only the new vertices.
        QCOMPARE(litColumns(image, 0, W), W);
        line.releaseGL();
    }

    void storedBatchIsUploadedByTheNextFrame()
    {
        Line line;
        place(line, 0, 10, QRect(0, 0, W, H));
        // initializeGL is called outside drawLines here, so the fixture is bound first.
        m_gl->bind();
        line.initializeGL(m_program);
        std::vector<LineVertex> batch;
        for (int i = 0; i <= 10; ++i)
            batch.push_back({float(i), 5.0f, 1, 0, 0});
        line.addPoints(batch);
        // Shrinks the storage to the 11 vertices but leaves the line dirty; the vertices reach the
        // buffer with the next frame's uploadNew.
        line.uploadAll();
        QCOMPARE(line.points().capacity(), std::size_t(11));
        QVERIFY(line.isDirty());
        // The batch had widened the range to 0..5, which would put the line near row 5. With both
        // ends at 5 the range has no height to divide by, and the line must land on the middle row
        // instead.
        line.yMin = 5; // a window that scales the line itself, to one value
        line.yMax = 5;
        const QImage image = drawLines({&line});
        QCOMPARE(line.uploadedCount(), qint64(11));
        QCOMPARE(line.bufferBytes(), Line::bytesOf(11 + 1));
        QVERIFY(!line.isDirty());
        const QList<int> rows = redRows(image, W / 2);
        QVERIFY2(!rows.isEmpty() && qAbs(rows.first() - 55) <= 1, "the constant line is centred");
        line.releaseGL();
    }

    void zeroWidthViewportDrawsNothing()
    {
        Line line;
        line.setViewport(QRect(0, 0, 0, H));
        line.addPoint(QVector2D(0, 0.5f), QVector3D(1, 1, 1));
        line.addPoint(QVector2D(60, 0.5f), QVector3D(1, 1, 1));
        // The line is still initialised, uploaded and transformed, so each of these steps meets a
        // width of zero, not only draw.
        const QImage image = drawLines({&line});
        QCOMPARE(litColumns(image, 0, W), 0);
        line.releaseGL();
    }

    void secondProgramIsRefused()
    {
        m_gl->bind();
        // Declared before the line, so it is destroyed after it.
        std::unique_ptr<QOpenGLShaderProgram> other(
            createLineShaderProgram(QStringLiteral("// other"), QStringLiteral("link failed:")));
        Line line;
        line.setName(QStringLiteral("RPM"));
        line.initializeGL(m_program);
        // Both warnings are required, not just silenced: an announced message that never comes
        // fails the test. The pattern is needed because the program addresses differ from run to
        // run.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^Line::initializeGL - SHADER MISMATCH DETECTED! Line: "
                               "\"RPM\" was initialized with shader: 0x[0-9a-f]+ but now "
                               "being re-initialized with: 0x[0-9a-f]+ - This will cause "
                               "rendering corruption!$")));
        QTest::ignoreMessage(
            QtWarningMsg, "  -> Ignoring re-initialization. Use releaseGL() first if intentional.");
        line.initializeGL(other.get());
        line.releaseGL();
        QVERIFY(!line.isInitialized());
        line.initializeGL(other.get()); // released first: allowed
        QVERIFY(line.isInitialized());
        line.releaseGL();
    }

    void drawWithoutAProgramWarns()
    {
        m_gl->bind();
        Line line;
        line.setName(QStringLiteral("Boost"));
        line.setViewport(QRect(0, 0, W, H));
        // The line counts as initialised even with a null program. Otherwise draw would return
        // silently, and the missing warning would fail the test.
        line.initializeGL(nullptr);
        line.addPoint(QVector2D(0, 0), QVector3D(1, 1, 1));
        QTest::ignoreMessage(
            QtWarningMsg, "Line::draw - No shader program stored for line: \"Boost\"");
        line.draw();
        line.releaseGL();
    }

    void releaseKeepsTheRangeAndEmptiesTheVertices()
    {
        m_gl->bind();
        Line line;
        line.initializeGL(m_program);
        line.addPoint(QVector2D(0, 850), QVector3D(1, 1, 1));
        // Brings the uploaded count to one, so that the zero after the release means something.
        line.uploadNew();
        line.releaseGL();
        // Only an initialised line loses its vertices on release; one that never had GL objects
        // keeps them.
        QVERIFY(line.points().empty());
        QCOMPARE(line.uploadedCount(), qint64(0));
        QCOMPARE(line.yMax, 850.0f);
        QVERIFY(!line.isInitialized());
    }
};

// Creates the application object that Qt's OpenGL contexts and surfaces need.
QTEST_MAIN(TstLineGl)
#include "tst_line_gl.moc"
