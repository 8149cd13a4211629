// The line strip window under load (run it on an X display, e.g. xvfb-run, for Mesa's software
// renderer):
// - live: a shown window fed through the process-wide result ring and its receiver on the shared
//   worker thread with 1000 jobs of 20 real results per second for 30 s, while it redraws
//   continuously. It keeps up when every job published after the strips were seen built reaches
//   the strips, the ring never overran its reader and the backlog is gone within a second of the
//   last job; the mean GUI-thread cost of a
//   job (appending its 20 samples) is printed beside the 1 ms a job may take at that rate.
// - batch: handleJobResultsBatch of 100 000 stored jobs of 10 results (target <= 300 ms).
// Options: --seconds N shortens the live run.

#include "core/appsettings.h"
#include "core/jobresultring.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int LiveResults = 20;
constexpr int JobsPerSecond = 1000;
constexpr int BatchJobs = 100000;
constexpr int BatchResults = 10;
constexpr double BatchTargetMs = 300.0;

CJob makeJob(const char *name, int results)
{
    CJob job("DME", name);
    for (int k = 0; k < results; ++k) {
        CJobResult r;
        r.name = "STAT_SENSOR_" + std::to_string(k + 1) + "_WERT";
        r.format = CJobResult::FormatReal;
        r.unit = "mbar";
        job.addResult(r);
    }
    return job;
}

void fill(CJob &job, qint64 index, qint64 at)
{
    for (std::size_t k = 0; k < job.results.size(); ++k)
        job.results[k].realValue
            = 100.0 * std::sin(double(index) * 0.001 * double(k + 1)) + double(k);
    job.lastExecTime = at;
}

struct LiveFigures
{
    qint64 published = 0;
    qint64 afterStrips = 0; // published once the strips existed
    qint64 received = 0;
    double drainMs = 0.0;
    double guiUsPerJob = 0.0;
    double fps = 0.0;
    quint64 ringSkipped = 0;
};

LiveFigures runLive(int seconds)
{
    LiveFigures f;
    const char *name = "LINESTRIP_BENCH";
    LineStripWindow window;
    window.resize(1280, 800);
    window.start();
    window.setJob(makeJob(name, LiveResults));
    window.show();

    const quint64 skippedBefore = JobResultRing::instance().totalSkipped();
    std::atomic<bool> stop{false};
    std::atomic<qint64> published{0};
    std::atomic<qint64> publishedAtStrips{-1};
    std::atomic<bool> stripsReady{false};
    std::thread publisher([&]() {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const qint64 total = qint64(seconds) * JobsPerSecond;
        for (qint64 i = 0; i < total && !stop.load(); ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(i * 1000000 / JobsPerSecond));
            if (publishedAtStrips.load() < 0 && stripsReady.load())
                publishedAtStrips.store(i);
            JobPtr job(new CJob(makeJob(name, LiveResults)));
            fill(*job, i, QDateTime::currentMSecsSinceEpoch());
            JobResultRing::instance().publish(job, 0);
            published.store(i + 1);
        }
    });

    QEventLoop loop;
    QTimer watch;
    watch.setInterval(1);
    QElapsedTimer sinceStart;
    sinceStart.start();
    const int framesAtStart = window.framesPainted();
    QObject::connect(&watch, &QTimer::timeout, &loop, [&]() {
        if (window.lineCount() == LiveResults)
            stripsReady.store(true);
        if (sinceStart.elapsed() > qint64(seconds) * 1000 + 20000)
            loop.quit(); // a hard stop, should nothing arrive
        if (published.load() == qint64(seconds) * JobsPerSecond)
            loop.quit();
    });
    watch.start();
    loop.exec();
    publisher.join();
    const double runMs = double(sinceStart.elapsed());
    const int frames = window.framesPainted() - framesAtStart;

    // The backlog: until every job published after the strips existed is on them.
    f.published = published.load();
    f.afterStrips = f.published - std::max<qint64>(publishedAtStrips.load(), 0);
    QElapsedTimer drain;
    drain.start();
    auto received
        = [&]() { return window.lineCount() > 0 ? qint64(window.line(0)->pointCount()) : 0; };
    while (received() < f.afterStrips && drain.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    f.drainMs = double(drain.nsecsElapsed()) / 1e6;
    f.received = received();
    const LineStripWindow::FeedStats stats = window.liveFeedStats();
    f.guiUsPerJob = stats.jobs ? double(stats.nanoseconds) / double(stats.jobs) / 1000.0 : 0.0;
    f.fps = frames / (runMs / 1000.0);
    f.ringSkipped = JobResultRing::instance().totalSkipped() - skippedBefore;
    return f;
}

