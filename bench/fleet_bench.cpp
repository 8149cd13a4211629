// What one laptop sends beyond itself, measured on this machine with servers the bench starts:
//
// MQTT: a real Mosquitto on a loopback port and the program's publisher on a thread of its own,
// reading the real result ring. Jobs of 20 results at 500 jobs/s are 10,000 values/s, for five
// seconds; the publisher's and its network thread's CPU time (the process's minus the threads
// that make the load) per value delivered is "mqtt cpu us per value". A burst as fast as the
// broker acknowledges says what one Mosquitto takes. Then the same 10,000 values/s for six
// seconds while the broker is stopped (SIGTERM, it keeps its store) at the second and started
// again a second later: a subscriber with a persistent session counts what arrives, and "mqtt
// lost after broker restart: N (counted M)" compares the values that never arrived with those the
// publisher counted lost; N must equal M.
//
// Day files: a burst through the session-database writer while the MQTT publisher reads the same
// ring, its rows/s beside db_bench's own burst figure (db_bench run as a child, same job count):
// the day files, the default, must not get slower with MQTT on.
//
// PostgreSQL: 16 sources at 1,000 jobs/s through the session writer and on to a server the bench
// starts, against a bare COPY of the same rows (fleetpostgres.h).
//
// Exits with 1, and prints no figure, when a part measured nothing; with 1 too when N != M.
//
//   fleet_bench

#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "fleetpostgres.h"
#include "mosquittobroker.h"
#include "core/appsettings.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"
#include "mqtttestsubscriber.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kResults = 20;
constexpr int kJobsPerSecond = 500; // x 20 results: 10,000 values/s
constexpr qint64 kBaseMs = 1797581702000;
constexpr int kDayFileJobs = 20000;

// The CPU seconds /proc gives in a stat file (clock ticks); 0 when it cannot be read.
double statCpuSeconds(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return 0;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of every thread of this process but those named.
double otherThreadsCpuSeconds(const QSet<qint64> &excluded)
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!excluded.contains(tid.toLongLong()))
            seconds += statCpuSeconds(tasks.filePath(tid + QStringLiteral("/stat")));
    }
    return seconds;
}

JobPtr makeJob(qint64 index)
{
    JobPtr job(new CJob("DME", "STATUS_FLEET"));
    job->lastExecTime = kBaseMs + index;
    job->results.reserve(kResults);
    for (int r = 0; r < kResults; ++r) {
        CJobResult result;
        result.name = "STAT_VALUE_" + std::to_string(r);
        result.unit = r % 2 ? "°C" : "1/min";
        result.format = CJobResult::FormatReal;
        result.realValue = index * 0.125 + r;
        job->results.push_back(std::move(result));
    }
    return job;
}

