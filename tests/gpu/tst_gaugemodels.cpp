// What the round gauge and the gauge grid show, fed with jobs as the result stream delivers them:
// which result the round gauge follows, how the grid keys and labels its gauges, that a new job
// leaves the other gauges alone, where the needles start, and the frame-rate readout.

#include "gpu/frameratemeter.h"
#include "gpu/gaugearithmetic.h"
#include "gpu/multigaugemodel.h"
#include "gpu/roundgaugemodel.h"
#include "jobresults.h"

#include <QtMath>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

CJobResult result(const char *name, int format, double value, const char *unit = "")
{
    return morvatest::numericResult(name, format, value, unit);
}

CJob job(const char *ecu, const char *jobName, std::initializer_list<CJobResult> results)
{
    CJob j(ecu, jobName);
    for (const CJobResult &r : results)
        j.addResult(r);
    return j;
}

double degrees(double radians)
{
    return qRadiansToDegrees(radians);
}

} // namespace

class TstGaugeModels : public QObject
{
    Q_OBJECT

private slots:
    void roundGaugeBeforeAnyValue()
    {
        RoundGaugeModel model;
        QCOMPARE(model.definition().minimum, 0.0);
        QCOMPARE(model.definition().maximum, 7000.0);
        QCOMPARE(model.definition().unit, QStringLiteral("min x 1000"));
        QVERIFY(model.valueText().isEmpty());
        QCOMPARE(model.scaleDiv().ticks(ScaleDiv::MajorTick).size(), 8);
        QCOMPARE(degrees(model.needleAngle()), 225.0); // at the minimum, not pointing right
        QVERIFY(!model.isResultChosen());
        model.setValue(1234.4);
        QCOMPARE(model.valueText(), QStringLiteral("1234")); // no decimals until a result is chosen
    }

    void roundGaugeChoosesTheFirstNumericWertResult()
    {
        RoundGaugeModel model;
        const CJob first = job("DME", "STATUS_LESEN",
            {result("STAT_DREHZAHL_WERT", CJobResult::FormatWord, 80),
                result("STAT_GESCHWINDIGKEIT_EINH", CJobResult::FormatReal, 1),
                result("STAT_GESCHWINDIGKEIT_WERT", CJobResult::FormatReal, 200, "km/h")});
        QVERIFY(model.takeJob(first));
        QVERIFY(model.isResultChosen());
        QCOMPARE(model.definition().label, QStringLiteral("STAT_GESCHWINDIGKEIT"));
        QCOMPARE(model.definition().unit, QStringLiteral("km/h"));
        // The unit gives the dial: a road speed's 0..300 km/h, whole numbers. The choosing job is
        // also the first value.
        QCOMPARE(model.definition().minimum, 0.0);
        QCOMPARE(model.definition().maximum, 300.0);
        QCOMPARE(model.valueText(), QStringLiteral("200"));
        QVERIFY(qAbs(degrees(model.needleAngle()) - (225.0 - 270.0 * 200.0 / 300.0)) < 1e-9);

        // From now on the job name and the result name (any case) pick the value.
        const ScaleDiv before = model.scaleDiv();
        QVERIFY(model.takeJob(job("DME", "status_lesen",
            {result("stat_geschwindigkeit_wert", CJobResult::FormatReal, 100)})));
        QCOMPARE(model.value(), 100.0);
        QCOMPARE(model.scaleDiv(), before); // inside the range: nothing rebuilt
        QVERIFY(model.takeJob(job("DME", "STATUS_LESEN",
            {result("STAT_GESCHWINDIGKEIT_WERT", CJobResult::FormatReal, 250)})));
        QCOMPARE(model.definition().maximum, 300.0);
        QCOMPARE(model.scaleDiv(), before); // the dial does not re-range while watched
        // Beyond the unit's range the dial grows to take the value in; the needle stays on it.
        QVERIFY(model.takeJob(job("DME", "STATUS_LESEN",
            {result("STAT_GESCHWINDIGKEIT_WERT", CJobResult::FormatReal, 320)})));
        QCOMPARE(model.definition().maximum, 320.0);
        QVERIFY(model.scaleDiv() != before);
        QVERIFY(qAbs(degrees(model.needleAngle()) - (-45.0)) < 1e-9);

        // Another job, or the result missing: unchanged.
        QVERIFY(!model.takeJob(
            job("DME", "OTHER", {result("STAT_GESCHWINDIGKEIT_WERT", CJobResult::FormatReal, 5)})));
        QVERIFY(!model.takeJob(
            job("DME", "STATUS_LESEN", {result("STAT_X_WERT", CJobResult::FormatReal, 5)})));
        QCOMPARE(model.value(), 320.0);
    }

