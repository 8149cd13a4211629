// The 3D surface's grid: nearest-centre binning, re-binning as the X and Y ranges widen, the
// mapping of a resolution change, the clamp of the resolution, and what the surface draws.

#include "gpu/surfacegrid.h"

#include <QVector3D>
#include <QtTest>

#include <cmath>
#include <limits>

class TstSurfaceGrid : public QObject
{
    Q_OBJECT

private slots:
    void cellIndex_data()
    {
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("cell");
        QTest::newRow("lower limit") << 1000.0 << 1000.0 << 3000.0 << 48 << 0;
        QTest::newRow("upper limit") << 3000.0 << 1000.0 << 3000.0 << 48 << 47;
        QTest::newRow("half way rounds up") << 2000.0 << 1000.0 << 3000.0 << 48 << 24;
        QTest::newRow("nearest centre below") << 1021.0 << 1000.0 << 3000.0 << 48 << 0;
        QTest::newRow("nearest centre above") << 1022.0 << 1000.0 << 3000.0 << 48 << 1;
        QTest::newRow("below the range clamps") << 0.0 << 1000.0 << 3000.0 << 48 << 0;
        QTest::newRow("above the range clamps") << 9000.0 << 1000.0 << 3000.0 << 48 << 47;
        QTest::newRow("single point") << 5.0 << 5.0 << 5.0 << 48 << 0;
        QTest::newRow("empty range") << 5.0 << 1e300 << -1e300 << 48 << 0;
        QTest::newRow("NaN") << std::nan("") << 0.0 << 1.0 << 16 << 0;
    }

