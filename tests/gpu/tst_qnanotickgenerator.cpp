// Tick generation: round steps, outward-rounded bounds, medium and minor ticks, and the bounds on
// its loops for ranges a step cannot walk.

#include "gpu/qnanotickgenerator.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The third argument counts values and is not an end value: steps(2.5, 5, 12) runs from 2.5 to
// 57.5. A count of zero gives an empty list.
QList<double> steps(double from, double step, int count)
{
    QList<double> values;
    double v = from;
    for (int i = 0; i < count; ++i, v += step)
        values.append(v);
    return values;
}

// The sizes are compared first, because the loop reads expected at the indexes of actual. The
// tolerance is absolute and leaves room for the rounding that repeated addition in steps()
// gathers. A failing check returns from this helper only, so the calling slot goes on to its next
// line.
void compareTicks(const QList<double> &actual, const QList<double> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (std::fabs(actual.at(i) - expected.at(i)) > 1e-9)
            QFAIL(qPrintable(QStringLiteral("tick %1 is %2, expected %3")
                                 .arg(i)
                                 .arg(actual.at(i))
                                 .arg(expected.at(i))));
    }
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the table for the slot it
// is named after, which then runs once per row.
class TstQNanoTickGenerator : public QObject
{
    Q_OBJECT

private slots:
    void sixtySecondsOnAThousandPixels()
    {
        // The arguments are minimum, maximum, length in pixels and wanted pixels per major. 1000 /
        // 120 is about 8.3 steps, so the raw step is a little over 7, which the niceStep cases
        // turn into 5.
        const ScaleDiv div = QNanoTickGenerator().generate(0, 60, 1000, 120);
        QCOMPARE(div.lowerBound(), 0.0);
        QCOMPARE(div.upperBound(), 60.0);
        // Both ends carry a major, hence 13 ticks for 12 steps; the mediums sit halfway inside the
        // steps, hence 12.
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 5, 13));
        compareTicks(div.ticks(ScaleDiv::MediumTick), steps(2.5, 5, 12));
        // Four minors between each neighbouring pair of the 25 joined major and medium ticks.
        const QList<double> minors = div.ticks(ScaleDiv::MinorTick);
        QCOMPARE(minors.size(), 24 * 4);
        // A gap of 2.5 cut into five parts gives 0.5. The minors leave out 2.5 itself, which is a
        // medium tick, so the second group starts at 3.0.
        compareTicks(minors.mid(0, 4), {0.5, 1.0, 1.5, 2.0});
        compareTicks(minors.mid(4, 4), {3.0, 3.5, 4.0, 4.5});
    }

    void boundsRoundOutwardToWholeSteps()
    {
        // The span is still 60, so the step stays 5. 3.7 goes down to 0 and 63.7 up to 65, which
        // takes 14 majors instead of 13.
        const ScaleDiv div = QNanoTickGenerator().generate(3.7, 63.7, 1000, 120);
        QCOMPARE(div.lowerBound(), 0.0);
        QCOMPARE(div.upperBound(), 65.0);
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 5, 14));
    }

    void equalBoundsWidenByOne()
    {
        // One is taken off and added on, giving a span of 2. With no length or spacing two steps
        // are used, so the step is 1.
        const ScaleDiv div = QNanoTickGenerator().generate(5, 5, 0, 0);
        QCOMPARE(div.lowerBound(), 4.0);
        QCOMPARE(div.upperBound(), 6.0);
        compareTicks(div.ticks(ScaleDiv::MajorTick), {4, 5, 6});
    }

    void niceStep_data()
    {
        QTest::addColumn<double>("raw");
        QTest::addColumn<double>("step");
        // The limits 1.5, 3.5 and 7.5 belong to the smaller step, and the rows on either side pin
        // that down. Above 7.5 the result moves to the next power of ten.
        QTest::newRow("1.5 stays 1") << 0.15 << 0.1;
        QTest::newRow("1.6 goes to 2") << 0.16 << 0.2;
        QTest::newRow("3.5 stays 2") << 3.5 << 2.0;
        QTest::newRow("3.6 goes to 5") << 3.6 << 5.0;
        QTest::newRow("7.5 stays 5") << 7.5 << 5.0;
        QTest::newRow("7.6 goes to 10") << 7.6 << 10.0;
        QTest::newRow("large") << 2400.0 << 2000.0;
        // Zero and negative values have no power of ten to scale by, so the result is a fixed 1.
        QTest::newRow("not positive") << 0.0 << 1.0;
        QTest::newRow("negative") << -3.0 << 1.0;
    }

    void niceStep()
    {
        QFETCH(double, raw);
        QFETCH(double, step);
        // The tolerance is relative to the step, so small and large rows are held to the same
        // precision. 17 digits in the message show a difference in the last bit.
        QVERIFY2(std::fabs(QNanoTickGenerator::niceStep(raw) - step) < step * 1e-12,
            qPrintable(QString::number(QNanoTickGenerator::niceStep(raw), 'g', 17)));
    }

    // The raw steps of the niceStep cases as they come out of real ranges (n = 2).
    void rawStepFromRange_data()
    {
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("step");
        QTest::newRow("0.15") << 0.30 << 0.1;
        QTest::newRow("0.16") << 0.32 << 0.2;
    }

    void rawStepFromRange()
    {
        QFETCH(double, max);
        QFETCH(double, step);
        // Half of 0.30 is 0.15 and half of 0.32 is 0.16, just on either side of the change from
        // 0.1 to 0.2. The step is read back as the distance between the first two majors, so there
        // must be at least two.
        const QList<double> majors
            = QNanoTickGenerator().generate(0, max, 0, 0).ticks(ScaleDiv::MajorTick);
        QVERIFY(majors.size() >= 2);
        QVERIFY(std::fabs((majors.at(1) - majors.at(0)) - step) < 1e-12);
    }

    void marginAndAnchorWidenTheRange()
    {
        QNanoTickGenerator generator;
        // The margin is a share of the span: 0.1 of 10 adds 1 at each end. Rounding to whole steps
        // may widen the range further, so the checks are inequalities.
        generator.margin = 0.1;
        ScaleDiv div = generator.generate(10, 20, 0, 0);
        QVERIFY(div.lowerBound() <= 9.0);
        QVERIFY(div.upperBound() >= 21.0);

        // The same generator is used again, so the margin is cleared to let the anchor alone widen
        // the second range.
        generator.margin = 0;
        generator.includeAnchor = true;
        generator.anchor = 0;
        div = generator.generate(800, 900, 400, 40);
        QCOMPARE(div.lowerBound(), 0.0);
        QVERIFY(div.upperBound() >= 900.0);
        QCOMPARE(div.ticks(ScaleDiv::MajorTick).first(), 0.0);
    }

    void noMediumOrMinorTicksWhenSwitchedOff()
    {
        QNanoTickGenerator generator;
        generator.mediumTicks = 0;
        generator.minorTicks = 0;
        const ScaleDiv div = generator.generate(0, 10, 100, 50);
        QVERIFY(div.ticks(ScaleDiv::MediumTick).isEmpty());
        QVERIFY(div.ticks(ScaleDiv::MinorTick).isEmpty());
        QVERIFY(!div.ticks(ScaleDiv::MajorTick).isEmpty());
    }

    // Values so large that adding a step does not change them would loop for ever; a spacing of a
    // fraction of a pixel would ask for millions of majors.
    void loopsAreBounded_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("spacing");
        // Doubles near 1e17 lie 16 apart, so this range holds just five different values.
        QTest::newRow("step below resolution") << 1e17 << 1e17 + 64 << 1000.0 << 120.0;
        // 1e9 pixels at 1e-3 each would ask for 1e12 majors.
        QTest::newRow("tiny spacing") << 0.0 << 1.0 << 1e9 << 1e-3;
        // Both bounds are finite, but their difference, 2e308, overflows a double to infinity.
        QTest::newRow("huge span") << -1e308 << 1e308 << 1000.0 << 120.0;
    }

    void loopsAreBounded()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, length);
        QFETCH(double, spacing);
        QNanoTickGenerator generator;
        // A million subdivisions per step would swamp the result if they were taken as given; the
        // checks below allow at most 100 for each tick they divide.
        generator.minorTicks = 1000000;
        generator.mediumTicks = 1000000;
        const ScaleDiv div = generator.generate(min, max, length, spacing);
        const qsizetype majors = div.ticks(ScaleDiv::MajorTick).size();
        const qsizetype mediums = div.ticks(ScaleDiv::MediumTick).size();
        QVERIFY(majors <= QNanoTickGenerator::MaxMajorTicks);
        QVERIFY(mediums <= majors * 100);
        QVERIFY(div.ticks(ScaleDiv::MinorTick).size() <= (majors + mediums) * 100);
    }

    void notFiniteRangeGivesAnEmptyDivision_data()
    {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // One row spoils the lower bound and the other the upper, so both arguments are covered.
        QTest::newRow("nan") << nan << 1.0;
        QTest::newRow("inf") << 0.0 << inf;
    }

    void notFiniteRangeGivesAnEmptyDivision()
    {
        QFETCH(double, min);
        QFETCH(double, max);
        const ScaleDiv div = QNanoTickGenerator().generate(min, max, 1000, 120);
        QVERIFY(div.isEmpty());
        QVERIFY(div.ticks(ScaleDiv::MajorTick).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TstQNanoTickGenerator)
#include "tst_qnanotickgenerator.moc"
