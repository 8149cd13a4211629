// The bars of the bar graph fed with jobs: which results get a bar, the ranges by unit and how
// they follow the values, that a new job keeps the other bars, the value text, and the mode cycle
// with its fading overlay on a driven clock.

#include "gpu/bargraphmodel.h"
#include "gpu/barmodecycle.h"

#include <QtTest>

namespace {

CJobResult result(const char *name, int format, double value, const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.unit = unit;
    r.intValue = int16_t(value);
    r.longValue = int32_t(value);
    r.wordValue = uint16_t(value);
    r.realValue = value;
    r.text = QString::number(value);
    return r;
}

CJob job(const char *jobName, std::initializer_list<CJobResult> results)
{
    CJob j("DME", jobName);
    for (const CJobResult &r : results)
        j.addResult(r);
    return j;
}

QPair<float, float> range(const BarData *bar)
{
    return {bar->rangeMinimum, bar->rangeMaximum};
}

} // namespace

class TstBarGraphModel : public QObject
{
    Q_OBJECT

private slots:
    void numericResultsGetBars()
    {
        BarGraphModel model;
        QVERIFY(model.takeJob(job("A",
            {result("INT", CJobResult::FormatInteger, 5),
                result("LONG", CJobResult::FormatLong, 70000),
                result("REAL", CJobResult::FormatReal, 1.5),
                result("WORD", CJobResult::FormatWord, 5),
                result("TEXT", CJobResult::FormatText, 5)})));
        QCOMPARE(model.order(), (QStringList{"INT", "LONG", "REAL"}));
        QCOMPARE(model.bar(QStringLiteral("LONG"))->value,
            70000.0f); // long results like the other integers
        QVERIFY(!model.takeJob(job("B", {result("WORD", CJobResult::FormatWord, 5)})));
    }

