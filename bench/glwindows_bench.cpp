// What the data-logging windows cost the process while a job runs live, on the renderer the
// display gives (run it under xvfb-run for Mesa's software renderer, the machine without a GPU):
// a time plot, the multi-curve pair (line strips and unified plot, OpenGL) and a gauge grid
// (OpenGL), all fed a job of six results every 20 ms through the result ring as a running job
// feeds them. The process's CPU time (every thread, the renderer's included) is measured over the
// same span three times: with the windows never shown, shown at 1280x800 each, and hidden again
// after they were shown (their GL contexts exist by then). The GUI thread waits in its event loop
// between events as the program's does. Printed: each phase as a share of one core, split into the
// GUI thread, the software renderer's threads and the rest, the shown phase against its target
// (<= 50 % of one core), the ratio shown / hidden, the frames each window drew (and how often the
// gauges drew their still dials again), and how late a 20 ms timer of the GUI thread ran (input
// waits as long).
//
// glwindows_bench [plot,strip,unified,gauges]: the windows shown (default all four).

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "gpu/ui/qnanomultigaugewindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "plots/ui/plotwidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int PhaseMs = 15000;
constexpr int SettleMs = 3000;
constexpr int FeedIntervalMs = 20;
constexpr double TargetShare = 0.50;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the process's threads so far, split into the GUI thread, the software
// renderer's threads (Mesa names them llvmpipe-N) and the rest; threads that ended are missing.
struct ThreadCpu
{
    double gui = 0.0;
    double renderer = 0.0;
    double rest = 0.0;
};

ThreadCpu threadCpuSeconds()
{
    ThreadCpu cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QString self = QString::number(getpid());
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArray name = line.mid(open + 1, close - open - 1);
        // After the name: the state (field 3 of the line) first, utime and stime (fields 14, 15).
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const double seconds
            = double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / tick;
        if (task == self)
            cpu.gui += seconds;
        else if (name.startsWith("llvmpipe"))
            cpu.renderer += seconds;
        else
            cpu.rest += seconds;
    }
    return cpu;
}

JobPtr liveJob(int step)
{
    auto job = JobPtr::create("MSD80", "STATUS_MESSWERTE");
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    const double t = step * 0.02;
    struct Reading
    {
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
    ThreadCpu threads;
    double lateMedianMs = 0.0;
    double lateMaxMs = 0.0;
    int stripFrames = 0;
    int unifiedFrames = 0;
    int gaugeFrames = 0;
    int gaugeStillPictures = 0;
};

struct Windows
{
    PlotWidget *plot;
    LineStripWindow *strip;
    UnifiedLinePlot *unified;
    QNanoGaugeGrid *gauges;
};

// Runs the event loop for ms: it waits for the next event as the program's loop does.
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Feeds for SettleMs (fonts, caches, first uploads), then for PhaseMs measured: the share of one
// core the process used, the frames drawn, and the lateness of a 20 ms timer.
Phase runPhase(int &step, const Windows &w)
{
    QTimer feed;
    feed.setInterval(FeedIntervalMs);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const JobPtr job = liveJob(step++);
        for (const CJobResult &r : job->results)
            w.plot->onJobResultUpdated(r, *job, 0);
        w.plot->redrawAllCurves();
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
    feed.start();
    runEventLoop(SettleMs);
    probe.start();
    const int strip = w.strip->framesPainted();
    const int unified = w.unified->framesPainted();
    const int gauges = w.gauges->gaugesWindow()->frames();
    const int stills = w.gauges->gaugesWindow()->stillPicturesDrawn();
    const ThreadCpu threadsBefore = threadCpuSeconds();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runEventLoop(PhaseMs);
    const double cpu = processCpuSeconds() - cpuBefore;
    const ThreadCpu threadsAfter = threadCpuSeconds();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    feed.stop();
    probe.stop();
    Phase phase;
    phase.share = cpu / seconds;
    phase.threads.gui = (threadsAfter.gui - threadsBefore.gui) / seconds;
    phase.threads.renderer = (threadsAfter.renderer - threadsBefore.renderer) / seconds;
    phase.threads.rest = (threadsAfter.rest - threadsBefore.rest) / seconds;
    phase.stripFrames = w.strip->framesPainted() - strip;
    phase.unifiedFrames = w.unified->framesPainted() - unified;
    phase.gaugeFrames = w.gauges->gaugesWindow()->frames() - gauges;
    phase.gaugeStillPictures = w.gauges->gaugesWindow()->stillPicturesDrawn() - stills;
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        phase.lateMedianMs = late[late.size() / 2];
        phase.lateMaxMs = late.back();
    }
    return phase;
}

