// The plot data object: which results become samples of which curve, the time origin, the curve
// colours, the peak scaling of several curves and the history limit.

#include "plots/plotwidgetdata.h"
#include "plots/customqwtcurve.h"
#include "core/jobmetatypes.h"
#include "plotfixtures.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

// Time zero for every data object made here: sample x values are job time minus this, in
// milliseconds.
constexpr qint64 Start = 1700000000000;

// Calls the slot directly and needs no event loop, so the curves can be checked as soon as this
// returns. Results are handled in the order the job lists them, which also decides the order of
// new curves' colours.
void feed(PlotWidgetData &data, const CJob &job)
{
    for (const CJobResult &r : job.results)
        data.onJobResultUpdated(r, job, 0);
}

// Null when no such curve exists, which the tests use to ask whether a result was plotted at all.
CustomQwtCurve *curve(const PlotWidgetData &data, const char *job, const char *result)
{
    return data.curves().value(plottest::key(job, result), nullptr);
}

} // namespace

class TestPlotWidgetData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init()
    {
        // The settings folder must be in place first, because a data object takes its history
        // limit from the settings when it is made. cleanup() goes the other way round and destroys
        // the data object before the folder.
        m_settings.reset(new plottest::SettingsFolder);
        m_data.reset(new PlotWidgetData);
        m_data->setStartTime(Start);
    }
    void cleanup()
    {
        m_data.reset();
        m_settings.reset();
    }

    void firstValueMakesARedCurve()
    {
        QSignalSpy added(m_data.get(), &PlotWidgetData::curveAdded);
        feed(*m_data, plottest::job("J", Start + 1500, {{"RPM", QStringLiteral("812.5")}}));
        QCOMPARE(added.count(), 1);
        CustomQwtCurve *c = curve(*m_data, "J", "RPM");
        QVERIFY(c);
        QCOMPARE(added.at(0).at(0).value<CustomQwtCurve *>(), c);
        QCOMPARE(c->color(), QColor(Qt::red));
        // One reading gives two samples: every curve begins with a start sample at (0, 0), and the
        // reading follows it. Sizes and indexes in the other tests include this extra sample.
        QCOMPARE(c->data()->size(), 2);
        QCOMPARE(c->sample(0), QPointF(0, 0));
        QCOMPARE(c->sample(1), QPointF(1500, 812.5));
        QCOMPARE(m_data->lastElapsed(), 1500);
        QCOMPARE(m_data->lastElapsedF(), 1500.0);
    }

    void outageBreaksEveryCurveOnce()
    {
        feed(*m_data,
            plottest::job(
                "J", Start + 100, {{"A", QStringLiteral("1")}, {"B", QStringLiteral("2")}}));
        // The gap is stored as a sample whose y is NaN, which breaks the line. A curve that
        // already ends in a gap gets no second one, so each holds three samples: start, reading
        // and gap at 200.
        m_data->breakCurves(Start + 200);
        m_data->breakCurves(Start + 300); // still the same outage
        for (const char *name : {"A", "B"}) {
            const CustomQwtCurveData *data = curve(*m_data, "J", name)->data();
            QCOMPARE(data->size(), 3);
            QCOMPARE(data->x(2), 200.0);
            QVERIFY(std::isnan(data->y(2)));
        }
        // A gap is no value: the extremes stay those of the samples.
        QCOMPARE(curve(*m_data, "J", "B")->data()->maxY(), 2.0);
        // The minimum is 0 because of the start sample; B's only reading is 2.
        QCOMPARE(curve(*m_data, "J", "B")->data()->minY(), 0.0);
        // The next sample starts a new line after the gap.
        feed(*m_data, plottest::job("J", Start + 900, {{"A", QStringLiteral("5")}}));
        QCOMPARE(curve(*m_data, "J", "A")->sample(3), QPointF(900, 5));
        m_data->breakCurves(Start + 1000);
        // A new reading ends the outage, so the next break counts again. A now holds start, 1,
        // gap, 5 and gap.
        QCOMPARE(curve(*m_data, "J", "A")->data()->size(), 5);
    }

    void jobAtTheStartTimeIsAccepted()
    {
        feed(*m_data, plottest::job("J", Start, {{"R", QStringLiteral("1")}}));
        QVERIFY(curve(*m_data, "J", "R"));
        // The start time itself is allowed and gives x = 0. The reading is sample 1, next to the
        // start sample at the same x.
        QCOMPARE(curve(*m_data, "J", "R")->sample(1), QPointF(0, 1));
    }

    void jobBeforeTheStartTimeIsDropped()
    {
        feed(*m_data, plottest::job("J", Start + 100, {{"R", QStringLiteral("1")}}));
        // One millisecond too early is enough: the job adds no sample and does not move the last
        // time back either.
        feed(*m_data, plottest::job("J", Start - 1, {{"R", QStringLiteral("2")}}));
        QCOMPARE(curve(*m_data, "J", "R")->data()->size(), 2);
        QCOMPARE(m_data->lastElapsed(), 100);
    }

    void unselectedResultsStillMoveTime()
    {
        // A fresh data object plots every result, as the other tests here rely on. Once that is
        // off and nothing is selected, a job still moves the time on, so a plot without curves
        // keeps up with the clock.
        m_data->setPlotAllResults(false);
        feed(*m_data, plottest::job("J", Start + 700, {{"R", QStringLiteral("1")}}));
        QVERIFY(m_data->curves().isEmpty());
        QCOMPARE(m_data->lastElapsed(), 700);

        m_data->setSelected({plottest::key("J", "B")});
        feed(*m_data,
            plottest::job(
                "J", Start + 800, {{"A", QStringLiteral("1")}, {"B", QStringLiteral("2")}}));
        QCOMPARE(m_data->curves().size(), 1);
        QVERIFY(curve(*m_data, "J", "B"));
    }

    void curvesAreKeyedByJobAndResult()
    {
        feed(*m_data, plottest::job("J1", Start + 10, {{"R", QStringLiteral("1")}}));
        feed(*m_data, plottest::job("J2", Start + 20, {{"R", QStringLiteral("2")}}));
        feed(*m_data, plottest::job("J1", Start + 30, {{"R", QStringLiteral("3")}}));
        QCOMPARE(m_data->curves().size(), 2);
        // The start sample and two readings: the third job went back to the first curve and did
        // not open a new one.
        QCOMPARE(curve(*m_data, "J1", "R")->data()->size(), 3);
        QCOMPARE(curve(*m_data, "J2", "R")->data()->size(), 2);
        QCOMPARE(curve(*m_data, "J2", "R")->color(), QColor(Qt::green));
    }

    void valueText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("y");
        QTest::newRow("decimal point") << QStringLiteral("12.5") << 12.5;
        // Text that is not a number as a whole counts as 0. The part before the comma is not used,
        // so the result is 0 and not 12.
        QTest::newRow("decimal comma") << QStringLiteral("12,5") << 0.0;
        QTest::newRow("word") << QStringLiteral("AUS") << 0.0;
        QTest::newRow("negative") << QStringLiteral("-3.25") << -3.25;
        // Nine digits, more than a float can hold, so values must be kept as double all the way.
        QTest::newRow("beyond float digits") << QStringLiteral("1234567.89") << 1234567.89;
    }

    void valueText()
    {
        QFETCH(QString, text);
        QFETCH(double, y);
        feed(*m_data, plottest::job("J", Start + 5, {{"R", text}}));
        QCOMPARE(curve(*m_data, "J", "R")->sample(1).y(), y);
    }

    void timesKeepWholeMilliseconds_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::newRow("20 000 000") << qint64(20000000);
        // This is 2^24 + 1, the first whole number a float cannot represent; it would turn into
        // 16777216 and put the sample a millisecond off.
        QTest::newRow("float would round") << qint64(16777217);
        QTest::newRow("a week") << qint64(7) * 24 * 3600 * 1000 + 1;
    }

    void timesKeepWholeMilliseconds()
    {
        QFETCH(qint64, elapsed);
        feed(*m_data, plottest::job("J", Start + elapsed, {{"R", QStringLiteral("1")}}));
        QCOMPARE(curve(*m_data, "J", "R")->sample(1).x(), double(elapsed));
        QCOMPARE(m_data->lastElapsedF(), double(elapsed));
    }

    void colours_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QColor>("colour");
        const Qt::GlobalColor named[]
            = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::darkRed,
                Qt::darkGreen, Qt::darkBlue, Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow};
        // Colour numbers count from 1, so entry i of the table belongs to count i + 1.
        for (int i = 0; i < 12; ++i)
            QTest::addRow("%d", i + 1) << i + 1 << QColor(named[i]);
    }

    void colours()
    {
        QFETCH(int, count);
        QFETCH(QColor, colour);
        QCOMPARE(PlotWidgetData::curveColor(count), colour);
    }

    void coloursBeyondTwelveAreDistinctAndVisible()
    {
        QSet<QRgb> seen;
        for (int n = 1; n <= 64; ++n) {
            const QColor c = PlotWidgetData::curveColor(n);
            QVERIFY2(c.isValid() && c.alpha() == 255, qPrintable(QString::number(n)));
            // The first twelve are fixed and include dark colours, so the brightness rule applies
            // from the thirteenth on. All 64 must still differ from one another.
            if (n > 12)
                QVERIFY2(
                    c.value() >= 200, qPrintable(QString::number(n))); // shows on the black canvas
            QVERIFY2(!seen.contains(c.rgb()), qPrintable(QString::number(n)));
            seen.insert(c.rgb());
        }
        // And a plot really gives them to its thirteenth and later curves.
        for (int i = 0; i < 14; ++i)
            feed(*m_data,
                plottest::job(QByteArray("J").append(char('a' + i)).constData(), Start + i,
                    {{"R", QStringLiteral("1")}}));
        QCOMPARE(curve(*m_data, "Jn", "R")->color(), PlotWidgetData::curveColor(14));
    }

    void peaksLineUp()
    {
        feed(*m_data,
            plottest::job(
                "J", Start + 10, {{"A", QStringLiteral("10")}, {"B", QStringLiteral("5")}}));
        QCOMPARE(m_data->curvePeak(), 10.0);
        QCOMPARE(m_data->peakPair(), plottest::key("J", "A"));
        feed(*m_data,
            plottest::job(
                "J", Start + 20, {{"A", QStringLiteral("1")}, {"B", QStringLiteral("6")}}));
        QCOMPARE(curve(*m_data, "J", "A")->data()->yFactor(), 1.0);
        // B's maximum is now 6, so its factor becomes 10 / 6. A keeps its maximum of 10 although
        // its latest value is 1: peaks cover the whole curve, not the newest sample.
        QCOMPARE(curve(*m_data, "J", "B")->data()->yFactor(), 10.0 / 6.0);
        QCOMPARE(m_data->curvePeak(), 10.0);
    }

    void newPeakUsesTheOldPeakForTheOthers()
    {
        feed(*m_data,
            plottest::job(
                "J", Start + 10, {{"A", QStringLiteral("10")}, {"B", QStringLiteral("5")}}));
        feed(*m_data,
            plottest::job(
                "J", Start + 20, {{"A", QStringLiteral("1")}, {"B", QStringLiteral("20")}}));
        // B's 20 passes the old peak of 10 and B becomes the reference with factor 1. With the new
        // peak applied to A in the same step, A's factor would be 20 / 10 = 2.
        QCOMPARE(curve(*m_data, "J", "B")->data()->yFactor(), 1.0);
        QCOMPARE(curve(*m_data, "J", "A")->data()->yFactor(), 1.0); // old peak 10 / its max 10
        QCOMPARE(m_data->curvePeak(), 20.0);
        QCOMPARE(m_data->peakPair(), plottest::key("J", "B"));
    }

    void curveWithoutPositiveValuesIsNotScaled()
    {
        // B never rises above 0: a factor of peak / 0 would be infinite.
        feed(*m_data,
            plottest::job(
                "J", Start + 10, {{"A", QStringLiteral("10")}, {"B", QStringLiteral("-4")}}));
        feed(*m_data,
            plottest::job(
                "J", Start + 20, {{"A", QStringLiteral("12")}, {"B", QStringLiteral("-5")}}));
        const double factor = curve(*m_data, "J", "B")->data()->yFactor();
        QVERIFY(std::isfinite(factor));
        // B's maximum is the 0 of its start sample, so it has no peak to line up and keeps the
        // neutral factor.
        QCOMPARE(factor, 1.0);
        QVERIFY(std::isfinite(curve(*m_data, "J", "B")->data()->sample(1).y()));
    }

    void singleCurveFollowsItsOwnMaximum()
    {
        feed(*m_data, plottest::job("J", Start + 10, {{"A", QStringLiteral("3")}}));
        feed(*m_data, plottest::job("J", Start + 20, {{"A", QStringLiteral("7")}}));
        QCOMPARE(m_data->curvePeak(), 7.0);
        QCOMPARE(curve(*m_data, "J", "A")->data()->yFactor(), 1.0);
    }

    void historyLimitComesFromTheSettings()
    {
        AppSettings::instance().setValue(SettingsKeys::GraphMaxCurveSamples, 3);
        // A new object is needed because the one from init() was made before the setting was
        // changed.
        PlotWidgetData limited;
        limited.setStartTime(Start);
        for (int i = 1; i <= 5; ++i)
            feed(limited, plottest::job("J", Start + i, {{"R", QString::number(i)}}));
        CustomQwtCurve *c = curve(limited, "J", "R");
        QCOMPARE(c->data()->size(), 3);
        // Start sample and five readings make six; with a limit of 3 the oldest three go, and the
        // first one left is the reading at 3.
        QCOMPARE(limited.droppedSamples(), 3); // the start sample and the first two
        QCOMPARE(c->sample(0), QPointF(3, 3));
    }

    void defaultHistoryLimitIsGenerous()
    {
        QCOMPARE(m_data->curveCapacity(), SettingsKeys::GraphMaxCurveSamples.defaultValue);
        QVERIFY(m_data->curveCapacity() >= 1000000);
    }

    void valueLabelListsVisibleCurvesInKeyOrder()
    {
        // B comes first in the job, yet A must come first in the text. 2.346 is rounded to 2.35,
        // not cut to 2.34.
        feed(*m_data,
            plottest::job("J", Start + 10,
                {{"STAT_B_WERT", QStringLiteral("2.346")}, {"STAT_A_WERT", QStringLiteral("1")}}));
        curve(*m_data, "J", "STAT_B_WERT")->setVisible(true);
        const QString text = m_data->valueLabelText();
        QVERIFY(text.startsWith(
            QStringLiteral("<div style=\"font-size: small; font-family: Arial\">")));
        const QColor a = curve(*m_data, "J", "STAT_A_WERT")->color();
        const QColor b = curve(*m_data, "J", "STAT_B_WERT")->color();
        QVERIFY(text.contains(QStringLiteral("<font color='%1'>A: 1.00<br>").arg(a.name())));
        QVERIFY(text.indexOf(QStringLiteral(">A: ")) < text.indexOf(QStringLiteral(">B: 2.35")));
        QVERIFY(text.contains(b.name()));
        curve(*m_data, "J", "STAT_A_WERT")->setVisible(false);
        QVERIFY(!m_data->valueLabelText().contains(QStringLiteral(">A: ")));
    }

private:
    std::unique_ptr<plottest::SettingsFolder> m_settings;
    // Declared after the settings folder, so that it is also destroyed before it when the test
    // object goes.
    std::unique_ptr<PlotWidgetData> m_data;
};

// No widget or window is made here, so a plain QCoreApplication is enough and the tests run
// without a display.
QTEST_GUILESS_MAIN(TestPlotWidgetData)
#include "tst_plotwidgetdata.moc"
