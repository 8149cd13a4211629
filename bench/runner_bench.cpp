// Throughput of the runner thread against the EDIABAS stand-in answering at once (latency 0,
// scripted results, every pause setting 0), beside the bare API call sequence of one job run.
//
//   runner_bench [seconds per measurement, default 0.3] [queued jobs, default both 2 and 20] [CPU]
//
// Prints, for 2 and 20 queued jobs, the bare call sequence over the same job names in the same
// rotation, the published runs per second, the time per run, the runner's own overhead per run
// (time per run minus the bare call sequence) and the ratio of the two ("overhead ratio: X" =
// time per run / bare sequence). Beside it the same ratio of CPU time ("cpu ratio: X"): the time
// each thread ran, which leaves out the waits for a core that a loaded machine adds to both.
//
// How the two sides are made comparable. On a virtual machine the virtual CPUs do not run at one
// speed: the same loop costs up to a third more CPU time on one than on another, and which ones
// are slow changes with the host's load. A thread that landed on a slow one made a whole figure
// slow, so a bare sequence on the main thread and a runner thread placed elsewhere gave ratios
// from 1.4 to 2.0 from one start to the next. Here both sides run the same way: each on a QThread
// of its own (so each allocates from a thread's own heap arena, as the runner does), both pinned
// to the same CPU (the one given, else the one the program started on). One runner per job count
// is kept for all rounds and paused while the bare side runs; the rounds alternate bare and
// runner measurements, and each figure is the median over the rounds, the ratios the median of
// the rounds' own ratios (each a bare and a runner measurement taken one right after the other).
// The bare side runs exactly the calls it did before, on the API the runner opened.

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
#include <sched.h>
#include <vector>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

constexpr int RoundCount = 7;

QJsonObject res(const char *name, int format, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
        {QStringLiteral("format"), format}, {QStringLiteral("value"), value}};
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
        case 2: {
            int16_t v;
            apiResultInt(&v, name, 1);
            break;
        }
        case 4: {
            int32_t v;
            apiResultLong(&v, name, 1);
            break;
        }
        case 8: {
            double v;
            apiResultReal(&v, name, 1);
            break;
        }
        default:
            break;
        }
    }
    apiErrorCode();
    apiErrorText();
}