    void roundGaugeWithoutMatchingResultStaysUnchosen()
    {
        RoundGaugeModel model;
        QVERIFY(
            !model.takeJob(job("DME", "J", {result("STAT_X_WERT", CJobResult::FormatDword, 5)})));
        QVERIFY(!model.isResultChosen());
        QCOMPARE(model.definition().maximum, 7000.0);
    }

    void gridKeysByJobNameAndResultName()
    {
        MultiGaugeModel model;
        model.takeValues(job("DME", "A",
            {result("STAT_LADELUFTTEMPERATUR_WERT", CJobResult::FormatReal, 40, "°C"),
                result("STAT_WORD_WERT", CJobResult::FormatWord, 3)}));
        model.takeValues(
            job("DME", "B", {result("STAT_LADELUFTTEMPERATUR_WERT", CJobResult::FormatReal, 50)}));
        // The same job name on another ECU shares the gauge.
        model.takeValues(
            job("EGS", "A", {result("STAT_LADELUFTTEMPERATUR_WERT", CJobResult::FormatReal, 60)}));
        QCOMPARE(model.count(), 2);
        const GaugeState *a
            = model.gaugeAt(model.indexOf(QStringLiteral("A.STAT_LADELUFTTEMPERATUR_WERT")));
        QVERIFY(a);
        QCOMPARE(a->definition.label, QStringLiteral("LADELUFTTEMPERATUR"));
        QCOMPARE(a->definition.unit, QStringLiteral("°C"));
        QCOMPARE(a->definition.unitColor, QColor(255, 90, 90));
        QCOMPARE(a->value, 60.0);
        // A temperature's dial from its unit: -40..160 °C, one decimal.
        QCOMPARE(a->definition.minimum, -40.0);
        QCOMPARE(a->definition.maximum, 160.0);
        QCOMPARE(a->definition.decimals, 1);
        // A result without a unit grows its range from the first value (0..55), one decimal for
        // a reading of two digits.
        const GaugeState *b
            = model.gaugeAt(model.indexOf(QStringLiteral("B.STAT_LADELUFTTEMPERATUR_WERT")));
        QVERIFY(b);
        QVERIFY(qAbs(b->definition.maximum - 55.0) < 1e-9);
        QCOMPARE(b->definition.decimals, 1);
        QCOMPARE(model.indexOf(QStringLiteral("B.STAT_LADELUFTTEMPERATUR_WERT")), 1);
        QVERIFY(!model.gaugeAt(2));
        QVERIFY(!model.gaugeAt(-1));
    }

    // The grid's window draws a frame only when the values say something new.
    void gridSaysWhenWhatItShowsChanged()
    {
        MultiGaugeModel model;
        const auto reading = [](double v) {
            return job("DME", "A",
                {result("STAT_X_WERT", CJobResult::FormatReal, v, "°C"),
                    result("STAT_TEXT", CJobResult::FormatText, 0)});
        };
        QVERIFY(model.takeValues(reading(40))); // a new gauge
        QVERIFY(!model.takeValues(reading(40)));
        QVERIFY(model.takeValues(reading(41)));
        QVERIFY(!model.takeValues(reading(41)));
        // A value beyond the dial widens it.
        QVERIFY(model.takeValues(reading(500)));
        QCOMPARE(model.gaugeAt(0)->definition.maximum, 500.0);
        // Nothing that takes part, or a value that is no number: nothing changed.
        QVERIFY(
            !model.takeValues(job("DME", "A", {result("STAT_TEXT", CJobResult::FormatText, 0)})));
        QVERIFY(!model.takeValues(
            job("DME", "A", {result("STAT_X_WERT", CJobResult::FormatReal, qQNaN(), "°C")})));
        QCOMPARE(model.gaugeAt(0)->value, 500.0);
    }

    void newGaugeShowsItsMinimumWithTheNeedleThere()
    {
        MultiGaugeModel model;
        QVERIFY(model.addGaugesFor(
            job("DME", "A", {result("STAT_X_WERT", CJobResult::FormatInteger, 7)})));
        const GaugeState *g = model.gaugeAt(0);
        QCOMPARE(g->value, 0.0);
        QCOMPARE(g->definition.formatValue(g->value), QStringLiteral("0.00"));
        QCOMPARE(degrees(g->needleAngle), 225.0);
        QVERIFY(!model.addGaugesFor(
            job("DME", "A", {result("STAT_X_WERT", CJobResult::FormatInteger, 7)})));
    }

