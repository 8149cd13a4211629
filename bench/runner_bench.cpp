// Throughput of the runner thread against the EDIABAS stand-in answering at once (latency 0,
// scripted results, every pause setting 0), beside the bare API call sequence of one job run.
//
//   runner_bench [seconds per measurement, default 1] [queued jobs, default both 2 and 20]
//
// Prints, for 2 and 20 queued jobs, the bare call sequence over the same job names in the same
// rotation, the published runs per second, the time per run, the runner's own overhead per run
// (time per run minus the bare call sequence) and the ratio of the two ("overhead ratio: X" =
// time per run / bare sequence). Beside it the same ratio of CPU time ("cpu ratio: X"): the time
// each thread ran, which leaves out the waits for a core that a loaded machine adds to both.

#include "core/appsettings.h"
#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "execution/qrunnerthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <vector>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

QJsonObject res(const char *name, int format, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("format"), format},
                       {QStringLiteral("value"), value}};
}

// One job run as every caller makes it: apiJob, state, results of set 1, error code and text.
void bareSequence(const char *job)
{
    QMutexLocker lock(&apiCallLock());
    apiJob("MSD80", job, "", "");
    int state = apiState();
    while (state == APIBUSY)
        state = apiState();
    uint16_t count = 0;
    apiResultNumber(&count, 1);
    char name[ApiMaxResultText];
    char text[ApiMaxResultText];
    for (uint16_t i = 1; i <= count; ++i) {
        apiResultName(name, i, 1);
        apiResultText(text, name, 1, "");
        int32_t format = -1;
        apiResultFormat(&format, name, 1);
        switch (format) {
        case 2: { int16_t v; apiResultInt(&v, name, 1); break; }
        case 4: { int32_t v; apiResultLong(&v, name, 1); break; }
        case 8: { double v; apiResultReal(&v, name, 1); break; }
        default: break;
        }
    }
    apiErrorCode();
    apiErrorText();
}

// Microseconds per run: elapsed, and CPU time of the thread that ran them.
struct PerRun
{
    double wall = 1e9;
    double cpu = 1e9;
};

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The names the runner's queue holds for jobCount jobs, in its rotation order.
std::vector<QByteArray> jobNames(int jobCount)
{
    std::vector<QByteArray> names;
    for (int i = 0; i < jobCount; ++i)
        names.push_back("STATUS_" + QByteArray::number(i));
    return names;
}

// The bare sequence runs the very jobs the runner runs, in the same turn: the stand-in's cost may
// depend on the job names it is given.
PerRun bareMicrosPerRun(int jobCount, double seconds)
{
    {
        QMutexLocker lock(&apiCallLock());
        apiInit();
    }
    const std::vector<QByteArray> names = jobNames(jobCount);
    size_t next = 0;
    const auto runNext = [&] {
        bareSequence(names[next].constData());
        next = next + 1 == names.size() ? 0 : next + 1;
    };
    for (int i = 0; i < 2000; ++i)
        runNext();
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    qint64 runs = 0;
    while (timer.nsecsElapsed() < qint64(seconds * 1e9)) {
        for (int i = 0; i < 1000; ++i)
            runNext();
        runs += 1000;
    }
    PerRun perRun;
    perRun.wall = timer.nsecsElapsed() / 1e3 / double(runs);
    perRun.cpu = (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) * 1e6 / double(runs);
    QMutexLocker lock(&apiCallLock());
    apiEnd();
    return perRun;
}

