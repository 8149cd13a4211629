// The time plot under a realistic load: 10 results of one job published at 500 jobs/s through
// the result ring, drained by a DataReceiver on the shared worker thread, handed to the GUI thread
// and drawn by a PlotWidget (offscreen raster), as the job plot windows do.
//
// Prints the GUI-thread cost of each redraw tick (the tick itself plus the repaint it causes), the
// share of the GUI thread's time spent on anything at all while feeding (every event it delivers,
// measured in QApplication::notify), and, beside it, a bare QCustomPlot that is handed the same
// data once and replotted: widget tick / bare replot. The same three figures follow in the GUI
// thread's CPU time, which other processes on the machine change far less than wall time.
//
// The windows case: three whole job plot windows (the result table and a plot for every numeric
// result, as Mark all makes them) at their default refresh rate, fed round robin at 200 jobs/s in
// all through the process-wide ring, as the runner feeds them; prints the GUI thread's busy share
// as "windows GUI busy" (target <= 15 %).
//
//   plot_bench [seconds] [plot|windows|both]   (default 60 both)

#include "core/cjob.h"
#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "core/sharedworkerthread.h"
#include "core/appsettings.h"
#include "core/jobqueue.h"
#include "plots/customqwtcurve.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/plotwindow.h"
#include "plots/ui/resulttableview.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <time.h>
#include <vector>

namespace {

// CPU time of the calling thread, ns: unlike the time spent in event delivery it does not grow
// when other processes take the cores.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int Curves = 10;
constexpr int JobsPerSecond = 500;
constexpr int PlotWidth = 1200;
constexpr int PlotHeight = 500;

// Times every event the GUI thread delivers; nested deliveries count once.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_measuring && receiver == m_watched && event->type() == QEvent::Paint)
            ++m_watchedPaints;
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuBefore = threadCpuNs();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = clock.nsecsElapsed();
        const qint64 cpuNs = threadCpuNs() - cpuBefore;
        --m_depth;
        if (m_measuring) {
            m_busyNs += ns;
            if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
                m_paintNs += ns;
                m_paintCpuNs += cpuNs;
            }
            if (m_tickInEvent)
                m_tickEventCpuNs += cpuNs;
        }
        m_tickInEvent = false;
        return handled;
    }

    // The same in the thread's CPU time, which load on the machine hardly changes: the event in
    // which a tick ran (its own work, noted by tickRan) and the repaints.
    void tickRan() { m_tickInEvent = true; }
    qint64 takePaintCpuNs() { return std::exchange(m_paintCpuNs, 0); }
    qint64 takeTickEventCpuNs() { return std::exchange(m_tickEventCpuNs, 0); }

    void setMeasuring(bool on) { m_measuring = on; }
    // Counts the paint events of one widget while measuring.
    void watchPaints(QObject *widget) { m_watched = widget; }
    quint64 watchedPaints() const { return m_watchedPaints; }
    qint64 busyNs() const { return m_busyNs; }
    // Repaint time since the last call.
    qint64 takePaintNs()
    {
        const qint64 ns = m_paintNs;
        m_paintNs = 0;
        return ns;
    }

private:
    int m_depth = 0;
    bool m_measuring = false;
    QObject *m_watched = nullptr;
    quint64 m_watchedPaints = 0;
    qint64 m_busyNs = 0;
    qint64 m_paintNs = 0;
    bool m_tickInEvent = false;
    qint64 m_paintCpuNs = 0;
    qint64 m_tickEventCpuNs = 0;
};

// The job plot window's part that matters here: receive on the worker thread, hand the job to the
// GUI thread, feed the plot and ask for a redraw.
class FeedingWindow : public QObject, public DataReceiverJobHandler
{
public:
    explicit FeedingWindow(PlotWidget *plot)
        : m_plot(plot)
    {
    }

    void handleJobResult(JobPtr job) override
    {
        QMetaObject::invokeMethod(
            this, [this, job] { show(job); }, Qt::QueuedConnection);
    }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }

    quint64 jobsShown() const { return m_jobsShown; }

private:
    void show(const JobPtr &job)
    {
        for (int i = 0; i < job->getResultCount(); ++i)
            m_plot->onJobResultUpdated(job->resultAt(i), *job, 0);
        m_plot->redrawAllCurves();
        ++m_jobsShown;
    }

    PlotWidget *m_plot;
    quint64 m_jobsShown = 0;
};

