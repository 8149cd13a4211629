// The time cursor shared by the plots of one time base: three time plots on screen (offscreen
// platform), each with its own time origin, share a hub; pointing into one draws the line at the
// same instant in the other two, each showing what its log's row at or before that instant holds
// (whole numbers, as the log's cells are: never a value between two rows) and that row's time. A
// frozen cursor stays put; a plot of another time base never sees it.

#include "core/jobmetatypes.h"
#include "plotfixtures.h"
#include "plots/plotaxis.h"
#include "plots/plotwidgetdata.h"
#include "plots/timecursorhub.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/plotlabelitem.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr qint64 Start = 1700000000000;

// Each plot's time origin, its result and the result's value d ms after Start: a row every 500 ms
// from 1 s to 3 s, whole numbers in every cell.
struct Curve
{
    qint64 origin;
    const char *result;
    std::function<double(qint64)> value;
};

const std::array<Curve, 3> Curves{{
    {Start, "RPM", [](qint64 d) { return double(d); }},
    {Start + 500, "SPEED", [](qint64 d) { return 2.0 * double(d) + 101.0; }},
    {Start - 1000, "TEMP", [](qint64 d) { return 50.0 + double(d / 100); }},
}};

struct Plots
{
    std::array<std::unique_ptr<PlotWidgetContainer>, 3> containers;

    explicit Plots(const QString &timeBase = QStringLiteral("drive.csv"))
    {
        for (std::size_t i = 0; i < Curves.size(); ++i) {
            auto &container = containers[i];
            container = std::make_unique<PlotWidgetContainer>();
            container->resize(480, 300);
            container->show();
            PlotWidget *p = container->plotWidget();
            p->setStartTime(Curves[i].origin);
            p->setPlotAllResults(true);
            for (qint64 d = 1000; d <= 3000; d += 500) {
                const CJob job = plottest::job(
                    "J", Start + d, {{Curves[i].result, QString::number(Curves[i].value(d))}});
                for (const CJobResult &r : job.results)
                    p->onJobResultUpdated(r, job, 0);
            }
            p->curveTracker()->setTimeBase(timeBase);
        }
        for (std::size_t i = 0; i < Curves.size(); ++i) {
            PlotWidget *p = plot(i);
            QVERIFY(QTest::qWaitForWindowExposed(containers[i].get()));
            QTRY_VERIFY(!p->isResizing());
            QTRY_COMPARE(p->attachedCurves().size(), 1);
            p->redrawCurve(p->curveAt(0));
            QVERIFY(p->flushRedraw());
            // Each shows 1 s to 3 s after Start on its own axis.
            const double shift = double(Curves[i].origin - Start);
            p->setAxisScale(PlotAxis::XBottom, 1000 - shift, 3000 - shift);
            p->replot();
        }
    }

    PlotWidget *plot(std::size_t i) const { return containers[i]->plotWidget(); }

    static void send(PlotWidget *p, QEvent::Type type, int pixelX)
    {
        const QPoint pos(pixelX, p->axisRect()->rect().center().y());
        QMouseEvent event(type, pos, p->mapToGlobal(pos),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(p, &event);
    }

    // Points into plot i at a share of its axis rect's width; the instant pointed at.
    qint64 point(std::size_t i, double share, QEvent::Type type = QEvent::MouseMove) const
    {
        PlotWidget *p = plot(i);
        const QRect area = p->axisRect()->rect();
        const int pixelX = area.left() + int(share * area.width());
        send(p, type, pixelX);
        return Curves[i].origin + qRound64(p->xAxis->pixelToCoord(pixelX));
    }
};

} // namespace