void printPhase(const char *name, const Phase &phase)
{
    std::printf(
        "%-14s %5.1f %% of one core (GUI thread %.1f %%, renderer threads %.1f %%, other threads "
        "%.1f %%); "
        "frames: strip %d, unified %d, gauges %d (dials drawn again %d); 20 ms timer late: median "
        "%.1f ms, max %.1f ms\n",
        name, 100.0 * phase.share, 100.0 * phase.threads.gui, 100.0 * phase.threads.renderer,
        100.0 * phase.threads.rest, phase.stripFrames, phase.unifiedFrames, phase.gaugeFrames,
        phase.gaugeStillPictures, phase.lateMedianMs, phase.lateMaxMs);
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
    const Windows windows{&plot, strip, unified, &gauges};

    const QString which
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("plot,strip,unified,gauges");
    QList<QWidget *> shownWidgets;
    if (which.contains(QLatin1String("plot")))
        shownWidgets << &plot;
    if (which.contains(QLatin1String("strip")))
        shownWidgets << stripContainer;
    if (which.contains(QLatin1String("unified")))
        shownWidgets << unifiedContainer;
    if (which.contains(QLatin1String("gauges")))
        shownWidgets << &gauges;

    int step = 0;
    const Phase hidden = runPhase(step, windows);
    for (QWidget *widget : std::as_const(shownWidgets))
        widget->show();
    const Phase shown = runPhase(step, windows);
    for (QWidget *widget : std::as_const(shownWidgets))
        widget->hide();
    const Phase hiddenAgain = runPhase(step, windows);

    // A window shown that drew no frame was never on the screen: the shown figure would be of
    // hidden windows.
    const struct
    {
        const char *name;
        int frames;
    } drawn[] = {{"strip", shown.stripFrames}, {"unified", shown.unifiedFrames},
        {"gauges", shown.gaugeFrames}};
    for (const auto &window : drawn) {
        if (which.contains(QLatin1String(window.name)) && window.frames == 0) {
            std::fprintf(stderr, "glwindows_bench: the %s window was shown but drew no frame\n",
                window.name);
            return 1;
        }
    }

    const GpuRepaintPacer *pacer = gauges.gaugesWindow()->pacer();
    std::printf("shown: %s; software renderer: %s; LP_NUM_THREADS=%s; frame interval %d ms\n",
        qPrintable(which), pacer->isSoftware() ? "yes" : "no",
        qEnvironmentVariableIsSet("LP_NUM_THREADS") ? qgetenv("LP_NUM_THREADS").constData()
                                                    : "(unset)",
        pacer->intervalMs());
    printPhase("never shown:", hidden);
    printPhase("shown:", shown);
    printPhase("hidden again:", hiddenAgain);
    std::printf(
        "windows shown:  %.1f %% of one core (target <= %.0f %%), ratio shown / hidden %.2f\n",
        100.0 * shown.share, 100.0 * TargetShare,
        hidden.share > 0 ? shown.share / hidden.share : 0.0);
    std::printf("shown ratio to target: %.2f (target <= 1.00)\n", shown.share / TargetShare);

    delete stripContainer;
    delete unifiedContainer;
    return 0;
}
