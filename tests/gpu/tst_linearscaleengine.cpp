// The dial's scale division: round major steps (1, 2, 5 x 10^n), minor steps chosen the same way
// from the major step, a medium tick only where the minors split a step into an even number of
// parts, ticks kept inside the range. Golden values of the ranges the gauges meet.

#include "gpu/linearscaleengine.h"

#include <QtTest>

namespace {

// Values from..to, both ends included. Each is computed as from + i * step rather than by adding
// up, so rounding errors don't accumulate, and the small allowance keeps an end that rounding puts
// just past to. The step must be positive.
QList<double> steps(double from, double to, double step)
{
    QList<double> values;
    for (int i = 0; from + i * step <= to + step * 1e-9; ++i)
        values << from + i * step;
    return values;
}

// from..to in step, without the multiples of skipEvery
QList<double> stepsWithout(double from, double to, double step, double skipEvery)
{
    QList<double> values;
    for (double v : steps(from, to, step)) {
        // fmod keeps the sign of its first argument, hence fabs for negative ranges. A multiple
        // can leave a remainder near zero or just under skipEvery, as 0.6 does with 0.2, so both
        // ends are tested.
        const double r = std::fmod(std::fabs(v), skipEvery);
        if (r > 1e-9 && skipEvery - r > 1e-9)
            values << v;
    }
    return values;
}

// The size is checked first so that the indexing below stays in range. The tolerance is relative,
// 7e-6 at 7000, but never under 1e-9, so an expected 0 can be matched. A failure returns from this
// helper only; the calling test goes on.
void compareTicks(const QList<double> &actual, const QList<double> &expected, const char *what)
{
    QVERIFY2(actual.size() == expected.size(),
        qPrintable(QStringLiteral("%1: %2 ticks, expected %3")
                       .arg(what)
                       .arg(actual.size())
                       .arg(expected.size())));
    for (int i = 0; i < actual.size(); ++i)
        QVERIFY2(qAbs(actual[i] - expected[i]) < 1e-9 * qMax(1.0, qAbs(expected[i])),
            qPrintable(QStringLiteral("%1[%2]: %3, expected %4")
                           .arg(what)
                           .arg(i)
                           .arg(actual[i])
                           .arg(expected[i])));
}

} // namespace