double value(int curve, qint64 ms)
{
    const double t = ms / 1000.0;
    return 1000.0 * (curve + 1) + 400.0 * std::sin(t * (0.7 + curve * 0.31))
        + 50.0 * std::sin(t * 13.0 + curve);
}

JobPtr makeJob(qint64 startEpoch, qint64 ms)
{
    JobPtr job(new CJob("DME", "STATUS_MESSWERTBLOCK_LESEN"));
    job->lastExecTime = startEpoch + ms;
    job->results.reserve(Curves);
    for (int c = 0; c < Curves; ++c) {
        CJobResult r;
        r.name = "STAT_VALUE" + std::to_string(c) + "_WERT";
        r.format = CJobResult::FormatReal;
        r.realValue = value(c, ms);
        r.text = QString::number(r.realValue, 'f', 3);
        job->results.push_back(r);
    }
    return job;
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A bare QCustomPlot with every sample set once, showing the last page; the mean of full replots.
double bareReplotMs(qint64 totalMs, int pageMs, int rounds, double *cpuMs = nullptr)
{
    QCustomPlot bare;
    bare.resize(PlotWidth, PlotHeight);
    bare.setNotAntialiasedElements(QCP::aeAll);
    bare.axisRect()->setBackground(Qt::black);
    const int samples = int(totalMs * JobsPerSecond / 1000);
    for (int c = 0; c < Curves; ++c) {
        QVector<double> keys(samples), values(samples);
        for (int i = 0; i < samples; ++i) {
            keys[i] = i * (1000.0 / JobsPerSecond);
            values[i] = value(c, qint64(keys[i]));
        }
        QCPGraph *graph = bare.addGraph();
        graph->setPen(QPen(QColor(Qt::GlobalColor(c + 7)), 1));
        graph->setAdaptiveSampling(true);
        graph->setData(keys, values, true);
    }
    bare.xAxis->setRange(double(totalMs - pageMs), double(totalMs));
    bare.yAxis->rescale();
    bare.show();
    settle(300);
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuNs();
    for (int i = 0; i < rounds; ++i)
        bare.replot(QCustomPlot::rpImmediateRefresh);
    if (cpuMs)
        *cpuMs = (threadCpuNs() - cpuBefore) / 1e6 / rounds;
    return clock.nsecsElapsed() / 1e6 / rounds;
}

// Publishes jobs(i) for i below total at rate jobs/s from a thread of its own while the GUI thread
// runs its events, measured; the wall time of the feed in ns.
template <typename Publish>
qint64 feedMeasured(TimedApplication &app, qint64 total, int rate, Publish publish)
{
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        const auto begin = std::chrono::steady_clock::now();
        for (qint64 i = 0; i < total; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000 / rate));
            publish(i);
        }
        done = true;
    });
    app.setMeasuring(true);
    QElapsedTimer wall;
    wall.start();
    while (!done.load())
        QCoreApplication::processEvents(
            QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); // blocks until events come
    const qint64 wallNs = wall.nsecsElapsed();
    app.setMeasuring(false);
    publisher.join();
    settle(300);
    return wallNs;
}

constexpr int WindowJobsPerSecond = 200;
constexpr int Windows = 3;

// One run of job k of the windows case: its ten values and two texts, as a measuring block job
// brings them.
JobPtr windowJob(int k, qint64 startEpoch, qint64 ms)
{
    JobPtr job = makeJob(startEpoch, ms);
    job->jobName = "STATUS_BLOCK_" + std::to_string(k);
    CJobResult text;
    text.format = CJobResult::FormatText;
    text.name = "JOB_STATUS";
    text.text = QStringLiteral("OKAY");
    job->results.push_back(text);
    text.name = "STAT_VALUE0_EINH";
    text.text = QStringLiteral("1/min");
    job->results.push_back(text);
    return job;
}

