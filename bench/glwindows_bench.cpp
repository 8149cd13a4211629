// What the data-logging windows cost the process while a job runs live, on the renderer the
// display gives (run it under xvfb-run for Mesa's software renderer, the machine without a GPU):
// a time plot, the multi-curve pair (line strips and unified plot, OpenGL) and a gauge grid
// (OpenGL), all fed a job of six results every 20 ms through the result ring as a running job
// feeds them. The process's CPU time (every thread, the renderer's included) is measured over the
// same span twice: with the windows hidden, then shown at 1280x800 each. Printed: each phase as a
// share of one core, the shown phase against its target (<= 50 % of one core), the ratio shown /
// hidden, and how late a 20 ms timer of the GUI thread ran while the windows drew (input waits
// as long).

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "gpu/ui/qnanomultigaugewindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "plots/ui/plotwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int PhaseMs = 15000;
constexpr int FeedIntervalMs = 20;
constexpr double TargetShare = 0.50;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

JobPtr liveJob(int step)
{
    auto job = JobPtr::create("MSD80", "STATUS_MESSWERTE");
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    const double t = step * 0.02;
    struct Reading {
        const char *name;
        const char *unit;
        double value;
    };
    const Reading readings[] = {
        {"STAT_MOTORDREHZAHL_WERT", "1/min", 2500 + 1500 * std::sin(t * 0.7)},
        {"STAT_KUEHLMITTELTEMPERATUR_WERT", "°C", 91.2 + std::sin(t * 0.05)},
        {"STAT_UBATT_WERT", "V", 14.05 + 0.1 * std::sin(t)},
        {"STAT_LADEDRUCK_WERT", "hPa", 1300 + 400 * std::sin(t * 0.9)},
        {"STAT_DROSSELKLAPPE_WERT", "%", 30 + 25 * std::sin(t * 1.3)},
        {"STAT_ANSAUGLUFTTEMPERATUR_WERT", "°C", 35 + 3 * std::sin(t * 0.2)},
    };
    for (const Reading &r : readings) {
        CJobResult result;
        result.name = r.name;
        result.unit = r.unit;
        result.format = CJobResult::FormatReal;
        result.typeText = "real";
        result.realValue = r.value;
        result.text = QString::number(r.value, 'f', 3);
        job->addResult(result);
    }
    return job;
}

struct Phase
{
    double share = 0.0;
    double lateMedianMs = 0.0;
    double lateMaxMs = 0.0;
};

// Runs the event loop for PhaseMs with the feed on; the share of one core the process used, and the
// lateness of a 20 ms timer.
Phase runPhase(int &step, PlotWidget &plot)
{
    QTimer feed;
    feed.setInterval(FeedIntervalMs);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const JobPtr job = liveJob(step++);
        for (const CJobResult &r : job->results)
            plot.onJobResultUpdated(r, *job, 0);
        plot.redrawAllCurves();
        JobResultRing::instance().publish(job, 0);
    });
    std::vector<double> late;
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tick.isValid())
            late.push_back(std::max(0.0, double(tick.nsecsElapsed()) / 1e6 - 20.0));
        tick.start();
    });
    // A few seconds to settle (fonts, caches, first uploads) before the measured span.
    feed.start();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    probe.start();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < PhaseMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    feed.stop();
    probe.stop();
    Phase phase;
    phase.share = cpu / seconds;
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        phase.lateMedianMs = late[late.size() / 2];
        phase.lateMaxMs = late.back();
    }
    return phase;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    PlotWidget plot(nullptr, true);
    plot.setPlotAllResults(true);
    plot.resize(1280, 800);

    CJob filter("MSD80", "STATUS_MESSWERTE");
    auto *strip = new LineStripWindow(nullptr);
    strip->start();
    strip->setJob(filter);
    QWidget *stripContainer = QWidget::createWindowContainer(strip);
    stripContainer->resize(1280, 800);
    auto *unified = new UnifiedLinePlot(nullptr);
    unified->start();
    unified->setJob(filter);
    QWidget *unifiedContainer = QWidget::createWindowContainer(unified);
    unifiedContainer->resize(1280, 800);
    QNanoGaugeGrid gauges;
    gauges.start();
    gauges.resize(1280, 800);

    // glwindows_bench [plot,strip,unified,gauges]: the windows shown (default all four).
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plot,strip,unified,gauges");
    int step = 0;
    const Phase hidden = runPhase(step, plot);
    const int stripBefore = strip->framesPainted();
    const int unifiedBefore = unified->framesPainted();
    const int gaugesBefore = gauges.gaugesWindow()->frames();

    if (which.contains(QLatin1String("plot")))
        plot.show();
    if (which.contains(QLatin1String("strip")))
        stripContainer->show();
    if (which.contains(QLatin1String("unified")))
        unifiedContainer->show();
    if (which.contains(QLatin1String("gauges")))
        gauges.show();
    const Phase shown = runPhase(step, plot);

    std::printf("windows hidden: %.1f %% of one core\n", 100.0 * hidden.share);
    std::printf("windows shown:  %.1f %% of one core (target <= %.0f %%), ratio shown / hidden %.2f\n",
                100.0 * shown.share, 100.0 * TargetShare, hidden.share > 0 ? shown.share / hidden.share : 0.0);
    std::printf("shown ratio to target: %.2f (target <= 1.00)\n", shown.share / TargetShare);
    std::printf("shown: %s; frames while shown: strip %d, unified %d, gauges %d; software renderer: %s\n",
                qPrintable(which), strip->framesPainted() - stripBefore, unified->framesPainted() - unifiedBefore,
                gauges.gaugesWindow()->frames() - gaugesBefore,
                gauges.gaugesWindow()->pacer()->isSoftware() ? "yes" : "no");
    std::printf("GUI timer of 20 ms late, shown: median %.1f ms, max %.1f ms (hidden: median %.1f ms, max %.1f ms)\n",
                shown.lateMedianMs, shown.lateMaxMs, hidden.lateMedianMs, hidden.lateMaxMs);

    delete stripContainer;
    delete unifiedContainer;
    return 0;
}