    void cellIndex()
    {
        QFETCH(double, v);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, n);
        QTEST(SurfaceGrid::cellIndex(v, min, max, n), "cell");
    }

    void resolutionIsClamped_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("n");
        QTest::newRow("default") << 48 << 48;
        QTest::newRow("too large") << 200 << 128;
        QTest::newRow("too small") << 5 << 16;
        QTest::newRow("zero (no setting)") << 0 << 16;
    }

    void resolutionIsClamped()
    {
        QFETCH(int, asked);
        QTEST(SurfaceGrid(asked).resolution(), "n");
    }

    void firstSampleOnlySetsTheRanges()
    {
        SurfaceGrid grid(48);
        QVERIFY(!grid.addSample(1000, 20, 5));
        QVERIFY(grid.rangesSet());
        QVERIFY(grid.isFilled(0, 0));
        // One sample already stands where it was measured.
        QVERIFY(grid.drawable());
    }

    void secondSampleWidensAndRebins()
    {
        SurfaceGrid grid(48);
        grid.addSample(1000, 20, 5);
        QVERIFY(grid.addSample(3000, 60, 9));
        QCOMPARE(grid.xMin(), 1000.0);
        QCOMPARE(grid.xMax(), 3000.0);
        QCOMPARE(grid.yMin(), 20.0);
        QCOMPARE(grid.yMax(), 60.0);
        QVERIFY(grid.isFilled(0, 0));
        QCOMPARE(grid.value(0, 0), 5.0f);
        QVERIFY(grid.isFilled(47, 47));
        QCOMPARE(grid.value(47, 47), 9.0f);
        QCOMPARE(grid.filledCount(), 2);
        QVERIFY(grid.drawable());
        QCOMPARE(grid.zAxisMin(), 4.8);
        QCOMPARE(grid.zAxisMax(), 9.2);

        QVERIFY(!grid.addSample(2000, 40, 7)); // inside the ranges: no re-binning
        QVERIFY(grid.isFilled(24, 24));
        QCOMPARE(grid.value(24, 24), 7.0f);
    }

    void widerRangeMovesCellsToTheirNewCentres()
    {
        SurfaceGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(150, 150, 2);
        grid.addSample(75, 75, 3); // 7.5 + 0.5 -> cell 8
        QVERIFY(grid.isFilled(8, 8));
        QVERIFY(grid.addSample(300, 0, 4)); // X doubles: the old cells move to half their column
        QVERIFY(grid.isFilled(0, 0));
        QCOMPARE(grid.value(15, 8), 2.0f); // old column 15 (150) -> new 8 (7.5 + 0.5)
        QCOMPARE(grid.value(8, 4), 3.0f); // old column 8 (80) -> new 4 (4.0 + 0.5)
        QCOMPARE(grid.value(0, 15), 4.0f);
        QCOMPARE(grid.filledCount(), 4);
    }

    void laterSampleInACellReplacesIt()
    {
        SurfaceGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(10, 10, 2);
        grid.addSample(10, 10, 6);
        QCOMPARE(grid.value(15, 15), 6.0f);
        QCOMPARE(grid.filledCount(), 2);
    }

    void resolutionChangeMapsCells()
    {
        SurfaceGrid grid(48);
        grid.addSample(1000, 20, 5);
        grid.addSample(3000, 60, 9);
        grid.addSample(2000, 40, 7);
        QVERIFY(grid.setResolution(16));
        QCOMPARE(grid.resolution(), 16);
        QCOMPARE(grid.value(15, 15), 9.0f);
        QCOMPARE(grid.value(8, 8), 7.0f);
        QCOMPARE(grid.value(0, 0), 5.0f);
        QCOMPARE(grid.filledCount(), 3);
        QVERIFY(!grid.setResolution(10)); // clamps to 16: no change
    }

    void clearEmptiesGridAndRanges()
    {
        SurfaceGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(10, 10, 2);
        grid.clear();
        QVERIFY(!grid.rangesSet());
        QCOMPARE(grid.filledCount(), 0);
        QCOMPARE(grid.zMin(), SurfaceGrid::EmptyMin);
        QVERIFY(!grid.drawable());
    }

    // Steady values (a car held at one speed, a load that does not move, a value that stays) are
    // drawn on axes around them, never as a plane on 0 to 1 or not at all.
    void axesSpanTheValuesSeen_data()
    {
        QTest::addColumn<QList<QVector3D>>("samples");
        QTest::addColumn<QVector3D>("lower");
        QTest::addColumn<QVector3D>("upper");
        QTest::newRow("speed 40-100 km/h, steady load and value")
            << QList<QVector3D>{{40, 30, 80}, {100, 30, 80}, {70, 30, 80}}
            << QVector3D(40, 28.5, 76) << QVector3D(100, 31.5, 84);
        QTest::newRow("one sample") << QList<QVector3D>{{2500, 0, 1}} << QVector3D(2375, -0.5, 0.5)
                                    << QVector3D(2625, 0.5, 1.5);
        QTest::newRow("every axis open") << QList<QVector3D>{{0, 0, 1}, {10, 10, 1}, {5, 5, 2}}
                                         << QVector3D(0, 0, 0.95f) << QVector3D(10, 10, 2.05f);
    }

    void axesSpanTheValuesSeen()
    {
        QFETCH(QList<QVector3D>, samples);
        QFETCH(QVector3D, lower);
        QFETCH(QVector3D, upper);
        SurfaceGrid grid(16);
        for (const QVector3D &s : samples)
            grid.addSample(s.x(), s.y(), s.z());
        QVERIFY(grid.drawable());
        QCOMPARE(float(grid.xAxisMin()), lower.x());
        QCOMPARE(float(grid.yAxisMin()), lower.y());
        QCOMPARE(float(grid.zAxisMin()), lower.z());
        QCOMPARE(float(grid.xAxisMax()), upper.x());
        QCOMPARE(float(grid.yAxisMax()), upper.y());
        QCOMPARE(float(grid.zAxisMax()), upper.z());
        // The cells lie on the axes: the first on the lower end, the last on the upper one.
        QCOMPARE(grid.xAt(0), lower.x());
        QCOMPARE(grid.yAt(15), upper.y());
    }

    // An empty cell stands at the height of the nearest measured cell: a few samples make
    // plateaus, not spikes on a floor nobody measured.
    void emptyCellsTakeTheNearestValue()
    {
        SurfaceGrid grid(16);
        grid.addSample(0, 0, 3);
        grid.addSample(30, 60, 8);
        grid.addSample(15, 30, 5); // column 8 (7.5 rounds up), row 8
        QCOMPARE(grid.filledCount(), 3);
        QCOMPARE(grid.heightAt(0, 0), 3.0f);
        QCOMPARE(grid.heightAt(1, 2), 3.0f);
        QCOMPARE(grid.heightAt(8, 8), 5.0f);
        QCOMPARE(grid.heightAt(9, 10), 5.0f);
        QCOMPARE(grid.heightAt(13, 14), 8.0f);
        QCOMPARE(grid.heightAt(15, 15), 8.0f);
        // No cell is drawn at a height no sample had.
        const QVector<float> heights = grid.heightMap();
        for (float h : heights)
            QVERIFY2(h == 3.0f || h == 5.0f || h == 8.0f, qPrintable(QString::number(h)));
    }

    void cellsBeforeAnySample()
    {
        SurfaceGrid grid(16);
        QCOMPARE(grid.heightAt(3, 3), 0.0f);
        grid.addSample(2, 2, 7);
        QCOMPARE(grid.heightAt(15, 0), 7.0f);
    }

    void cellPositions()
    {
        SurfaceGrid grid(16);
        grid.addSample(0, 0, 3);
        grid.addSample(30, 60, 8);
        QCOMPARE(grid.xAt(15), 30.0f);
        QCOMPARE(grid.yAt(15), 60.0f);
        QCOMPARE(grid.yAt(5), 20.0f);
    }
};

QTEST_APPLESS_MAIN(TstSurfaceGrid)
#include "tst_surfacegrid.moc"