double windowsBusy(TimedApplication &app, int seconds)
{
    QList<PlotWindow *> windows;
    for (int k = 0; k < Windows; ++k) {
        auto *window = new PlotWindow(CJob("DME", ("STATUS_BLOCK_" + std::to_string(k)).c_str()));
        window->resize(1200, 800);
        window->show();
        windows.append(window);
    }
    const qint64 startEpoch = QDateTime::currentMSecsSinceEpoch();
    // The first run of each job fills its table; Mark all then plots every numeric result.
    for (int k = 0; k < Windows; ++k)
        JobResultRing::instance().publish(windowJob(k, startEpoch, 0), 0);
    settle(600);
    for (PlotWindow *window : windows)
        window->findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    settle(400);

    const qint64 busyBefore = app.busyNs();
    const qint64 cpuBefore = threadCpuNs();
    const qint64 wallNs = feedMeasured(
        app, qint64(seconds) * WindowJobsPerSecond, WindowJobsPerSecond, [startEpoch](qint64 i) {
            JobResultRing::instance().publish(
                windowJob(int(i % Windows), startEpoch, 1000 + i * 1000 / WindowJobsPerSecond), 0);
        });

    std::printf(
        "windows: %d job plot windows, %d results plotted each, %s refresh, %d jobs/s for %d s\n",
        Windows, int(windows.first()->plotWidgets().size()),
        windows.first()->isRealtime() ? "realtime" : "timed", WindowJobsPerSecond, seconds);
    for (PlotWindow *window : windows) {
        const CustomQwtCurve *curve = window->plotWidgets().isEmpty()
            ? nullptr
            : window->plotWidgets().first()->plotWidget()->curveAt(0);
        std::printf("  %s: %d rows, %lld samples in its first plot\n",
            qPrintable(window->windowTitle()), window->tableView()->rowCount(),
            curve ? static_cast<long long>(curve->data()->size() - 1) : 0LL);
    }
    const qint64 cpuNs = threadCpuNs() - cpuBefore;
    std::printf(
        "windows: events delivered %.1f %% of the wall time (grows when the machine is busy)\n",
        100.0 * double(app.busyNs() - busyBefore) / double(wallNs));
    // A window that plotted nothing cost nothing: its share would be no figure of plotting.
    bool plotted = true;
    for (PlotWindow *window : windows) {
        const CustomQwtCurve *curve = window->plotWidgets().isEmpty()
            ? nullptr
            : window->plotWidgets().first()->plotWidget()->curveAt(0);
        plotted = plotted && curve && curve->data()->size() > 1;
    }
    for (PlotWindow *window : windows)
        delete window;
    if (!plotted) {
        std::fprintf(stderr, "plot_bench: a job plot window plotted no sample\n");
        return -1;
    }
    // The GUI thread's CPU time over the feed (and its 300 ms settling) against the feed's wall time.
    return 100.0 * double(cpuNs) / double(wallNs);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    registerJobMetaTypes();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const QByteArray which = argc > 2 ? QByteArray(argv[2]) : QByteArray("both");
    // The windows read and write their settings; not the user's.
    QTemporaryDir settingsDir;
    AppSettings::setFilePathForTesting(settingsDir.filePath(QStringLiteral("morva.ini")));

    if (which == "windows" || which == "both") {
        const double busy = windowsBusy(app, seconds);
        if (busy < 0)
            return 1;
        std::printf("windows GUI busy: %.1f %% (target <= 15 %%): %s\n", busy,
            busy <= 15.0 ? "met" : "MISSED");
        if (which == "windows")
            return 0;
    }

    PlotWidget plot;
    plot.setPlotAllResults(true);
    plot.resize(PlotWidth, PlotHeight);
    plot.show();
    settle(400); // the resize settles after 200 ms

    JobResultRing ring;
    FeedingWindow window(&plot);
    auto *receiver = new DataReceiver(window, nullptr);
    receiver->setRing(&ring);
    receiver->moveToThread(sharedWorkerThread());
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->startRingDrain(2); }, Qt::BlockingQueuedConnection);

    std::vector<double> tickMs;
    tickMs.reserve(size_t(seconds) * 70);
    // What one tick does: the widget's paints and QCustomPlot's whole-plot replots (every layer
    // drawn anew), counted over the measured span.
    app.watchPaints(&plot);
    quint64 wholeReplots = 0;
    QObject::connect(&plot, &QCustomPlot::afterReplot, &plot, [&] { ++wholeReplots; });
    qint64 pendingFlushNs = -1;
    std::vector<double> tickCpuMs;
    tickCpuMs.reserve(size_t(seconds) * 70);
    QObject::connect(&plot, &PlotWidget::redrawn, &plot, [&](bool) {
        // A tick's cost is its own work plus the repaint it caused, which lands before the next tick.
        const qint64 paint = app.takePaintNs();
        const qint64 paintCpu = app.takePaintCpuNs();
        const qint64 tickCpu = app.takeTickEventCpuNs();
        if (pendingFlushNs >= 0) {
            tickMs.push_back((pendingFlushNs + paint) / 1e6);
            tickCpuMs.push_back((tickCpu + paintCpu) / 1e6);
        }
        pendingFlushNs = plot.lastRedrawNanoseconds();
        app.tickRan();
    });

    const qint64 startEpoch = QDateTime::currentMSecsSinceEpoch();
    plot.setStartTime(startEpoch);
    const qint64 totalJobs = qint64(seconds) * JobsPerSecond;
    const qint64 cpuBefore = threadCpuNs();
    const qint64 wallNs
        = feedMeasured(app, totalJobs, JobsPerSecond, [&ring, startEpoch](qint64 i) {
              ring.publish(makeJob(startEpoch, i * 1000 / JobsPerSecond), 0);
          });

    const qint64 guiCpuNs = threadCpuNs() - cpuBefore;
    receiver->setStopped(true);
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->stopRingDrain(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        receiver, [] {}, Qt::BlockingQueuedConnection);
    delete receiver;

    std::sort(tickMs.begin(), tickMs.end());
    double sum = 0;
    for (double t : tickMs)
        sum += t;
    const double mean = tickMs.empty() ? 0.0 : sum / double(tickMs.size());
    const double worst = tickMs.empty() ? 0.0 : tickMs.back();
    const double p99 = tickMs.empty() ? 0.0 : tickMs[size_t(double(tickMs.size() - 1) * 0.99)];
    const double busy = 100.0 * double(app.busyNs()) / double(wallNs);
    const qint64 samples = plot.curveAt(0) ? plot.curveAt(0)->data()->size() - 1 : 0;

    double bareCpu = 0.0;
    const double bare = bareReplotMs(qint64(seconds) * 1000, plot.scaleWidth(), 50, &bareCpu);
    // The tick that carries the widget's first tick's event is cut off; the rest are whole.
    double cpuSum = 0;
    for (double t : tickCpuMs)
        cpuSum += t;
    const double meanCpu = tickCpuMs.empty() ? 0.0 : cpuSum / double(tickCpuMs.size());

    if (tickMs.empty() || window.jobsShown() == 0 || samples <= 0 || !(bare > 0)) {
        // No tick, or nothing shown: a mean of no work would read as a fast plot.
        std::fprintf(stderr,
            "plot_bench: no figure: %zu redraw ticks, %llu jobs shown, %lld samples, bare "
            "replot %.3f ms\n",
            tickMs.size(), static_cast<unsigned long long>(window.jobsShown()),
            static_cast<long long>(samples), bare);
        return 1;
    }
    std::printf("plot_bench: %d curves x %d samples/s for %d s, %dx%d offscreen\n", Curves,
        JobsPerSecond, seconds, PlotWidth, PlotHeight);
    std::printf("jobs shown: %llu of %lld, samples in curve 0: %lld, ring skipped: %llu\n",
        static_cast<unsigned long long>(window.jobsShown()), static_cast<long long>(totalJobs),
        static_cast<long long>(samples), static_cast<unsigned long long>(ring.totalSkipped()));
    std::printf("redraw ticks: %zu (full replots: %llu)\n", tickMs.size(),
        static_cast<unsigned long long>(plot.fullReplots()));
    std::printf("mean tick: %.3f ms (target <= 5 ms)\n", mean);
    std::printf("worst tick: %.3f ms, 99th percentile: %.3f ms\n", worst, p99);
    std::printf("GUI busy: %.1f %% (target <= 30 %%)\n", busy);
    std::printf("bare QCustomPlot replot of the same page: %.3f ms\n", bare);
    std::printf("widget/bare ratio: %.2f\n", bare > 0 ? mean / bare : 0.0);
    std::printf("in the GUI thread's CPU time (little changed by load): mean tick %.3f ms, bare "
                "replot %.3f ms, "
                "widget/bare %.2f (target <= 0.95), GUI thread busy %.1f %% (target <= 15 %%)\n",
        meanCpu, bareCpu, bareCpu > 0 ? meanCpu / bareCpu : 0.0,
        100.0 * double(guiCpuNs) / double(wallNs));
    const double ticks = std::max<double>(1.0, double(tickMs.size()));
    std::printf("per tick: %.2f paints of the widget, %.2f whole-plot replots\n",
        double(app.watchedPaints()) / ticks, double(wholeReplots) / ticks);
    return 0;
}