// CPU time of the calling thread: on a loaded machine the wall time also counts the time the
// thread waited for a core.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct BatchFigures
{
    double wallMs = 0.0;
    double cpuMs = 0.0;
    bool whole = true; // every strip took every job: else the time is that of less work
};

BatchFigures runBatch()
{
    QList<CJob> jobs;
    jobs.reserve(BatchJobs);
    CJob job = makeJob("LINESTRIP_BATCH", BatchResults);
    const qint64 origin = 1714557600000;
    for (int i = 0; i < BatchJobs; ++i) {
        fill(job, i, origin + i * 20);
        jobs.append(job);
    }
    std::vector<double> ms;
    std::vector<double> cpuMs;
    bool whole = true;
    for (int round = 0; round < 5; ++round) {
        LineStripWindow window;
        window.setLiveMode(false);
        window.processor().skipUnitMerge = true;
        window.setStartTime(origin);
        window.onNewJob(jobs.front());
        QElapsedTimer t;
        t.start();
        const double cpuBefore = threadCpuMs();
        window.handleJobResultsBatch(jobs);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpuMs.push_back(threadCpuMs() - cpuBefore);
        if (window.lineCount() != BatchResults
            || window.line(BatchResults - 1)->pointCount() != std::size_t(BatchJobs)) {
            std::fprintf(stderr, "batch: %d strips, the last holding %zu points of %d\n",
                window.lineCount(),
                window.lineCount() > 0 ? window.line(window.lineCount() - 1)->pointCount() : 0,
                BatchJobs);
            whole = false;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    return {ms[ms.size() / 2], cpuMs[cpuMs.size() / 2], whole};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("Length of the live run."), QStringLiteral("s"), QStringLiteral("30"));
    parser.addOption(secondsOption);
    parser.process(app);
    const int seconds = std::max(1, parser.value(secondsOption).toInt());

    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));

    const BatchFigures batch = runBatch();
    if (!batch.whole) {
        std::fprintf(
            stderr, "linestrip_bench: no batch figure: the strips did not take every job\n");
        return 1;
    }
    const double batchMs = batch.wallMs;
    std::printf("batch: handleJobResultsBatch of %d jobs x %d results: median %.1f ms of 5 (%.1f "
                "ms on the CPU) "
                "(target <= %.0f ms): %s\n",
        BatchJobs, BatchResults, batchMs, batch.cpuMs, BatchTargetMs,
        batchMs <= BatchTargetMs ? "met" : "MISSED");
    std::printf("ratio: %.2f (target <= 1)\n", batchMs / BatchTargetMs);
    std::fflush(stdout);

    const LiveFigures live = runLive(seconds);
    const bool keptUp
        = live.received >= live.afterStrips && live.drainMs < 1000.0 && live.ringSkipped == 0;
    std::printf(
        "live: %lld jobs of %d results in %d s at %d jobs/s; %lld published after the strips "
        "existed, "
        "%lld on the strips, backlog gone %.1f ms after the last job, ring overruns %llu: %s\n",
        static_cast<long long>(live.published), LiveResults, seconds, JobsPerSecond,
        static_cast<long long>(live.afterStrips), static_cast<long long>(live.received),
        live.drainMs, static_cast<unsigned long long>(live.ringSkipped),
        keptUp ? "keeps up" : "FELL BEHIND");
    std::printf("live: mean GUI cost per job %.2f us (a job's period is %.0f us); %.1f frames/s "
                "while feeding\n",
        live.guiUsPerJob, 1e6 / JobsPerSecond, live.fps);
    std::printf("ratio: %.4f (target <= 1)\n", live.guiUsPerJob / (1e6 / JobsPerSecond));
    return keptUp && batchMs <= BatchTargetMs ? 0 : 1;
}