class TstLinearScaleEngine : public QObject
{
    Q_OBJECT

private slots:
    // The raw step size / steps is rounded up to the next 1, 2 or 5 x 10^n: 7000 / 8 = 875 gives
    // 1000, 220 / 8 = 27.5 gives 50. The step count is therefore an upper limit, and a raw step
    // that is already round stays as it is.
    void divideInterval_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("step");
        QTest::newRow("7000/8") << 7000.0 << 8 << 1000.0;
        QTest::newRow("220/8") << 220.0 << 8 << 50.0;
        QTest::newRow("100/8") << 100.0 << 8 << 20.0;
        QTest::newRow("1/8") << 1.0 << 8 << 0.2;
        QTest::newRow("55/8") << 55.0 << 8 << 10.0;
        QTest::newRow("8/8 stays 1") << 8.0 << 8 << 1.0;
        QTest::newRow("1000/8") << 1000.0 << 8 << 200.0;
        // Zero is the answer when there is nothing to divide, whether steps or size is missing.
        QTest::newRow("no steps") << 100.0 << 0 << 0.0;
        QTest::newRow("empty") << 0.0 << 8 << 0.0;
    }
    void divideInterval()
    {
        QFETCH(double, size);
        QFETCH(int, steps);
        QFETCH(double, step);
        QVERIFY(qAbs(LinearScaleEngine().divideInterval(size, steps) - step) < 1e-12);
    }

    void roundGaugeStartRange()
    {
        // The minor step comes from the major one: 1000 / 8 = 125 rounds up to 200, which makes
        // five parts.
        const ScaleDiv div = LinearScaleEngine().divideScale(0, 7000, 8, 8);
        QCOMPARE(div.lowerBound(), 0.0);
        QCOMPARE(div.upperBound(), 7000.0);
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 7000, 1000), "major");
        QVERIFY(div.ticks(ScaleDiv::MediumTick).isEmpty()); // four minors per step: no middle one
        compareTicks(div.ticks(ScaleDiv::MinorTick), stepsWithout(200, 6800, 200, 1000), "minor");
    }

    void rangeEndingBetweenSteps()
    {
        // 0..220: majors stop at 200, minors run on up to the end of the range.
        const ScaleDiv div = LinearScaleEngine().divideScale(0, 220, 8, 8);
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 200, 50), "major");
        // 210 and 220 lie past the last major at 200, and the end of the range itself carries a
        // minor tick.
        compareTicks(div.ticks(ScaleDiv::MinorTick), stepsWithout(10, 220, 10, 50), "minor");
        QVERIFY(div.ticks(ScaleDiv::MediumTick).isEmpty());
    }

    void negativeRange()
    {
        const ScaleDiv div = LinearScaleEngine().divideScale(-55, 0, 8, 8);
        // -55 is no multiple of 10, so the majors start at -50, while the minors already start at
        // -54.
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(-50, 0, 10), "major");
        compareTicks(div.ticks(ScaleDiv::MinorTick), stepsWithout(-54, -2, 2, 10), "minor");
        // The top major is exactly 0, not a rounding residue.
        QCOMPARE(div.ticks(ScaleDiv::MajorTick).last(), 0.0);
    }

    void mediumTicksHalveTheStep()
    {
        // Step 20 with minors every 5: 5 minor, 10 medium, 15 minor.
        const ScaleDiv div = LinearScaleEngine().divideScale(0, 100, 8, 8);
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 100, 20), "major");
        compareTicks(div.ticks(ScaleDiv::MediumTick), stepsWithout(10, 90, 10, 20), "medium");
        // Skipping the multiples of 10 removes majors and mediums alike, since a position carries
        // one tick type only.
        compareTicks(div.ticks(ScaleDiv::MinorTick), stepsWithout(5, 95, 5, 10), "minor");
    }

    void unitRangeAfterFirstZero()
    {
        const ScaleDiv div = LinearScaleEngine().divideScale(0, 1, 8, 8);
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 1, 0.2), "major");
        // The minor step is 0.2 / 8 = 0.025 rounded up to 0.05, so each of the five steps has four
        // parts: one medium and two minor ticks.
        QCOMPARE(div.ticks(ScaleDiv::MediumTick).size(), 5);
        QCOMPARE(div.ticks(ScaleDiv::MinorTick).size(), 10);
    }

    void reversedRangeIsDividedInOrder()
    {
        // Swapped bounds must give an equal division, not a negative step or an empty result.
        QCOMPARE(LinearScaleEngine().divideScale(220, 0, 8, 8),
            LinearScaleEngine().divideScale(0, 220, 8, 8));
    }

    void fixedStepAndNoMinors()
    {
        // A given step is used as it is, though 2500 isn't a 1, 2 or 5 step and 7000 / 8 would
        // give 1000. The next major, 7500, is out of range. Zero minor steps means no minor ticks.
        const ScaleDiv div = LinearScaleEngine().divideScale(0, 7000, 8, 0, 2500);
        compareTicks(div.ticks(ScaleDiv::MajorTick), steps(0, 5000, 2500), "major");
        QVERIFY(div.ticks(ScaleDiv::MinorTick).isEmpty());
    }

    // Bounds aligned outwards to whole steps span more than the largest double here.
    void rangeNearTheLargestDouble()
    {
        // The width 1.7e308 still fits a double and gives a step of 5e307. Aligned outwards, the
        // bounds would be -1e308 and 1e308, and their distance of 2e308 overflows to infinity, so
        // a tick count can't be taken from it.
        const ScaleDiv div = LinearScaleEngine().divideScale(-8e307, 9e307, 8, 8);
        compareTicks(div.ticks(ScaleDiv::MajorTick), {-5e307, 0.0, 5e307}, "major");
        QVERIFY(!div.ticks(ScaleDiv::MinorTick).isEmpty());
    }

    void stepTooSmallForTheRangeGivesAtMostTenThousandMajors()
    {
        const ScaleDiv div = LinearScaleEngine().divideScale(0, 1e300, 8, 0, 1.0);
        // A tick for every step would need 1e300 entries, so the count is capped. The tick at 9998
        // shows that those kept still follow the step from the lower bound rather than being
        // spread over the range.
        QCOMPARE(div.ticks(ScaleDiv::MajorTick).size(), 10000);
        QCOMPARE(div.ticks(ScaleDiv::MajorTick).at(9998), 9998.0);
    }

    void emptyOrBrokenRangesGiveNoTicks_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("no width") << 5.0 << 5.0;
        // Ordered comparisons with NaN are false, so a test for an empty range alone doesn't catch
        // it.
        QTest::newRow("nan") << 0.0 << qQNaN();
        QTest::newRow("infinite") << 0.0 << qInf();
    }
    void emptyOrBrokenRangesGiveNoTicks()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        const ScaleDiv div = LinearScaleEngine().divideScale(from, to, 8, 8);
        for (int type = 0; type < ScaleDiv::TickTypeCount; ++type)
            QVERIFY(div.ticks(type).isEmpty());
    }
};

// Only arithmetic is tested, so no application object is created.
QTEST_APPLESS_MAIN(TstLinearScaleEngine)
#include "tst_linearscaleengine.moc"
