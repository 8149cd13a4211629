// The line arithmetic without GL: the transform onto a viewport (ranges, margin, whole-pixel
// centring, offset), finite results for empty spans and viewports, which vertices a frame draws,
// and the value at a horizontal position.

#include "gpu/linetransform.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// The three fields after x and y are fixed at 1, because the checks here read positions and values
// only.
std::vector<LineVertex> vertices(std::initializer_list<std::pair<float, float>> points)
{
    std::vector<LineVertex> v;
    for (const auto &p : points)
        v.push_back({p.first, p.second, 1, 1, 1});
    return v;
}

// The w of 1 lets the matrix's translation take part. There is no division by w afterwards, so the
// result can be read as normalized device coordinates only while the transform leaves w at 1.
QVector4D apply(const QMatrix4x4 &m, float x, float y)
{
    return m * QVector4D(x, y, 0, 1);
}

// std::isfinite rejects both infinities and NaN, the two results that a division by an empty span
// or viewport would leave in the matrix.
bool allFinite(const QMatrix4x4 &m)
{
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m.constData()[i]))
            return false;
    }
    return true;
}

// The tolerance is absolute, and the default suits normalized coordinates around 1; larger data
// values need a wider one. A NaN on either side compares false and so fails the check.
bool near(float a, float b, float tolerance = 1e-5f)
{
    return std::fabs(a - b) <= tolerance;
}

} // namespace

// Each case builds its transform from plain numbers and checks either where points land or what
// the lookups make of the inverse. The slots ending in _data supply the rows for the slot of the
// same name.
class TstLineTransform : public QObject
{
    Q_OBJECT

private slots:
    void mapsTheRangesOntoTheViewport()
    {
        // 60 s over 600 pixels: the centre 30 lies on a whole pixel, so no snapping shift.
        const QMatrix4x4 m
            = LineTransform::build(0, 60, 0, 100, QRect(0, 0, 600, 400), QVector3D());
        QVERIFY(near(apply(m, 0, 50).x(), -1.0f));
        QVERIFY(near(apply(m, 60, 50).x(), 1.0f));
        // The y range with 5 % margin above and below: 0..100 onto -1/1.1..+1/1.1.
        QVERIFY(near(apply(m, 30, 100).y(), 1.0f / 1.1f));
        // The margin widens 0..100 to -5..105, so each end of the data lies 50 of 55 units from
        // the centre: 50 / 55 = 1 / 1.1.
        QVERIFY(near(apply(m, 30, 0).y(), -1.0f / 1.1f));
        QVERIFY(near(apply(m, 30, 50).y(), 0.0f));
    }

    void centreMovesInWholePixels()
    {
        // 10 data units over 100 pixels: 0.1 per pixel; the centre 5.01 snaps to 5.0.
        const QMatrix4x4 m
            = LineTransform::build(0.01f, 10.01f, 0, 1, QRect(0, 0, 100, 100), QVector3D());
        QVERIFY(near(apply(m, 5.0f, 0.5f).x(), 0.0f));
        // A pan by 0.2 of a pixel leaves the line where it was; one of 0.7 moves it by a whole pixel.
        const QMatrix4x4 panned
            = LineTransform::build(0.03f, 10.03f, 0, 1, QRect(0, 0, 100, 100), QVector3D());
        // The centre is now 5.03, or 50.3 pixels, which still rounds to 50. Without the snapping
        // the line would shift by a fraction of a pixel here.
        QVERIFY(near(apply(panned, 5.0f, 0.5f).x(), apply(m, 5.0f, 0.5f).x()));
        const QMatrix4x4 further
            = LineTransform::build(0.08f, 10.08f, 0, 1, QRect(0, 0, 100, 100), QVector3D());
        // The centre 5.08 is 50.8 pixels and rounds to 51, that is 5.1. The point 5.0 then lies
        // 0.1 left of the centre on a half width of 5: -0.02.
        QVERIFY(near(
            apply(further, 5.0f, 0.5f).x(), apply(m, 5.0f, 0.5f).x() - 0.02f)); // 1 of 100 pixels
    }