class TstTimeCursor : public QObject
{
    Q_OBJECT

private:
    // Plot i draws the line at instant and shows what the row at or before it holds, as the row
    // holds it, with the row's time.
    static void checkCursorAt(const Plots &plots, std::size_t i, qint64 instant)
    {
        CurveTracker *tracker = plots.plot(i)->curveTracker();
        QVERIFY(tracker->isLineVisible());
        QCOMPARE(tracker->lineX(), double(instant - Curves[i].origin));
        const qint64 row = 1000 + (instant - Start - 1000) / 500 * 500;
        const double value = Curves[i].value(row);
        QCOMPARE(value, std::floor(value));
        QCOMPARE(plots.containers[i]->valueLabel()->text(), QString::number(value));
        const QString html = tracker->label()->html();
        const QRegularExpression cell(
            QStringLiteral(">%1(\\s|<|$)").arg(QRegularExpression::escape(QString::number(value))));
        QVERIFY2(cell.match(html).hasMatch(), qPrintable(html));
        const QString rowTime
            = QDateTime::fromMSecsSinceEpoch(Start + row).toString(QStringLiteral("HH:mm:ss.zzz"));
        QVERIFY2(html.contains(rowTime), qPrintable(html));
    }

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init() { m_settings.reset(new plottest::SettingsFolder); }
    void cleanup() { m_settings.reset(); }

    void aPointInOnePlotMovesTheOthers_data()
    {
        QTest::addColumn<int>("picked");
        QTest::addColumn<double>("share");
        QTest::newRow("first plot, middle") << 0 << 0.5;
        QTest::newRow("second plot, left") << 1 << 0.2;
        QTest::newRow("third plot, right") << 2 << 0.9;
    }

    void aPointInOnePlotMovesTheOthers()
    {
        QFETCH(int, picked);
        QFETCH(double, share);
        Plots plots;
        const qint64 instant = plots.point(std::size_t(picked), share);
        QVERIFY(instant > Start + 1000 && instant < Start + 3000);
        for (std::size_t i = 0; i < Curves.size(); ++i) {
            if (int(i) != picked)
                checkCursorAt(plots, i, instant);
        }
        TimeCursorHub *hub = plots.plot(0)->curveTracker()->cursorHub();
        QCOMPARE(hub->time(), instant);
        QCOMPARE(hub->memberCount(), 3);
    }

    void leavingThePlotTakesTheCursorAway()
    {
        Plots plots;
        plots.point(0, 0.5);
        QVERIFY(plots.plot(1)->curveTracker()->isLineVisible());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(plots.plot(0), &leave);
        QVERIFY(!plots.plot(1)->curveTracker()->isLineVisible());
        QVERIFY(!plots.plot(2)->curveTracker()->isLineVisible());
    }

    void aFrozenCursorStaysOnItsInstant()
    {
        Plots plots;
        const qint64 frozen = plots.point(0, 0.3, QEvent::MouseButtonDblClick);
        TimeCursorHub *hub = plots.plot(0)->curveTracker()->cursorHub();
        QVERIFY(hub->isFrozen());
        // Pointing elsewhere and leaving move nothing, in any plot.
        plots.point(1, 0.8);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(plots.plot(1), &leave);
        for (std::size_t i = 0; i < Curves.size(); ++i)
            checkCursorAt(plots, i, frozen);
        // Thawed, pointing moves it again.
        plots.point(1, 0.8, QEvent::MouseButtonDblClick);
        QVERIFY(!hub->isFrozen());
        const qint64 moved = plots.point(1, 0.6);
        checkCursorAt(plots, 0, moved);
        checkCursorAt(plots, 2, moved);
    }

    void anotherTimeBaseIsNotMoved()
    {
        Plots log(QStringLiteral("drive.csv"));
        Plots other(QStringLiteral("other.csv"));
        log.point(0, 0.5);
        for (std::size_t i = 0; i < Curves.size(); ++i)
            QVERIFY(!other.plot(i)->curveTracker()->isLineVisible());
        QVERIFY(
            log.plot(0)->curveTracker()->cursorHub() != other.plot(0)->curveTracker()->cursorHub());
    }

    void theHubGoesWithItsLastPlot()
    {
        {
            Plots plots(QStringLiteral("short.csv"));
            QVERIFY(TimeCursorHub::find(QStringLiteral("short.csv")));
        }
        QVERIFY(!TimeCursorHub::find(QStringLiteral("short.csv")));
    }

private:
    std::unique_ptr<plottest::SettingsFolder> m_settings;
};

QTEST_MAIN(TstTimeCursor)
#include "tst_timecursor.moc"