    // What a job delivers as text gets no bar, however its text reads: hex bytes, a hex code, a
    // text of digits, a result of no known format.
    void textResultsGetNoBar_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("hex code") << int(CJobResult::FormatText) << "0x1A";
        QTest::newRow("hex bytes") << int(CJobResult::FormatBinary) << "1A2B";
        QTest::newRow("hex bytes of digits") << int(CJobResult::FormatBinary) << "1234";
        QTest::newRow("text of digits") << int(CJobResult::FormatText) << "12";
        QTest::newRow("no known format") << -1 << "0x1A";
    }

    void textResultsGetNoBar()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        CJobResult hex = result("ID", format, 26);
        hex.text = text;
        BarGraphModel model;
        QVERIFY(!model.takeJob(job("A", {hex})));
        QCOMPARE(model.count(), 0);
        // Beside a number, only the number is drawn.
        QVERIFY(model.takeJob(job("A", {hex, result("REAL", CJobResult::FormatReal, 1.5)})));
        QCOMPARE(model.order(), QStringList{"REAL"});
    }

    void defaultRanges_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<float>("first");
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("maximum");
        QTest::newRow("%") << "%" << 50.0f << 0.0f << 100.0f;
        QTest::newRow("mg/stk") << "mg/stk" << 50.0f << -700.0f << 700.0f;
        QTest::newRow("-") << "-" << 1.0f << 0.0f << 5.0f;
        QTest::newRow("rpm") << "rpm" << 800.0f << 0.0f << 8000.0f;
        QTest::newRow("RPM") << "RPM" << 800.0f << 0.0f << 8000.0f;
        QTest::newRow("U/min") << "U/min" << 800.0f << 0.0f << 8000.0f;
        QTest::newRow("°C") << "°C" << 80.0f << 0.0f << 120.0f;
        QTest::newRow("Grad °C") << "Grad °C" << 80.0f << 0.0f << 120.0f;
        QTest::newRow("C") << "C" << 80.0f << 0.0f << 120.0f;
        QTest::newRow("mbar") << "mbar" << 1000.0f << -1000.0f << 3000.0f;
        QTest::newRow("bar") << "bar" << 1.0f << 0.0f << 3.0f;
        QTest::newRow("V") << "V" << 14.0f << 0.0f << 16.0f;
        QTest::newRow("kPa 250") << "kPa" << 250.0f << 0.0f << 300.0f;
        QTest::newRow("kPa -20") << "kPa" << -20.0f << -20.0f << 100.0f;
        QTest::newRow("case counts") << "v" << 14.0f << 0.0f << 100.0f;
    }
    void defaultRanges()
    {
        QFETCH(QString, unit);
        QFETCH(float, first);
        QFETCH(float, minimum);
        QFETCH(float, maximum);
        const QPair<float, float> r = BarGraphModel::defaultRangeForUnit(unit, first);
        QCOMPARE(r.first, minimum);
        QCOMPARE(r.second, maximum);
    }

    void percentKeepsItsRange()
    {
        BarGraphModel model;
        model.takeJob(job("A", {result("LAST", CJobResult::FormatReal, 20, "%")}));
        model.takeJob(job("A", {result("LAST", CJobResult::FormatReal, 130, "%")}));
        const BarData *bar = model.bar(QStringLiteral("LAST"));
        QCOMPARE(range(bar), qMakePair(0.0f, 100.0f));
        QCOMPARE(BarGraphModel::fraction(*bar, bar->value), 1.0f); // fills the whole track
        QCOMPARE(BarGraphModel::formatValue(bar->value), QStringLiteral("130"));
    }

    void rangeFollowsTheValues()
    {
        BarGraphModel model;
        model.takeJob(job("A", {result("N", CJobResult::FormatInteger, 800, "rpm")}));
        QCOMPARE(range(model.bar(QStringLiteral("N"))), qMakePair(0.0f, 8000.0f));
        model.takeJob(job("A", {result("N", CJobResult::FormatInteger, 820, "rpm")}));
        const BarData *bar = model.bar(QStringLiteral("N"));
        QCOMPARE(range(bar), qMakePair(798.0f, 822.0f));
        QCOMPARE(bar->observedMinimum, 800.0f);
        QCOMPARE(bar->observedMaximum, 820.0f);
        QCOMPARE(bar->sum, 1620.0f);
        QCOMPARE(bar->count, 2);
    }

    void constantValueStillDrawsItsBar()
    {
        BarGraphModel model;
        model.takeJob(job("A", {result("U", CJobResult::FormatInteger, 12, "V")}));
        model.takeJob(job("A", {result("U", CJobResult::FormatInteger, 12, "V")}));
        const BarData *bar = model.bar(QStringLiteral("U"));
        QCOMPARE(range(bar), qMakePair(11.0f, 13.0f));
        QCOMPARE(BarGraphModel::fraction(*bar, bar->value), 0.5f);
    }

    void twoJobsFeedOneBarAndNewJobsKeepTheOthers()
    {
        BarGraphModel model;
        model.takeJob(job(
            "A", {result("X", CJobResult::FormatReal, 1), result("Y", CJobResult::FormatReal, 2)}));
        model.takeJob(job(
            "B", {result("X", CJobResult::FormatReal, 3), result("Z", CJobResult::FormatReal, 4)}));
        QCOMPARE(model.order(), (QStringList{"X", "Y", "Z"}));
        QCOMPARE(model.bar(QStringLiteral("X"))->value, 3.0f);
        QCOMPARE(model.bar(QStringLiteral("X"))->count, 2);
        QCOMPARE(model.bar(QStringLiteral("Y"))->value, 2.0f);
        QVERIFY(!model.bar(QStringLiteral("x"))); // names compare exactly
    }

    void coloursFollowTheGoldenAngle()
    {
        BarGraphModel model;
        model.takeJob(job(
            "A", {result("X", CJobResult::FormatReal, 1), result("Y", CJobResult::FormatReal, 2)}));
        QCOMPARE(model.bar(QStringLiteral("X"))->colour.hsvHueF(), 0.0f);
        QVERIFY(qAbs(model.bar(QStringLiteral("Y"))->colour.hsvHueF() - 0.618034f) < 1e-3f);
    }

    void valueText_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("hundreds") << 130.0f << "130";
        QTest::newRow("tens") << 12.34f << "12.3";
        QTest::newRow("small") << 1.234f << "1.23";
        QTest::newRow("negative tens") << -12.34f << "-12.3";
    }
    void valueText()
    {
        QFETCH(float, value);
        QFETCH(QString, text);
        QCOMPARE(BarGraphModel::formatValue(value), text);
    }

    void modeCycleAndOverlay()
    {
        BarModeCycle cycle(2);
        QCOMPARE(cycle.current(), 0);
        QCOMPARE(cycle.overlayAlpha(5000), 0.0); // no switch yet
        QVERIFY(cycle.next(10000));
        QCOMPARE(cycle.current(), 1);
        QCOMPARE(cycle.overlayAlpha(10000), 1.0);
        QCOMPARE(cycle.overlayAlpha(11000), 0.5);
        QCOMPARE(cycle.overlayAlpha(12000), 0.0);
        QCOMPARE(cycle.overlayAlpha(12001), 0.0);
        QVERIFY(cycle.next(20000));
        QCOMPARE(cycle.current(), 0);
        QCOMPARE(cycle.overlayAlpha(20500), 0.75); // each switch shows the box again
        BarModeCycle none(0);
        QVERIFY(!none.next(1000));
        QCOMPARE(none.current(), 0);
    }
};

QTEST_APPLESS_MAIN(TstBarGraphModel)
#include "tst_bargraphmodel.moc"