// Runs the event loop of this thread until done() holds or the bound passed.
template <typename Done> bool runUntil(Done done, int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The publisher on its own thread, as the program runs it.
class PublisherThread
{
public:
    explicit PublisherThread(const MqttSettings &settings)
    {
        m_publisher = new MqttPublisher;
        m_publisher->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_publisher, [this, settings] { m_publisher->start(settings); },
            Qt::BlockingQueuedConnection);
    }
    ~PublisherThread()
    {
        QMetaObject::invokeMethod(
            m_publisher, [this] { m_publisher->stop(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(
            m_publisher, [this] { delete m_publisher; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    MqttPublisher &publisher() { return *m_publisher; }
    bool settled()
    {
        const MqttPublisher::Figures f = m_publisher->figures();
        return f.held == 0 && f.inFlight == 0;
    }

private:
    QThread m_thread;
    MqttPublisher *m_publisher = nullptr;
};

// Publishes jobs from first on at kJobsPerSecond for seconds, from a thread of its own whose id
// goes into generatorTid.
void publishSteady(
    qint64 first, int seconds, std::atomic<bool> &done, std::atomic<qint64> &generatorTid)
{
    std::thread generator([&] {
        generatorTid.store(qint64(gettid()));
        const auto begin = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(1000000000LL / kJobsPerSecond);
        const qint64 jobs = qint64(kJobsPerSecond) * seconds;
        for (qint64 i = 0; i < jobs; ++i) {
            std::this_thread::sleep_until(begin + period * i);
            JobResultRing::instance().publish(makeJob(first + i), 0);
        }
        done.store(true);
    });
    runUntil([&] { return done.load(); }, 60000);
    generator.join();
}

MqttSettings settingsFor(quint16 port)
{
    MqttSettings settings;
    settings.enabled = true;
    settings.port = port;
    settings.qos = 1;
    settings.userUnits = false;
    return settings;
}

// Steady 10,000 values/s at qos for five seconds: the CPU per value delivered, 0 when none was.
double steadyCpuPerValueUs(MosquittoBroker &broker, int qos)
{
    double cpuPerValueUs = 0;
    quint64 steadyDelivered = 0;
    {
        MqttSettings settings = settingsFor(broker.port());
        settings.qos = qos;
        PublisherThread thread(settings);
        if (!runUntil(
                [&] {
                    return thread.publisher().status().state == MqttPublisher::State::Connected;
                },
                10000)) {
            std::fprintf(stderr, "mqtt: the publisher did not connect\n");
            return 0;
        }
        std::atomic<bool> done{false};
        std::atomic<qint64> generatorTid{0};
        // The threads that make the load and wait for it are not the publisher's; the rest are
        // (the publisher's thread, libmosquitto's network thread, Qt's helpers, mostly idle).
        const qint64 mainTid = qint64(gettid());
        const double before = otherThreadsCpuSeconds({mainTid});
        publishSteady(0, 5, done, generatorTid);
        runUntil(
            [&] {
                return thread.publisher().figures().published
                    == quint64(5 * kJobsPerSecond * kResults)
                    && thread.settled();
            },
            30000);
        // The generator has ended: its thread no longer shows in /proc, as it did not at the start
        // of its own; what it spent is in neither figure.
        const double publisherCpu = otherThreadsCpuSeconds({mainTid, generatorTid.load()}) - before;
        const MqttPublisher::Figures f = thread.publisher().figures();
        steadyDelivered = f.delivered;
        if (steadyDelivered == 0) {
            std::fprintf(stderr, "mqtt: nothing was delivered\n");
            return 0;
        }
        cpuPerValueUs = publisherCpu * 1e6 / double(steadyDelivered);
        std::printf("mqtt steady QoS %d: %llu values published at %d values/s, %llu delivered, "
                    "%llu lost\n",
            qos, static_cast<unsigned long long>(f.published), kJobsPerSecond * kResults,
            static_cast<unsigned long long>(f.delivered), static_cast<unsigned long long>(f.lost));
    }
    return cpuPerValueUs;
}

bool restartRun(MosquittoBroker &broker, int holdLimit, qint64 first, const char *bound);

bool runMqtt(MosquittoBroker &broker)
{
    const double qos1 = steadyCpuPerValueUs(broker, 1);
    if (qos1 <= 0)
        return false;
    std::printf("mqtt cpu us per value: %.2f\n", qos1);
    const double qos0 = steadyCpuPerValueUs(broker, 0);
    if (qos0 > 0)
        std::printf("mqtt cpu us per value at QoS 0: %.2f\n", qos0);

    // A burst as fast as the broker takes it (the publisher kept within half a ring of the load,
    // and holding all of it while the broker falls behind).
    {
        MqttSettings settings = settingsFor(broker.port());
        settings.holdLimit = 1000000;
        PublisherThread thread(settings);
        runUntil(
            [&] { return thread.publisher().status().state == MqttPublisher::State::Connected; },
            10000);
        const qint64 jobs = 5000;
        std::atomic<bool> done{false};
        const QString brokerStat = QStringLiteral("/proc/%1/stat").arg(broker.pid());
        const double brokerBefore = statCpuSeconds(brokerStat);
        QElapsedTimer clock;
        clock.start();
        std::thread generator([&] {
            for (qint64 i = 0; i < jobs; ++i) {
                while (i - qint64(thread.publisher().figures().published / kResults)
                    >= qint64(JobResultRing::SlotCount / 2))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                JobResultRing::instance().publish(makeJob(i), 0);
            }
            done.store(true);
        });
        while (!done.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        generator.join();
        runUntil(
            [&] {
                return thread.publisher().figures().published == quint64(jobs * kResults)
                    && thread.settled();
            },
            120000);
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double brokerCpu = statCpuSeconds(brokerStat) - brokerBefore;
        const MqttPublisher::Figures f = thread.publisher().figures();
        std::printf("mqtt burst: %llu values delivered in %.2f s: %.0f values/s (%llu lost, %llu "
                    "ring runs skipped); the broker's CPU %.0f%% of a core, %.1f us per value\n",
            static_cast<unsigned long long>(f.delivered), seconds, f.delivered / seconds,
            static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.ringSkipped),
            brokerCpu * 100 / seconds, f.delivered ? brokerCpu * 1e6 / double(f.delivered) : 0.0);
    }

    return restartRun(broker, SettingsKeys::MqttHoldLimit.defaultValue, 1000000, nullptr)
        && restartRun(broker, 2000, 2000000, "2000 values held at most");
}

// 10,000 values/s for six seconds, the broker stopped (SIGTERM) at the second and started again a
// second later; values from first on. Says what never arrived against what was counted lost;
// false when they differ or nothing arrived.
bool restartRun(MosquittoBroker &broker, int holdLimit, qint64 first, const char *bound)
{
    MqttTestSubscriber subscriber(
        broker.port(), "morva/#", QByteArray("fleet-bench-") + QByteArray::number(first));
    if (!subscriber.waitSubscribed()) {
        std::fprintf(stderr, "mqtt: the subscriber did not subscribe\n");
        return false;
    }
    MqttSettings settings = settingsFor(broker.port());
    settings.holdLimit = holdLimit;
    PublisherThread thread(settings);
    runUntil([&] { return thread.publisher().status().state == MqttPublisher::State::Connected; },
        10000);
    const int seconds = 6;
    std::atomic<bool> done{false};
    std::thread generator([&] {
        const auto begin = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(1000000000LL / kJobsPerSecond);
        for (qint64 i = 0; i < qint64(kJobsPerSecond) * seconds; ++i) {
            std::this_thread::sleep_until(begin + period * i);
            JobResultRing::instance().publish(makeJob(first + i), 0);
        }
        done.store(true);
    });
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() >= 2000; }, 10000);
    broker.stop();
    runUntil([&] { return clock.elapsed() >= 3000; }, 10000);
    const bool restarted = broker.start();
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    generator.join();
    const quint64 published = quint64(kJobsPerSecond) * seconds * kResults;
    runUntil(
        [&] { return thread.publisher().figures().published == published && thread.settled(); },
        120000);
    const auto distinct = [&subscriber, first] {
        QSet<QByteArray> seen;
        for (const MqttTestSubscriber::Message &message : subscriber.messages()) {
            if (message.topic.endsWith("/status"))
                continue;
            const qint64 ms = QJsonDocument::fromJson(message.payload)
                                  .object()
                                  .value(QStringLiteral("ms"))
                                  .toInteger();
            if (ms >= kBaseMs + first)
                seen.insert(message.topic + '@' + QByteArray::number(ms));
        }
        return quint64(seen.size());
    };
    const MqttPublisher::Figures f = thread.publisher().figures();
    runUntil([&] { return distinct() >= f.delivered; }, 60000);
    const quint64 arrived = distinct();
    if (!restarted || arrived == 0) {
        std::fprintf(stderr, "mqtt: the broker did not come back or nothing arrived\n");
        return false;
    }
    const quint64 missing = f.published - std::min(arrived, f.published);
    std::printf("mqtt restart run, %d values held at most: %llu published, %llu arrived, %llu "
                "counted lost\n",
        holdLimit, static_cast<unsigned long long>(f.published),
        static_cast<unsigned long long>(arrived), static_cast<unsigned long long>(f.lost));
    std::printf("mqtt lost after broker restart%s%s: %llu (counted %llu)\n", bound ? ", " : "",
        bound ? bound : "", static_cast<unsigned long long>(missing),
        static_cast<unsigned long long>(f.lost));
    return missing == f.lost;
}

qint64 dayFileRows(const QString &path)
{
    qint64 rows = -1;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fleet"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM job_executions")) && query.next())
                rows = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fleet"));
    return rows;
}

// db_bench's burst figure for the same job count, from db_bench beside this program; 0 when it
// is not there or said none.
double dbBenchRowsPerSecond()
{
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/db_bench"),
        {QString::number(kDayFileJobs), QStringLiteral("0"), QStringLiteral("2000")});
    if (!child.waitForFinished(600000))
        return 0;
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QRegularExpression burst(
        QStringLiteral("^burst:.*\\n.* (\\d+) rows/s"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = burst.match(out);
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

struct DayFileRun
{
    qint64 rows = 0;
    quint64 lost = 0;
    double rowsPerSecond = 0;
};

// kDayFileJobs jobs through the session-database writer as db_bench's burst publishes them; with
// mqtt, the MQTT publisher reads the same ring meanwhile, as in a program that has it on.
DayFileRun runDayFiles(MosquittoBroker &broker, bool mqtt)
{
    QTemporaryDir dir;
    SessionDatabase::setFolder(dir.path());
    DayFileRun run;
    {
        std::unique_ptr<PublisherThread> publisher;
        if (mqtt) {
            MqttSettings settings = settingsFor(broker.port());
            settings.holdLimit = 1000000;
            publisher = std::make_unique<PublisherThread>(settings);
        }
        auto *worker = new DatabaseWorker();
        QFuture<void> loop
            = QtConcurrent::run(QThreadPool::globalInstance(), [worker] { worker->process(); });
        CJob queued("DME", "STATUS_FLEET");
        JobQueue::instance()->addJob(queued);
        std::vector<JobPtr> pool;
        for (int p = 0; p < 256; ++p)
            pool.push_back(makeJob(p));
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        std::thread generator([&] {
            for (qint64 i = 0; i < kDayFileJobs; ++i) {
                while (i - qint64(worker->drainedCount()) >= qint64(JobResultRing::SlotCount / 2))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                JobResultRing::instance().publish(pool[size_t(i % 256)], 0);
            }
            done.store(true);
        });
        runUntil([&] { return done.load(); }, 600000);
        generator.join();
        // The drain has read every job, then the writer ends as the program's shutdown ends it.
        runUntil([&] { return worker->drainedCount() >= quint64(kDayFileJobs); }, 60000);
        worker->flushRingBuffer();
        worker->setStopped(true);
        loop.waitForFinished();
        const double seconds = clock.nsecsElapsed() / 1e9;
        run.lost = worker->lostExecutions();
        const QString path = SessionDatabase::dayFilePath();
        delete worker;
        JobQueue::instance()->removeJob(queued);
        run.rows = dayFileRows(path);
        run.rowsPerSecond = run.rows / seconds;
    }
    SessionDatabase::setFolder(QString());
    return run;
}

bool runDayFiles(MosquittoBroker &broker)
{
    // The default first: MQTT off, the day files alone, against db_bench's own figure. Each the
    // better of two runs: the first of a process also pays for loading SQLite and the ring's
    // first lap, and a loaded machine moves either by a fifth from run to run.
    const double alone = std::max(dbBenchRowsPerSecond(), dbBenchRowsPerSecond());
    DayFileRun plain = runDayFiles(broker, false);
    const DayFileRun second = runDayFiles(broker, false);
    if (second.rowsPerSecond > plain.rowsPerSecond)
        plain = second;
    if (plain.rows <= 0) {
        std::fprintf(stderr, "day files: no rows were written\n");
        return false;
    }
    std::printf("day files (the default, mqtt off): %lld jobs x %d results, %lld stored, %llu "
                "counted lost, %.0f rows/s\n",
        static_cast<long long>(kDayFileJobs), kResults, static_cast<long long>(plain.rows),
        static_cast<unsigned long long>(plain.lost), plain.rowsPerSecond);
    if (alone <= 0) {
        std::printf("day files: db_bench gave no figure to compare with\n");
    } else {
        const double ratio = plain.rowsPerSecond / alone;
        std::printf("day files vs db_bench burst (%.0f rows/s): ratio %.2f, %s\n", alone, ratio,
            ratio >= 0.85 ? "matches" : "SLOWER");
    }
    // The same with MQTT on: its publisher shares the ring and the machine's cores.
    const DayFileRun withMqtt = runDayFiles(broker, true);
    std::printf("day files with mqtt on: %lld stored, %llu counted lost, %.0f rows/s\n",
        static_cast<long long>(withMqtt.rows), static_cast<unsigned long long>(withMqtt.lost),
        withMqtt.rowsPerSecond);
    return withMqtt.rows > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(
            stderr, "fleet_bench: Mosquitto did not start: %s\n", qPrintable(broker.error()));
        return 1;
    }
    bool ok = runMqtt(broker);

    // PostgreSQL, with its own server, between the MQTT and the day-file parts.
    ok = runFleetPostgres() == 0 && ok;

    ok = runDayFiles(broker) && ok;
    return ok ? 0 : 1;
}
