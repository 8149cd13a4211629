// The curve of one plotted result and its sample store: the (0, 0) start sample, the extreme
// signals, the display factor, the bounds, the title rule and the bounded history.

#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "core/jobmetatypes.h"
#include "plotfixtures.h"

#include <QSignalSpy>
#include <QtTest>

// Tests a curve and its sample store without any window. A CustomQwtCurve puts a (0, 0) sample
// into its store on construction, so the first appended point has index 1; a bare
// CustomQwtCurveData starts empty. Points go in through appendPoint, which raises maxYChanged or
// minYChanged when an extreme moves. The later tests use the store alone to check its bounded
// history: which samples remain, how many were dropped, and how the drawn count shifts with them.
class TestCustomQwtCurve : public QObject
{
    Q_OBJECT

private slots:
    // The spies below hand a CJobResultPair back out of a QVariant, so the job types are
    // registered before any test runs.
    void initTestCase() { registerJobMetaTypes(); }

    void newCurveHoldsTheStartSample()
    {
        CustomQwtCurve curve(plottest::key("J", "STAT_RPM_WERT"));
        QCOMPARE(curve.data()->size(), 1);
        QCOMPARE(curve.data()->sample(0), QPointF(0, 0));
        QCOMPARE(curve.data()->maxY(), 0.0);
        QCOMPARE(curve.data()->minY(), 0.0);
        QCOMPARE(curve.data()->yFactor(), 1.0);
        QCOMPARE(curve.data()->drawnCount(), 0);
        QVERIFY(curve.isVisible());
    }