PerRun runnerMicrosPerRun(int jobCount, double seconds)
{
    JobQueue *queue = JobQueue::instance();
    for (const QByteArray &name : jobNames(jobCount)) {
        CJob job("MSD80", name.toStdString());
        queue->addJob(job);
    }
    QThread thread;
    auto *runner = new QRunnerThread(false);
    // Runs on the new thread before its loop (connected first): that thread's CPU clock.
    clockid_t runnerClock{};
    std::atomic<bool> haveClock{false};
    QObject::connect(&thread, &QThread::started, [&] {
        if (pthread_getcpuclockid(pthread_self(), &runnerClock) == 0)
            haveClock.store(true, std::memory_order_release);
    });
    QObject::connect(&thread, &QThread::started, runner, &QRunnerThread::runLoop);
    runner->moveToThread(&thread);
    thread.start();
    runner->unpause();

    JobResultRing &ring = JobResultRing::instance();
    QThread::msleep(300); // first run initialises the API (and waits 20 ms); let it settle
    const bool timed = haveClock.load(std::memory_order_acquire);
    const quint64 start = ring.head();
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = timed ? cpuSeconds(runnerClock) : 0;
    QThread::msleep(qint64(seconds * 1000));
    const quint64 published = ring.head() - start;
    const double cpu = timed ? cpuSeconds(runnerClock) - cpuStart : 0;
    const double elapsed = timer.nsecsElapsed() / 1e9;

    runner->stop();
    thread.quit();
    thread.wait();
    delete runner;
    for (const CJob &job : queue->getJobs())
        queue->removeJob(job);
    PerRun perRun;
    if (published > 0) {
        perRun.wall = elapsed * 1e6 / double(published);
        perRun.cpu = timed ? cpu * 1e6 / double(published) : 0;
    }
    return perRun;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 1.0;
    std::vector<int> jobCounts{2, 20};
    if (argc > 2)
        jobCounts = {std::max(1, QByteArray(argv[2]).toInt())};

    // The program's log set-up leaves the root logger at WARN.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    AppSettings::setFilePathForTesting(dir.filePath(QStringLiteral("morva.ini")));
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::EdiabasPauseAfterJob, 0);
    settings.setValue(SettingsKeys::SerialPauseAfter, 0);
    settings.setValue(SettingsKeys::SerialPauseBefore, 0);
    settings.setValue(SettingsKeys::SerialPauseRead, 0);

    const QJsonArray set{res("STAT_A_WERT", 8, 812.5), res("STAT_A_EINH", 6, QStringLiteral("1/min")),
                         res("STAT_B_WERT", 4, 42), res("STAT_C_WERT", 2, -3), res("JOB_STATUS", 6, QStringLiteral("OKAY"))};
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("ecu"), QStringLiteral("*")}, {QStringLiteral("job"), QStringLiteral("*")},
                               {QStringLiteral("runs"), QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{1}},
                                                                               {QStringLiteral("sets"), QJsonArray{set}}}}}}}}};
    QFile file(dir.filePath(QStringLiteral("script.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(script).toJson()) < 0) {
        std::fprintf(stderr, "cannot write the script\n");
        return 1;
    }
    file.close();
    qputenv("EDIABAS_SIM_SCRIPT", file.fileName().toLocal8Bit());
    qputenv("EDIABAS_SIM_LATENCY", "0");
    qunsetenv("EDIABAS_SIM_TRACE");

    QString binDir = qEnvironmentVariable("MORVA_BIN_DIR");
    if (binDir.isEmpty())
        binDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    const EdiabasLibraryLoader::Result loaded = EdiabasLibraryLoader::loadAtStartup(binDir);
    if (!loaded.loaded) {
        std::fprintf(stderr, "stand-in not loaded from %s: %s\n", qPrintable(binDir), qPrintable(loaded.errorText));
        return 1;
    }

    // The machine is shared: each figure is the best of three rounds, the rounds interleaved.
    const size_t kinds = jobCounts.size();
    std::vector<PerRun> bare(kinds);
    std::vector<PerRun> runner(kinds);
    const auto keepBest = [](PerRun &best, const PerRun &round) {
        best.wall = std::min(best.wall, round.wall);
        best.cpu = std::min(best.cpu, round.cpu);
    };
    for (int round = 0; round < 3; ++round) {
        for (size_t k = 0; k < kinds; ++k) {
            keepBest(bare[k], bareMicrosPerRun(jobCounts[k], seconds));
            keepBest(runner[k], runnerMicrosPerRun(jobCounts[k], seconds));
        }
    }
    for (size_t k = 0; k < kinds; ++k) {
        const double perRun = runner[k].wall;
        std::printf("bare API call sequence, %2d jobs in turn (5 results): %.2f us per run (%.0f runs/s)\n",
                    jobCounts[k], bare[k].wall, 1e6 / bare[k].wall);
        std::printf("runner thread, %2d queued jobs: %.0f published runs/s (target >= 20000), %.2f us per run, "
                    "runner overhead %.2f us per run, overhead ratio: %.2f (target <= 1.5)\n",
                    jobCounts[k], 1e6 / perRun, perRun, perRun - bare[k].wall, perRun / bare[k].wall);
        if (runner[k].cpu > 0)
            std::printf("  CPU time per run, %2d jobs: bare %.2f us, runner thread %.2f us, cpu ratio: %.2f "
                        "(target <= 1.5)\n",
                        jobCounts[k], bare[k].cpu, runner[k].cpu, runner[k].cpu / bare[k].cpu);
    }
    return 0;
}