    // The offset is in normalized device units and is not scaled by the data range: 0.5 moves the
    // line by 150 of the 600 pixels, whatever the 60 s span.
    void offsetIsAppliedFirst()
    {
        const QMatrix4x4 m
            = LineTransform::build(0, 60, 0, 1, QRect(0, 0, 600, 100), QVector3D(0.5f, -0.25f, 0));
        const QMatrix4x4 plain
            = LineTransform::build(0, 60, 0, 1, QRect(0, 0, 600, 100), QVector3D());
        QVERIFY(near(apply(m, 30, 0.5f).x(), apply(plain, 30, 0.5f).x() + 0.5f));
        QVERIFY(near(apply(m, 30, 0.5f).y(), apply(plain, 30, 0.5f).y() - 0.25f));
    }

    // A window that scales lines itself may write yMin = yMax; a hidden strip has no viewport.
    void degenerateInputsGiveFiniteTransforms_data()
    {
        // The columns are float, so the rows need literals with the f suffix: Qt Test checks that
        // the type of each value matches its column.
        QTest::addColumn<float>("xMin");
        QTest::addColumn<float>("xMax");
        QTest::addColumn<float>("yMin");
        QTest::addColumn<float>("yMax");
        QTest::addColumn<QRect>("viewport");
        QTest::newRow("zero y span") << 0.f << 60.f << 850.f << 850.f << QRect(0, 0, 600, 400);
        QTest::newRow("zero x span") << 12.f << 12.f << 0.f << 1.f << QRect(0, 0, 600, 400);
        QTest::newRow("zero-width viewport") << 0.f << 60.f << 0.f << 1.f << QRect(0, 0, 0, 400);
        QTest::newRow("zero-height viewport") << 0.f << 60.f << 0.f << 1.f << QRect(0, 0, 600, 0);
        QTest::newRow("null viewport") << 0.f << 60.f << 0.f << 1.f << QRect();
        QTest::newRow("reversed x") << 60.f << 0.f << 0.f << 1.f << QRect(0, 0, 600, 400);
    }

    void degenerateInputsGiveFiniteTransforms()
    {
        QFETCH(float, xMin);
        QFETCH(float, xMax);
        QFETCH(float, yMin);
        QFETCH(float, yMax);
        QFETCH(QRect, viewport);
        const QMatrix4x4 m = LineTransform::build(xMin, xMax, yMin, yMax, viewport, QVector3D());
        QVERIFY(allFinite(m));
        // A finite matrix can still have a zero scale and no inverse. The lookups below work on
        // the inverse, so the transform must stay invertible for these inputs too.
        bool invertible = false;
        m.inverted(&invertible);
        QVERIFY(invertible);
    }

    // The range becomes 849.5..850.5 and, with the margin, reaches 0.55 to each side, so half a
    // unit lands at 0.5 / 0.55 = 1 / 1.1. Floats near 850 are about 6e-5 apart, hence the wider
    // tolerance for the second check.
    void zeroYSpanUsesARangeOfOneCentredOnTheValue()
    {
        const QMatrix4x4 m
            = LineTransform::build(0, 60, 850, 850, QRect(0, 0, 600, 400), QVector3D());
        QVERIFY(near(apply(m, 30, 850).y(), 0.0f));
        // Half a unit above lies at the top of the padded range.
        QVERIFY(near(apply(m, 30, 850.5f).y(), 1.0f / 1.1f, 1e-4f));
    }