    void newJobLeavesTheOtherGaugesAlone()
    {
        MultiGaugeModel model;
        model.takeValues(job("DME", "A", {result("STAT_X_WERT", CJobResult::FormatLong, 300)}));
        const double angle = model.gaugeAt(0)->needleAngle;
        model.addGaugesFor(job("DME", "B", {result("STAT_Y_WERT", CJobResult::FormatReal, 1)}));
        model.addGaugesFor(job("DME", "A",
            {result("STAT_X_WERT", CJobResult::FormatLong, 1),
                result("STAT_Z_WERT", CJobResult::FormatLong, 1)}));
        QCOMPARE(model.count(), 3);
        QCOMPARE(model.gaugeAt(0)->value, 300.0);
        QCOMPARE(model.gaugeAt(0)->needleAngle, angle);
    }

    void scaleAppliesToTheShownValue()
    {
        MultiGaugeModel model;
        GaugeDef def;
        def.minimum = 0;
        def.maximum = 100;
        def.scale = 0.5;
        const int index = model.addGauge(def);
        model.setGaugeValue(index, 100);
        QCOMPARE(model.gaugeAt(index)->value, 50.0);
        QCOMPARE(degrees(model.gaugeAt(index)->needleAngle), 90.0);
        model.setGaugeValue(7, 1); // out of range: nothing
    }

    // Values as a result stream may carry them, fed to both gauges: what is shown and where the
    // needle points after the last. A value that is not finite is skipped; a huge one is shown
    // on a range clamped to the largest double.
    void extremeValues_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("shown");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("needle"); // degrees
        const double largest = std::numeric_limits<double>::max();
        QTest::newRow("not a number after a value") << QList<double>{200, qQNaN()} << 200.0 << 0.0
                                                    << 220.0 << 225.0 - 270.0 * 200.0 / 220.0;
        QTest::newRow("not a number first")
            << QList<double>{qQNaN(), 50} << 50.0 << 0.0 << 55.0 << 225.0 - 270.0 * 50.0 / 55.0;
        QTest::newRow("infinite") << QList<double>{200, qInf(), -qInf()} << 200.0 << 0.0 << 220.0
                                  << 225.0 - 270.0 * 200.0 / 220.0;
        QTest::newRow("huge first") << QList<double>{1.7e308} << 1.7e308 << 0.0 << largest
                                    << 225.0 - 270.0 * (1.7e308 / largest);
        QTest::newRow("huge both ways")
            << QList<double>{1.7e308, -1.7e308} << -1.7e308 << -1.7e308 << largest << 225.0;
    }
    void extremeValues()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, shown);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, needle);
        RoundGaugeModel round;
        MultiGaugeModel grid;
        for (double v : values) {
            const CJob j = job("DME", "J", {result("STAT_X_WERT", CJobResult::FormatReal, v)});
            round.takeJob(j);
            grid.takeValues(j);
        }
        const GaugeState *cell = grid.gaugeAt(0);
        QVERIFY(cell);
        QCOMPARE(round.value(), shown);
        QCOMPARE(cell->value, shown);
        QCOMPARE(round.definition().minimum, minimum);
        QCOMPARE(round.definition().maximum, maximum);
        QCOMPARE(cell->definition.minimum, minimum);
        QCOMPARE(cell->definition.maximum, maximum);
        for (double angle : {round.needleAngle(), cell->needleAngle}) {
            QVERIFY2(std::isfinite(angle), qPrintable(QString::number(angle)));
            QVERIFY2(
                qAbs(degrees(angle) - needle) < 1e-9, qPrintable(QString::number(degrees(angle))));
        }
    }

    void setValueSkipsValuesThatAreNotFinite()
    {
        RoundGaugeModel round;
        round.setValue(3500);
        round.setValue(qQNaN());
        QCOMPARE(round.value(), 3500.0);
        QCOMPARE(round.valueText(), QStringLiteral("3500"));
        QCOMPARE(degrees(round.needleAngle()), 90.0);

        MultiGaugeModel grid;
        GaugeDef def;
        def.maximum = 100;
        grid.addGauge(def);
        grid.setGaugeValue(0, 50);
        grid.setGaugeValue(0, qInf());
        QCOMPARE(grid.gaugeAt(0)->value, 50.0);
        QCOMPARE(degrees(grid.gaugeAt(0)->needleAngle), 90.0);
    }

    void frameRateCountsUnfilledSlotsAsZero()
    {
        FrameRateMeter meter;
        meter.frame(1000);
        QCOMPARE(meter.framesPerSecond(), 0.0f);
        meter.frame(1010);
        QCOMPARE(meter.frameTimeMs(), 10.0f);
        QCOMPARE(meter.framesPerSecond(), 1000.0f / (10.0f / 60.0f));
        qint64 t = 1010;
        for (int i = 0; i < 59; ++i)
            meter.frame(t += 10);
        QVERIFY(qAbs(meter.framesPerSecond() - 100.0f) < 1e-3f);
    }
};

QTEST_APPLESS_MAIN(TstGaugeModels)
#include "tst_gaugemodels.moc"