// Microseconds per run: elapsed, and CPU time of the thread that ran them.
struct PerRun
{
    double wall = 0;
    double cpu = 0;
};

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Binds the calling thread to one CPU; false when the system refused.
bool pinCurrentThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// A thread started and bound to the bench's CPU before anything runs on it.
void startPinned(QThread &thread, int cpu, std::atomic<bool> &pinned)
{
    QObject::connect(
        &thread, &QThread::started, [cpu, &pinned] { pinned.store(pinCurrentThread(cpu)); });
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
// depend on the job names it is given. Runs on the bare side's thread.
PerRun bareMicrosPerRun(int jobCount, double seconds)
{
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
    return perRun;
}

// The figures of one job count: per round a bare and a runner measurement.
struct Rounds
{
    std::vector<double> bareWall, bareCpu, runnerWall, runnerCpu, wallRatio, cpuRatio;
};

// One runner over jobCount queued jobs, measured in rounds against the bare sequence; the runner
// is paused while the bare side runs.
bool measure(int jobCount, double seconds, int cpu, Rounds &rounds)
{
    JobQueue *queue = JobQueue::instance();
    for (const QByteArray &name : jobNames(jobCount)) {
        CJob job("MSD80", name.toStdString());
        queue->addJob(job);
    }
    QThread bareThread;
    QObject bareContext;
    std::atomic<bool> barePinned{false};
    startPinned(bareThread, cpu, barePinned);
    bareContext.moveToThread(&bareThread);
    bareThread.start();

    QThread runnerThread;
    auto *runner = new QRunnerThread(false);
    std::atomic<bool> runnerPinned{false};
    startPinned(runnerThread, cpu, runnerPinned);
    // Runs on the new thread before its loop (connected after the binding): that thread's CPU clock.
    clockid_t runnerClock{};
    std::atomic<bool> haveClock{false};
    QObject::connect(&runnerThread, &QThread::started, [&] {
        if (pthread_getcpuclockid(pthread_self(), &runnerClock) == 0)
            haveClock.store(true, std::memory_order_release);
    });
    std::atomic<bool> paused{false};
    QObject::connect(
        runner, &QRunnerThread::statusChanged, runner,
        [&paused](int status) { paused.store(status == QRunnerThread::Paused); },
        Qt::DirectConnection);
    QObject::connect(&runnerThread, &QThread::started, runner, &QRunnerThread::runLoop);
    runner->moveToThread(&runnerThread);
    runnerThread.start();
    runner->unpause();

    JobResultRing &ring = JobResultRing::instance();
    QThread::msleep(300); // the first run initialises the API (and waits 20 ms); let it settle
    bool ok = barePinned.load() && runnerPinned.load() && haveClock.load(std::memory_order_acquire)
        && ring.head() > 0;
    for (int round = 0; ok && round < RoundCount; ++round) {
        runner->pause();
        while (!paused.load())
            QThread::usleep(100);
        PerRun bare;
        QMetaObject::invokeMethod(
            &bareContext, [&] { bare = bareMicrosPerRun(jobCount, seconds); },
            Qt::BlockingQueuedConnection);

        paused.store(false);
        runner->unpause();
        QThread::msleep(20);
        const quint64 start = ring.head();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuSeconds(runnerClock);
        QThread::msleep(qint64(seconds * 1000));
        const quint64 published = ring.head() - start;
        const double cpuSpent = cpuSeconds(runnerClock) - cpuStart;
        const double elapsed = timer.nsecsElapsed() / 1e9;
        if (published == 0) {
            ok = false;
            break;
        }
        const PerRun ran{elapsed * 1e6 / double(published), cpuSpent * 1e6 / double(published)};
        rounds.bareWall.push_back(bare.wall);
        rounds.bareCpu.push_back(bare.cpu);
        rounds.runnerWall.push_back(ran.wall);
        rounds.runnerCpu.push_back(ran.cpu);
        rounds.wallRatio.push_back(ran.wall / bare.wall);
        rounds.cpuRatio.push_back(ran.cpu / bare.cpu);
    }

    runner->stop();
    runnerThread.quit();
    runnerThread.wait();
    delete runner;
    bareThread.quit();
    bareThread.wait();
    for (const CJob &job : queue->getJobs())
        queue->removeJob(job);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 0.3;
    std::vector<int> jobCounts{2, 20};
    if (argc > 2)
        jobCounts = {std::max(1, QByteArray(argv[2]).toInt())};
    const int cpu = argc > 3 ? QByteArray(argv[3]).toInt() : sched_getcpu();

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

    const QJsonArray set{res("STAT_A_WERT", 8, 812.5),
        res("STAT_A_EINH", 6, QStringLiteral("1/min")), res("STAT_B_WERT", 4, 42),
        res("STAT_C_WERT", 2, -3), res("JOB_STATUS", 6, QStringLiteral("OKAY"))};
    const QJsonObject script{{QStringLiteral("jobs"),
        QJsonArray{QJsonObject{{QStringLiteral("ecu"), QStringLiteral("*")},
            {QStringLiteral("job"), QStringLiteral("*")},
            {QStringLiteral("runs"),
                QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{1}},
                    {QStringLiteral("sets"), QJsonArray{QJsonValue(set)}}}}}}}}};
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
        std::fprintf(stderr, "stand-in not loaded from %s: %s\n", qPrintable(binDir),
            qPrintable(loaded.errorText));
        return 1;
    }

    std::printf("bare sequence and runner each on a thread of its own, both bound to CPU %d; "
                "medians of %d rounds "
                "of %.2f s each side\n",
        cpu, RoundCount, seconds);
    for (const int jobCount : jobCounts) {
        Rounds rounds;
        if (!measure(jobCount, seconds, cpu, rounds)) {
            std::fprintf(stderr,
                "%d jobs: the runner published nothing, or CPU %d cannot be bound\n", jobCount,
                cpu);
            return 1;
        }
        const double bare = median(rounds.bareWall);
        const double perRun = median(rounds.runnerWall);
        const double ratio = median(rounds.wallRatio);
        std::printf(
            "bare API call sequence, %2d jobs in turn (5 results): %.2f us per run (%.0f runs/s)\n",
            jobCount, bare, 1e6 / bare);
        std::printf("runner thread, %2d queued jobs: %.0f published runs/s (target >= 20000), %.2f "
                    "us per run, "
                    "runner overhead %.2f us per run, overhead ratio: %.2f (target <= 1.5)\n",
            jobCount, 1e6 / perRun, perRun, perRun - bare, ratio);
        std::printf(
            "  CPU time per run, %2d jobs: bare %.2f us, runner thread %.2f us, cpu ratio: %.2f "
            "(target <= 1.5)\n",
            jobCount, median(rounds.bareCpu), median(rounds.runnerCpu), median(rounds.cpuRatio));
        const auto [low, high]
            = std::minmax_element(rounds.wallRatio.begin(), rounds.wallRatio.end());
        std::printf(
            "  overhead ratio of the rounds, %2d jobs: %.2f to %.2f\n", jobCount, *low, *high);
    }
    return 0;
}