    void visibleRange_data()
    {
        QTest::addColumn<float>("xMin");
        QTest::addColumn<float>("xMax");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        // Vertices at x = 0, 1, ..., 9.
        QTest::newRow("all") << 0.f << 9.f << 0 << 10;
        // Vertices 4 and 5 are inside; 3 and 6 are added so that the segments crossing the view's
        // edges are drawn as well.
        QTest::newRow("middle with one on each side") << 3.5f << 5.5f << 3 << 4;
        // A vertex on the edge counts as inside, and its outer neighbour is still added: 2 to 6,
        // five vertices.
        QTest::newRow("on vertices") << 3.f << 5.f << 2 << 5;
        // With the whole line outside, the range shrinks to the nearest end vertex instead of
        // becoming empty; a single vertex makes no line segment.
        QTest::newRow("all left of the view") << 20.f << 30.f << 9 << 1;
        QTest::newRow("all right of the view") << -30.f << -20.f << 0 << 1;
    }

    void visibleRange()
    {
        QFETCH(float, xMin);
        QFETCH(float, xMax);
        QFETCH(int, first);
        QFETCH(int, count);
        std::vector<LineVertex> v;
        for (int i = 0; i < 10; ++i)
            v.push_back({float(i), 0, 1, 1, 1});
        const QMatrix4x4 m
            = LineTransform::build(xMin, xMax, 0, 1, QRect(0, 0, 1000, 100), QVector3D());
        // The function gets no view limits, only the inverse, so the visible x span has to come
        // from the matrix.
        const auto range = LineTransform::visibleRange(v, m.inverted());
        QCOMPARE(range.first, first);
        QCOMPARE(range.second, count);
    }

    void visibleRangeOfNothing()
    {
        const auto range = LineTransform::visibleRange(std::vector<LineVertex>(), QMatrix4x4());
        QCOMPARE(range.first, 0);
        QCOMPARE(range.second, 0);
    }

    void valueAt_data()
    {
        QTest::addColumn<float>("ndcX");
        // The result holds the point itself first, then the vertex before it and the vertex after
        // it.
        QTest::addColumn<QVector2D>("at");
        QTest::addColumn<QVector2D>("before");
        QTest::addColumn<QVector2D>("after");
        // View 0..10 over the viewport; vertices (2, 20), (4, 40), (6, 10), (6.000001, 90).
        QTest::newRow("between: interpolated")
            << -0.4f << QVector2D(3, 30) << QVector2D(2, 20) << QVector2D(4, 40);
        // -0.2 maps to 5 - 0.2 * 5 = 4, the second vertex, and all three points are then that
        // vertex.
        QTest::newRow("exactly on a vertex")
            << -0.2f << QVector2D(4, 40) << QVector2D(4, 40) << QVector2D(4, 40);
        // Outside the line nothing is extrapolated: x = 0 lies before the first vertex, so all
        // three points are that vertex.
        QTest::newRow("left of the first")
            << -1.0f << QVector2D(2, 20) << QVector2D(2, 20) << QVector2D(2, 20);
        QTest::newRow("right of the last") << 1.0f << QVector2D(6.000001f, 90)
                                           << QVector2D(6.000001f, 90) << QVector2D(6.000001f, 90);
    }

    void valueAt()
    {
        QFETCH(float, ndcX);
        QFETCH(QVector2D, at);
        QFETCH(QVector2D, before);
        QFETCH(QVector2D, after);
        const std::vector<LineVertex> v = vertices({{2, 20}, {4, 40}, {6, 10}, {6.000001f, 90}});
        const QMatrix4x4 m
            = LineTransform::build(0, 10, 0, 100, QRect(0, 0, 1000, 100), QVector3D());
        const auto points = LineTransform::valueAt(v, m.inverted(), ndcX);
        // The y tolerance is ten times that of x because the interpolated segment rises by 10 per
        // unit of x, which scales up an error in x as much.
        QVERIFY2(near(points[0].x(), at.x(), 1e-4f) && near(points[0].y(), at.y(), 1e-3f),
            qPrintable(QStringLiteral("%1 %2").arg(points[0].x()).arg(points[0].y())));
        QVERIFY(near(points[1].x(), before.x(), 1e-4f) && near(points[1].y(), before.y(), 1e-3f));
        QVERIFY(near(points[2].x(), after.x(), 1e-4f) && near(points[2].y(), after.y(), 1e-3f));
    }