    void extremeSignals_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QList<double>>("maxima");
        QTest::addColumn<QList<double>>("minima");
        // Both extremes start at 0 from the start sample, so another 0 moves neither.
        QTest::newRow("zero emits nothing")
            << QList<QPointF>{{100, 0}} << QList<double>{} << QList<double>{};
        // Only a strictly greater value counts as a new maximum; the second 5 stays silent.
        QTest::newRow("equal maximum once")
            << QList<QPointF>{{100, 5}, {200, 5}} << QList<double>{5} << QList<double>{};
        QTest::newRow("negative is a minimum only")
            << QList<QPointF>{{100, -2}} << QList<double>{} << QList<double>{-2};
        // The 2 after the 3 is below the maximum and above the minimum of 0, so it raises no
        // signal at all.
        QTest::newRow("rising run never a minimum") << QList<QPointF>{{1, 1}, {2, 3}, {3, 2},
            {4, 7}} << QList<double>{1, 3, 7} << QList<double>{};
    }

    void extremeSignals()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(QList<double>, maxima);
        QFETCH(QList<double>, minima);
        CustomQwtCurve curve(plottest::key("J", "R"));
        QSignalSpy maxSpy(&curve, &CustomQwtCurve::maxYChanged);
        QSignalSpy minSpy(&curve, &CustomQwtCurve::minYChanged);
        for (const QPointF &p : points)
            curve.appendPoint(p.x(), p.y());
        // Counts are compared first, so a missing signal fails here and the loop never indexes
        // past the spy's list.
        QCOMPARE(maxSpy.count(), maxima.size());
        for (int i = 0; i < maxima.size(); ++i) {
            QCOMPARE(maxSpy.at(i).at(0).value<CJobResultPair>(), plottest::key("J", "R"));
            QCOMPARE(maxSpy.at(i).at(1).toDouble(), maxima.at(i));
        }
        QCOMPARE(minSpy.count(), minima.size());
        for (int i = 0; i < minima.size(); ++i)
            QCOMPARE(minSpy.at(i).at(1).toDouble(), minima.at(i));
    }

    void factorScalesOnlyTheDrawnSample()
    {
        CustomQwtCurve curve(plottest::key("J", "R"));
        curve.appendPoint(10, 3);
        curve.data()->setYFactor(2.0);
        // The store's sample() applies the factor, 3 * 2 = 6, while lastY, the curve's own
        // sample() and the bounds stay in raw units.
        QCOMPARE(curve.data()->sample(1), QPointF(10, 6));
        QCOMPARE(curve.data()->lastY(), 3.0);
        QCOMPARE(curve.sample(1), QPointF(10, 3));
        QCOMPARE(curve.data()->boundingRect().bottom(), 3.0);
    }

    void outOfRangeSamplesAreZero()
    {
        CustomQwtCurve curve(plottest::key("J", "R"));
        curve.appendPoint(10, 3);
        // The store holds indices 0 and 1, so 2 is the first one past the end; a bad index yields
        // (0, 0) instead of failing.
        QCOMPARE(curve.data()->sample(2), QPointF(0, 0));
        QCOMPARE(curve.data()->sample(-1), QPointF(0, 0));
        QCOMPARE(curve.sample(99), QPointF(0, 0));
        CustomQwtCurveData empty;
        QCOMPARE(empty.lastY(), 0.0);
        QCOMPARE(empty.size(), 0);
    }

    void boundsSpanAllSamples()
    {
        CustomQwtCurve curve(plottest::key("J", "R"));
        curve.appendPoint(10, 5);
        curve.appendPoint(20, -3);
        const QRectF bounds = curve.data()->boundingRect();
        QCOMPARE(bounds.left(), 0.0);
        QCOMPARE(bounds.right(), 20.0);
        // QRectF grows downward, so top is the smallest y and bottom the largest.
        QCOMPARE(bounds.top(), -3.0);
        QCOMPARE(bounds.bottom(), 5.0);
    }

    void clearKeepsTheExtremes()
    {
        CustomQwtCurve curve(plottest::key("J", "R"));
        curve.appendPoint(10, 5);
        curve.appendPoint(20, -3);
        curve.data()->setYFactor(2.0);
        // Three samples are stored at this point: the start sample and the two appended ones.
        curve.data()->setDrawnCount(3);
        curve.data()->clear();
        QCOMPARE(curve.data()->size(), 0);
        QCOMPARE(curve.data()->maxY(), 5.0);
        QCOMPARE(curve.data()->minY(), -3.0);
        QCOMPARE(curve.data()->yFactor(), 2.0);
        // The drawn count outlives the samples too, so after clear() it can exceed size() and must
        // not be taken as an index unchecked.
        QCOMPARE(curve.data()->drawnCount(), 3);

        QSignalSpy maxSpy(&curve, &CustomQwtCurve::maxYChanged);
        QSignalSpy minSpy(&curve, &CustomQwtCurve::minYChanged);
        // 4 and -2 lie within the remembered extremes 5 and -3, so both stay silent; only the 6
        // further down is a new maximum.
        curve.appendPoint(30, 4);
        curve.appendPoint(40, -2);
        QCOMPARE(maxSpy.count(), 0);
        QCOMPARE(minSpy.count(), 0);
        curve.appendPoint(50, 6);
        QCOMPARE(maxSpy.count(), 1);
    }

    void title_data()
    {
        QTest::addColumn<QByteArray>("resultName");
        QTest::addColumn<QByteArray>("displayName");
        QTest::addColumn<QString>("title");
        QTest::newRow("stat wert")
            << QByteArray("STAT_RPM_WERT") << QByteArray() << QStringLiteral("RPM");
        // The part between STAT_ and _WERT is matched as long as possible, up to the last _WERT.
        QTest::newRow("greedy") << QByteArray("STAT_A_WERT_B_WERT") << QByteArray()
                                << QStringLiteral("A_WERT_B");
        // The pattern may sit anywhere in the name, and whatever surrounds it is dropped from the
        // title.
        QTest::newRow("not anchored")
            << QByteArray("XSTAT_T_WERT_MAX") << QByteArray() << QStringLiteral("T");
        // Case is ignored in the match, but the extracted part keeps its own.
        QTest::newRow("any case") << QByteArray("stat_oil_wert") << QByteArray()
                                  << QStringLiteral("oil");
        QTest::newRow("no match") << QByteArray("RPM_WERT") << QByteArray()
                                  << QStringLiteral("RPM_WERT");
        // A display name is taken as it is and the pattern is not applied.
        QTest::newRow("display name wins")
            << QByteArray("STAT_RPM_WERT") << QByteArray("Drehzahl") << QStringLiteral("Drehzahl");
    }

    void title()
    {
        QFETCH(QByteArray, resultName);
        QFETCH(QByteArray, displayName);
        QFETCH(QString, title);
        CustomQwtCurve curve(plottest::key("J", resultName.constData(), displayName.constData()));
        QCOMPARE(curve.title(), title);
    }

    void fullStoreDropsTheOldestAndCountsThem()
    {
        // Eight samples into five places: 10, 20 and 30 are dropped, and index 0 then means the
        // oldest one kept, (40, 4).
        CustomQwtCurveData data(5);
        for (int i = 1; i <= 8; ++i)
            data.append(i * 10, i);
        QCOMPARE(data.size(), 5);
        QCOMPARE(data.droppedCount(), 3);
        QCOMPARE(data.rawSample(0), QPointF(40, 4));
        QCOMPARE(data.rawSample(4), QPointF(80, 8));
        QCOMPARE(data.boundingRect().left(), 40.0);
        QCOMPARE(data.boundingRect().right(), 80.0);
        // Extremes remember everything ever seen.
        QCOMPARE(data.maxY(), 8.0);
        // The smallest value appended was 1; the minimum is still 0 because the extremes start
        // from zero.
        QCOMPARE(data.minY(), 0.0);
    }

    void droppingLowersTheDrawnCount()
    {
        CustomQwtCurveData data(4);
        for (int i = 0; i < 4; ++i)
            data.append(i, i);
        // All four samples count as drawn. Two more push out two drawn ones, leaving 4 - 2 = 2,
        // which is again the index of the first sample not yet drawn. Without that shift, an
        // incremental redraw would skip new samples.
        data.setDrawnCount(4);
        data.append(4, 4);
        data.append(5, 5);
        QCOMPARE(data.drawnCount(), 2);
        QCOMPARE(data.rawSample(data.drawnCount()), QPointF(4, 4));
    }

    void longRunStaysBoundedAndOrdered()
    {
        // Long enough to compact the store several times.
        CustomQwtCurveData data(1000);
        for (int i = 0; i < 50000; ++i)
            data.append(i, -i);
        QCOMPARE(data.size(), 1000);
        QCOMPARE(data.droppedCount(), 49000);
        for (qint64 i = 0; i < data.size(); ++i)
            QCOMPARE(data.rawSample(i), QPointF(49000 + i, -(49000 + i)));
        // indexAfter looks for the first x strictly greater than its argument: 49501, at 49501 -
        // 49000 = 501.
        QCOMPARE(data.indexAfter(49500), 501);
        QCOMPARE(data.lastY(), -49999.0);
    }

    void lowerCapacityDropsAtOnce()
    {
        CustomQwtCurveData data(100);
        for (int i = 0; i < 10; ++i)
            data.append(i, i);
        // Shrinking acts at once instead of at the next append: 0 to 5 go, and 6 to 9 stay.
        data.setCapacity(4);
        QCOMPARE(data.size(), 4);
        QCOMPARE(data.droppedCount(), 6);
        QCOMPARE(data.x(0), 6.0);
        // A capacity of 0 is raised to the minimum, so the store can't be set to hold nothing.
        data.setCapacity(0);
        QCOMPARE(data.capacity(), CustomQwtCurveData::MinimumCapacity);
    }
};

// Curve and store need no widgets, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestCustomQwtCurve)
#include "tst_customqwtcurve.moc"
