// What a dashboard's widgets show without drawing it: the zone a value falls in, the value of the
// bound result taken from finished jobs (restated in the widget's unit where the unit system can,
// else shown with the unit it came in), the time plot's history within its span, the drags on the
// grid, and the dashboard a first start makes from the jobs running.

#include "core/playedjob.h"
#include "core/unitsystem.h"
#include "gpu/dashboard/dashboardfeed.h"
#include "gpu/dashboard/dashboardgrid.h"
#include "core/unitscale.h"

#include <QtTest>

#include <cmath>

namespace {

using Zone = DashboardWidgetDef::Zone;

CJob jobWith(const char *job, const char *result, double value, const char *unit, qint64 at = 0)
{
    CJob j("DME", job);
    CJobResult r;
    r.name = result;
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.unit = unit;
    j.addResult(r);
    j.lastExecTime = at;
    return j;
}

DashboardWidgetDef boundTo(const char *job, const char *result)
{
    DashboardWidgetDef w;
    w.jobName = QString::fromLatin1(job);
    w.resultName = QString::fromLatin1(result);
    return w;
}

} // namespace

class TstDashboardFeed : public QObject
{
    Q_OBJECT

private slots:
    void zones_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("zone");
        // Warning at or below 10 and at or above 80, danger at or below 5 and at or above 95.
        QTest::newRow("inside") << 50.0 << int(Zone::Normal);
        QTest::newRow("on the high warning limit") << 80.0 << int(Zone::Warning);
        QTest::newRow("between warning and danger") << 90.0 << int(Zone::Warning);
        QTest::newRow("on the high danger limit") << 95.0 << int(Zone::Danger);
        QTest::newRow("past the range") << 500.0 << int(Zone::Danger);
        QTest::newRow("low warning") << 7.0 << int(Zone::Warning);
        QTest::newRow("low danger") << 5.0 << int(Zone::Danger);
        QTest::newRow("not a number") << std::nan("") << int(Zone::Normal);
    }
    void zones()
    {
        QFETCH(double, value);
        QFETCH(int, zone);
        DashboardWidgetDef w;
        w.warningLow = 10;
        w.warningHigh = 80;
        w.dangerLow = 5;
        w.dangerHigh = 95;
        QCOMPARE(int(w.zoneOf(value)), zone);
        const QColor expected = zone == int(Zone::Danger) ? w.dangerColour
            : zone == int(Zone::Warning)                  ? w.warningColour
                                                          : w.colour;
        QCOMPARE(w.colourFor(value), expected);
        // Without limits a lamp follows the value itself: lit while it is not 0.
        DashboardWidgetDef lamp;
        QCOMPARE(lamp.isLit(0.0), false);
        QCOMPARE(lamp.isLit(1.0), true);
        QCOMPARE(w.isLit(value), zone != int(Zone::Normal));
    }

    void valuesInTheWidgetsUnit_data()
    {
        QTest::addColumn<QString>("widgetUnit");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("resultUnit");
        QTest::addColumn<double>("shown");
        QTest::addColumn<QString>("shownUnit");
        QTest::addColumn<bool>("inWidgetUnit");
        QTest::newRow("as it comes") << "" << 90.0 << "°C" << 90.0 << "°C" << true;
        QTest::newRow("same unit, other case") << "KPA" << 120.0 << "kPa" << 120.0 << "KPA" << true;
        QTest::newRow("restated") << "°F" << 100.0 << "°C" << 212.0 << "°F" << true;
        // A unit the table cannot restate keeps its own label: a number never wears another's,
        // and limits in the widget's unit do not judge it.
        QTest::newRow("not restatable") << "°F" << 3.0 << "bar" << 3.0 << "bar" << false;
    }
    void valuesInTheWidgetsUnit()
    {
        QFETCH(QString, widgetUnit);
        QFETCH(double, value);
        QFETCH(QString, resultUnit);
        QFETCH(double, shown);
        QFETCH(QString, shownUnit);
        QFETCH(bool, inWidgetUnit);
        DashboardDef d;
        DashboardWidgetDef w = boundTo("STATUS_TEMP", "STAT_T_WERT");
        w.unit = widgetUnit;
        d.widgets << w << boundTo("STATUS_OTHER", "STAT_T_WERT");
        DashboardFeed feed;
        feed.setDashboard(d);
        QVERIFY(feed.takeJob(
            jobWith("status_temp", "stat_t_wert", value, resultUnit.toUtf8().constData()), 1000));
        QVERIFY(feed.reading(0).seen);
        QVERIFY(qAbs(feed.reading(0).value - shown) < 1e-9);
        QCOMPARE(feed.reading(0).unit, shownUnit);
        QCOMPARE(feed.reading(0).inWidgetUnit, inWidgetUnit);
        // The widget of another job saw nothing; the same value again changes nothing.
        QVERIFY(!feed.reading(1).seen);
        QVERIFY(!feed.takeJob(
            jobWith("STATUS_TEMP", "STAT_T_WERT", value, resultUnit.toUtf8().constData()), 1000));
    }

    void virtualNameBinds()
    {
        DashboardDef d;
        d.widgets << boundTo("Boost", "STAT_P_WERT");
        DashboardFeed feed;
        feed.setDashboard(d);
        CJob job = jobWith("STATUS_LADEDRUCK", "STAT_P_WERT", 1.4, "bar");
        job.virtualName = "Boost";
        QVERIFY(feed.takeJob(job, 0));
        QCOMPARE(feed.reading(0).value, 1.4);
        // A text result with the bound name is no value.
        CJob text("DME", "STATUS_LADEDRUCK");
        text.virtualName = "Boost";
        CJobResult r;
        r.name = "STAT_P_WERT";
        r.format = CJobResult::FormatText;
        text.addResult(r);
        QVERIFY(!feed.takeJob(text, 0));
        QCOMPARE(feed.reading(0).value, 1.4);
    }

    void plotKeepsItsSpan()
    {
        DashboardDef d;
        DashboardWidgetDef plot = boundTo("J", "R");
        plot.kind = DashboardWidgetDef::Kind::TimePlot;
        plot.plotSeconds = 2;
        d.widgets << plot;
        DashboardFeed feed;
        feed.setDashboard(d);
        for (int i = 0; i <= 50; ++i)
            feed.takeJob(jobWith("J", "R", i, "", 100000 + i * 100), 0);
        const QList<QPointF> &history = feed.reading(0).history;
        QCOMPARE(history.last(), QPointF(105000, 50));
        QCOMPARE(history.first(), QPointF(103000, 30));
        // A log played from its start again starts the plot over.
        feed.takeJob(jobWith("J", "R", 7, "", 100000), 0);
        QCOMPARE(feed.reading(0).history.size(), 1);
        // Another dashboard with the same binding keeps what was seen.
        DashboardDef again = d;
        again.name = QStringLiteral("other");
        feed.setDashboard(again);
        QCOMPARE(feed.reading(0).value, 7.0);
    }

    // The dashboard of the issue: played oil and boost, then a live engine speed. Each widget says
    // itself whether its value was played, so the oil and boost keep their mark beside the live
    // engine speed; a time plot never holds played and live values together.
    void eachWidgetSaysWhetherItsValueIsPlayed()
    {
        DashboardDef d;
        d.widgets << boundTo("STATUS_OEL", "OIL") << boundTo("STATUS_LADE", "BOOST")
                  << boundTo("STATUS_RPM", "RPM");
        DashboardWidgetDef plot = boundTo("STATUS_RPM", "RPM");
        plot.kind = DashboardWidgetDef::Kind::TimePlot;
        plot.plotSeconds = 60;
        d.widgets << plot;
        DashboardFeed feed;
        feed.setDashboard(d);
        const auto played = [](CJob job) {
            PlayedJob::mark(job, QStringLiteral("/logs/drive.csv"));
            return job;
        };
        QVERIFY(feed.takeJob(played(jobWith("STATUS_OEL", "OIL", 230.0, "°F", 1000)), 0));
        QVERIFY(feed.takeJob(played(jobWith("STATUS_LADE", "BOOST", 14.2, "psi", 1000)), 0));
        QVERIFY(feed.takeJob(played(jobWith("STATUS_RPM", "RPM", 3000, "1/min", 1000)), 0));
        QVERIFY(feed.takeJob(played(jobWith("STATUS_RPM", "RPM", 3100, "1/min", 1100)), 0));
        QCOMPARE(feed.reading(3).history.size(), 2);
        QVERIFY(feed.takeJob(jobWith("STATUS_RPM", "RPM", 812, "1/min", 900000), 0));
        QVERIFY(feed.reading(0).played);
        QVERIFY(feed.reading(1).played);
        QVERIFY(!feed.reading(2).played);
        QVERIFY(!feed.reading(3).played);
        QCOMPARE(feed.reading(3).history, (QList<QPointF>{QPointF(900000, 812)}));
        // The same value again, played: a change of mark is a change to show.
        QVERIFY(feed.takeJob(played(jobWith("STATUS_RPM", "RPM", 812, "1/min", 1200)), 0));
        QVERIFY(feed.reading(2).played);
        QCOMPARE(feed.reading(3).history, (QList<QPointF>{QPointF(1200, 812)}));
    }

    // Drags on a grid of 12 x 9 cells of 50 x 40 pixels; the widget covers cells (2, 2) to
    // (4, 4). Widgets never cover one another: with a neighbour at (6, 2) to (7, 4) a drag onto
    // it stops beside it, a drag past it snaps to the free place beyond, a resize stops growing
    // at it.
    void dragsOnTheGrid_data()
    {
        QTest::addColumn<QPointF>("pressed");
        QTest::addColumn<QPointF>("released");
        QTest::addColumn<QRect>("neighbour"); // empty: none
        QTest::addColumn<QRect>("cells");
        const QRect none;
        const QRect beside(6, 2, 2, 3);
        QTest::newRow("moved two cells right")
            << QPointF(150, 100) << QPointF(255, 100) << none << QRect(4, 2, 3, 3);
        QTest::newRow("moved past the edge")
            << QPointF(150, 100) << QPointF(-900, -900) << none << QRect(0, 0, 3, 3);
        QTest::newRow("moved less than half a cell")
            << QPointF(150, 100) << QPointF(170, 115) << none << QRect(2, 2, 3, 3);
        QTest::newRow("resized from the corner")
            << QPointF(240, 190) << QPointF(340, 270) << none << QRect(2, 2, 5, 5);
        QTest::newRow("resized below one cell")
            << QPointF(240, 190) << QPointF(0, 0) << none << QRect(2, 2, 1, 1);
        QTest::newRow("resized past the edge")
            << QPointF(240, 190) << QPointF(5000, 5000) << none << QRect(2, 2, 10, 7);
        QTest::newRow("moved into the neighbour: stops beside it")
            << QPointF(150, 100) << QPointF(300, 100) << beside << QRect(3, 2, 3, 3);
        QTest::newRow("moved past it: the free place beyond")
            << QPointF(150, 100) << QPointF(450, 100) << beside << QRect(8, 2, 3, 3);
        QTest::newRow("moved below it, free")
            << QPointF(150, 100) << QPointF(350, 260) << beside << QRect(6, 6, 3, 3);
        QTest::newRow("resized into the neighbour: stops at it")
            << QPointF(240, 190) << QPointF(440, 190) << beside << QRect(2, 2, 4, 3);
        QTest::newRow("resized across and down: grows down beside it")
            << QPointF(240, 190) << QPointF(440, 310) << beside << QRect(2, 2, 4, 6);
        QTest::newRow("resized smaller")
            << QPointF(240, 190) << QPointF(190, 150) << beside << QRect(2, 2, 2, 2);
    }
    void dragsOnTheGrid()
    {
        QFETCH(QPointF, pressed);
        QFETCH(QPointF, released);
        QFETCH(QRect, neighbour);
        QFETCH(QRect, cells);
        DashboardDef d;
        DashboardWidgetDef w;
        w.cell = QRect(2, 2, 3, 3);
        d.widgets << w;
        if (!neighbour.isEmpty()) {
            DashboardWidgetDef other;
            other.cell = neighbour;
            d.widgets << other;
        }
        const DashboardGrid grid(d, QSizeF(600, 360));
        DashboardGrid::Handle handle = DashboardGrid::Handle::None;
        QCOMPARE(grid.widgetAt(pressed, &handle), 0);
        const QRect placed = grid.dragged(0, w.cell, handle, pressed, released);
        QCOMPARE(placed, cells);
        QVERIFY(d.isFree(placed, 0));
        QCOMPARE(grid.widgetAt(QPointF(20, 20), &handle), -1);
        QCOMPARE(handle, DashboardGrid::Handle::None);
    }

    void firstDashboardFromTheJobsRunning()
    {
        CJob engine = jobWith("STATUS_MOTOR", "STAT_DREHZAHL_WERT", 850, "rpm");
        CJobResult text;
        text.name = "STAT_TEXT";
        text.format = CJobResult::FormatText;
        engine.addResult(text);
        engine.addResult(jobWith("X", "STAT_ODD_WERT", 37, "furlong").results.front());
        QList<CJob> jobs{engine};
        for (int i = 0; i < 10; ++i)
            jobs << jobWith(qPrintable(QStringLiteral("JOB_%1").arg(i)), "STAT_V", i, "°C");
        const DashboardDef d
            = DashboardDef::fromJobs(QStringLiteral("First"), jobs, UnitSystem::Choice());
        QCOMPARE(d.name, QStringLiteral("First"));
        QCOMPARE(d.widgets.size(), 9); // nine places
        QCOMPARE(d.widgets.at(0).kind, DashboardWidgetDef::Kind::RoundGauge);
        QCOMPARE(d.widgets.at(0).resultName, QStringLiteral("STAT_DREHZAHL_WERT"));
        QVERIFY(d.widgets.at(0).maximum > 850);
        // The text result got no widget; a unit without a known range takes one from its value.
        QCOMPARE(d.widgets.at(1).resultName, QStringLiteral("STAT_ODD_WERT"));
        QCOMPARE(d.widgets.at(1).maximum, 60.0);
        QCOMPARE(d.widgets.at(3).kind, DashboardWidgetDef::Kind::BarGauge);
        QCOMPARE(d.widgets.at(8).kind, DashboardWidgetDef::Kind::Readout);
        for (int i = 0; i < d.widgets.size(); ++i)
            for (int j = i + 1; j < d.widgets.size(); ++j)
                QVERIFY(!d.widgets.at(i).cell.intersects(d.widgets.at(j).cell));
        QVERIFY(DashboardDef::fromJobs(QStringLiteral("Empty"), {}, UnitSystem::Choice())
                    .widgets.isEmpty());
    }

    // The first dashboard reads in the units the user reads: under imperial and lambda a
    // coolant temperature in °F, boost in psi, a wideband's AFR as lambda, each with its unit's
    // range (as measured they came as °C, hPa 0-3000 and AFR).
    void firstDashboardInTheUsersUnits_data()
    {
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("mixture");
        QTest::addColumn<QByteArray>("measured");
        QTest::addColumn<QString>("unit");
        const int imperial = int(UnitSystem::System::Imperial);
        const int metric = int(UnitSystem::System::Metric);
        const int asMeasured = int(UnitSystem::System::AsMeasured);
        const int lambda = int(UnitSystem::Mixture::Lambda);
        const int afr = int(UnitSystem::Mixture::AirFuelRatio);
        const int noMixture = int(UnitSystem::Mixture::AsMeasured);
        QTest::newRow("coolant, imperial") << imperial << lambda << QByteArray("°C") << "°F";
        QTest::newRow("boost, imperial") << imperial << lambda << QByteArray("hPa") << "psi";
        QTest::newRow("14Point7 AFR, lambda")
            << imperial << lambda << QByteArray("AFR") << "lambda";
        QTest::newRow("lambda, AFR") << metric << afr << QByteArray("lambda") << "AFR";
        QTest::newRow("PLX fuel pressure, metric")
            << metric << noMixture << QByteArray("kg/cm²") << "bar";
        QTest::newRow("PLX vacuum, imperial")
            << imperial << noMixture << QByteArray("inHg") << "psi";
        QTest::newRow("as measured") << asMeasured << noMixture << QByteArray("hPa") << "hPa";
    }
    void firstDashboardInTheUsersUnits()
    {
        QFETCH(int, system);
        QFETCH(int, mixture);
        QFETCH(QByteArray, measured);
        QFETCH(QString, unit);
        UnitSystem::Choice choice;
        choice.system = UnitSystem::System(system);
        choice.mixture = UnitSystem::Mixture(mixture);
        const DashboardDef d = DashboardDef::fromJobs(QStringLiteral("First"),
            {jobWith("J", "STAT_X_WERT", 1.0, measured.constData())}, choice);
        QCOMPARE(d.widgets.size(), 1);
        const DashboardWidgetDef &w = d.widgets.at(0);
        QCOMPARE(w.unit, unit);
        const UnitScale scale = UnitScale::of(unit);
        QVERIFY(scale.known);
        QCOMPARE(w.minimum, scale.minimum);
        QCOMPARE(w.maximum, scale.maximum);
        QCOMPARE(w.decimals, scale.decimals);
    }

    // A new widget takes a free place, a smaller one where its size fits nowhere, and none on a
    // full dashboard; a file's overlapping widgets are found.
    void placesAreFree()
    {
        DashboardDef d;
        d.columns = 4;
        d.rows = 3;
        DashboardWidgetDef big;
        big.cell = QRect(0, 0, 4, 2);
        d.widgets << big;
        QCOMPARE(d.freePlace(QSize(3, 3)), QRect(0, 2, 3, 1));
        DashboardWidgetDef rest;
        rest.cell = QRect(0, 2, 4, 1);
        d.widgets << rest;
        QVERIFY(d.freePlace(QSize(1, 1)).isEmpty());
        QVERIFY(d.overlaps().isEmpty());
        DashboardWidgetDef over;
        over.cell = QRect(3, 1, 1, 2);
        d.widgets << over;
        QCOMPARE(d.overlaps(), (QList<QPair<int, int>>{{0, 2}, {1, 2}}));
    }

    // A small plot keeps its history while another dashboard is shown: it is fed all the while,
    // and shows its whole span again when its dashboard comes back.
    void plotKeepsItsHistoryAcrossSwitches()
    {
        DashboardDef withPlot;
        withPlot.name = QStringLiteral("Plot");
        DashboardWidgetDef plot = boundTo("J", "R");
        plot.kind = DashboardWidgetDef::Kind::TimePlot;
        plot.plotSeconds = 60;
        withPlot.widgets << plot;
        DashboardDef other;
        other.name = QStringLiteral("Other");
        other.widgets << boundTo("J", "OTHER");
        DashboardFeed feed;
        feed.setDashboard(withPlot);
        feed.setKeptPlots(withPlot.widgets + other.widgets);
        for (int i = 0; i < 3; ++i)
            feed.takeJob(jobWith("J", "R", i, "", 100000 + i * 1000), 0);
        QCOMPARE(feed.reading(0).history.size(), 3);
        feed.setDashboard(other);
        for (int i = 3; i < 5; ++i)
            feed.takeJob(jobWith("J", "R", i, "", 100000 + i * 1000), 0);
        feed.setDashboard(withPlot);
        const QList<QPointF> &history = feed.reading(0).history;
        QCOMPARE(history.size(), 5);
        QCOMPARE(history.first(), QPointF(100000, 0));
        QCOMPARE(history.last(), QPointF(104000, 4));
        QCOMPARE(feed.reading(0).value, 4.0);
        // A plot no dashboard holds any more keeps nothing.
        feed.setKeptPlots({});
        QCOMPARE(feed.keptCount(), 0);
    }
};

QTEST_MAIN(TstDashboardFeed)
#include "tst_dashboardfeed.moc"