    void valueAtBetweenVerticesTooCloseToInterpolate()
    {
        // Two vertices less than 1e-5 apart: the point is the earlier vertex, not a blend.
        const std::vector<LineVertex> v = vertices({{0, 0}, {6, 10}, {6.000005f, 90}});
        const QMatrix4x4 inverse
            = LineTransform::build(0, 10, 0, 100, QRect(0, 0, 1000, 100), QVector3D()).inverted();
        // Solves x = inverse(0, 0) * ndc + inverse(0, 3) for ndc, to aim between the two close
        // vertices. A blend there would give a y near 48 instead of 10.
        const float ndc = (6.0000024f - inverse(0, 3)) / inverse(0, 0);
        const auto points = LineTransform::valueAt(v, inverse, ndc);
        QCOMPARE(points[0], QVector2D(6, 10));
        QCOMPARE(points[1], QVector2D(6, 10));
        QCOMPARE(points[2].y(), 90.0f);
    }

    // A cursor reads the row at or before it, never a value between two rows: a log of whole
    // numbers reads whole numbers wherever the cursor stands.
    void rowAt_data()
    {
        QTest::addColumn<float>("ndcX");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QVector2D>("row");
        // View 0..10 over the viewport; vertices (2, 969), (4, 1746), (6, 970), (6.000001, 12).
        QTest::newRow("between two rows: the earlier") << -0.4f << true << QVector2D(2, 969);
        // -0.19 maps to 4.05, just past the row at 4.
        QTest::newRow("just after a row: that row") << -0.19f << true << QVector2D(4, 1746);
        // 0.199 maps to 5.995. The row at 6 is much nearer, but it has not been reached yet, so
        // the row at 4 counts.
        QTest::newRow("just before a row: the one before") << 0.199f << true << QVector2D(4, 1746);
        // Unlike valueAt, which falls back to the first vertex, rowAt reports that there is no row
        // here; the empty point in this line is not compared.
        QTest::newRow("left of the first: none") << -1.0f << false << QVector2D();
        QTest::newRow("right of the last: the last") << 1.0f << true << QVector2D(6.000001f, 12);
    }

    void rowAt()
    {
        QFETCH(float, ndcX);
        QFETCH(bool, found);
        QFETCH(QVector2D, row);
        const std::vector<LineVertex> v
            = vertices({{2, 969}, {4, 1746}, {6, 970}, {6.000001f, 12}});
        const QMatrix4x4 m
            = LineTransform::build(0, 10, 0, 2000, QRect(0, 0, 1000, 100), QVector3D());
        QVector2D at;
        QCOMPARE(LineTransform::rowAt(v, m.inverted(), ndcX, &at), found);
        if (found) {
            QVERIFY2(near(at.x(), row.x(), 1e-4f), qPrintable(QString::number(at.x())));
            // Compared exactly, since the value must be the row's own, with no arithmetic in
            // between.
            QCOMPARE(at.y(), row.y());
        }
        // Without vertices there is no row at any position.
        QVERIFY(!LineTransform::rowAt(std::vector<LineVertex>(), m.inverted(), ndcX, &at));
    }

    // An empty line gives points at the origin, so a caller cannot tell it from a real value of 0
    // at 0 by the points alone.
    void valueAtOfNothing()
    {
        const auto points = LineTransform::valueAt(std::vector<LineVertex>(), QMatrix4x4(), 0.0f);
        QCOMPARE(points[0], QVector2D(0, 0));
        QCOMPARE(points[2], QVector2D(0, 0));
    }
};

// No application object is created: the cases are plain arithmetic and need neither an event loop
// nor a display.
QTEST_APPLESS_MAIN(TstLineTransform)
#include "tst_linetransform.moc"
