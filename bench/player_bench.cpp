// What a replay costs a drive, measured with the program's own stores and doors on the process's
// lanes and a Mosquitto the bench starts (the MQTT tests' fixture, as fleet_bench does):
//
// One live job of 40 results at 100 Hz from a thread of its own for 10 s, and beside it a
// 40-column 100 Hz CSV log played at 20× on the player's own thread with the real clock, followed
// by a view turned to the log. The day-file writer, the logging service (a CSV log of the live
// job's columns), the MQTT publisher (discovery and retained values on) and the view read the
// stream as the program runs them. Then:
//   "live runs lost while playing": live runs missing from the day file, the CSV log or the live
//     MQTT topics (each sink's shortfall, summed);
//   "played rows counted lost": every loss any store or door counted or marked while only played
//     rows could have been lost (the writer's lost count and the file's marks, the CSV feed's,
//     MQTT's, the view's and the followers' played-lane skips);
//   "played values retained or announced on MQTT": retained messages on played topics and
//     discovery configs of played topics, as a late subscriber finds them;
//   "played speed at 10x": a stored run of a day file (the same drive) played at 10× for 10 s
//     with the same followers, its played log time over the wall time from play to the last row.
// Each 0 and a speed of 9.5 to 10.5 are the goals. Exits with 1, and prints no figure, when a
// part measured nothing.
//
//   player_bench

#include "benchprocess.h"
#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "core/sharedworkerthread.h"
#include "logging/csvplayedlog.h"
#include "logging/databaseworker.h"
#include "logging/datalogger.h"
#include "logging/loggingservice.h"
#include "logging/logplayer.h"
#include "logging/sessiondatabase.h"
#include "logging/storedrunplayedlog.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "mqtttestsubscriber.h"
#include "playeddrive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <log4cplus/logger.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using playeddrive::column;
using playeddrive::Columns;
using playeddrive::liveRun;
using playeddrive::RateHz;

constexpr int RunSeconds = 10;
constexpr int LiveRuns = RunSeconds * RateHz;
constexpr int LogRows = 20 * RunSeconds * RateHz + 1000;
constexpr qint64 LogStartMs = 1767225600000; // 2026-01-01, the recorded drive
constexpr int PlayedRun = 1;

double cell(int row, int c)
{
    return double(900 + (row * 7 + c * 13) % 5000);
}

bool writeLog(const QString &path)
{
    QFile file(path);
    const QByteArray text = playeddrive::logText(LogRows, cell);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The same drive as a stored run of a day file.
bool writeDayFile(const QString &path)
{
    const QString name = QStringLiteral("player-bench-dayfile");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &sql : SessionDatabase::schemaStatements())
            ok = ok && query.exec(sql);
        ok = ok
            && query.exec(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, "
                                         "startTime, endTime, runningTime, virtualName) VALUES "
                                         "(%1, 'DUMMYECU', 'DUMMYJOB', '', %2, %3, 0, '')")
                              .arg(PlayedRun)
                              .arg(LogStartMs)
                              .arg(LogStartMs + LogRows * 10));
        for (int c = 1; ok && c <= Columns; ++c)
            ok = query.exec(QStringLiteral("INSERT INTO result_definitions (jobId, idx, name, "
                                           "unit) VALUES (%1, %2, '%3', '')")
                                .arg(PlayedRun)
                                .arg(c - 1)
                                .arg(QString::fromLatin1(column(c))));
        ok = ok && db.transaction();
        ok = ok && query.prepare(QLatin1String(SessionDatabase::InsertExecution));
        for (int r = 0; ok && r < LogRows; ++r) {
            QByteArray values = "[";
            for (int c = 1; c <= Columns; ++c)
                values += (c > 1 ? "," : "") + QByteArray::number(cell(r, c));
            values += ']';
            query.addBindValue(PlayedRun);
            query.addBindValue(r);
            query.addBindValue(LogStartMs + qint64(r) * 1000 / RateHz);
            query.addBindValue(QString::fromLatin1(values));
            ok = query.exec();
        }
        ok = ok && db.commit();
        if (!ok)
            std::fprintf(stderr, "player_bench: day file: %s\n",
                qPrintable(query.lastError().text() + db.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

using benchprocess::runUntil;

// A view turned to the log: counts what it is handed.
class View : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr) override { m_rows.fetch_add(1, std::memory_order_relaxed); }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }
    quint64 rows() const { return m_rows.load(std::memory_order_relaxed); }

private:
    std::atomic<quint64> m_rows{0};
};

// The player on its own thread with the real clock, as the program runs it.
class PlayerThread
{
public:
    explicit PlayerThread(std::unique_ptr<PlayedLog> log)
    {
        m_player = new LogPlayer(std::move(log));
        m_player->moveToThread(&m_thread);
        QObject::connect(
            m_player, &LogPlayer::positionChanged, m_player, [this](int row, qint64 timeMs) {
                m_row.store(row, std::memory_order_relaxed);
                m_timeMs.store(timeMs, std::memory_order_relaxed);
            });
        QObject::connect(
            m_player, &LogPlayer::slowed, m_player, [this](bool slowed, const QString &) {
                if (slowed)
                    m_slowed.fetch_add(1, std::memory_order_relaxed);
            });
        m_thread.start();
        QMetaObject::invokeMethod(m_player, &LogPlayer::open, Qt::BlockingQueuedConnection);
    }
    ~PlayerThread()
    {
        QMetaObject::invokeMethod(
            m_player, [this] { delete m_player; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString timeBase() const { return m_player->timeBase(); }
    qint64 firstTime() const { return m_player->firstTime(); }
    void play(double speed)
    {
        QMetaObject::invokeMethod(
            m_player,
            [this, speed] {
                m_player->setSpeed(speed);
                m_player->play();
            },
            Qt::BlockingQueuedConnection);
    }
    void pause()
    {
        QMetaObject::invokeMethod(
            m_player, [this] { m_player->pause(); }, Qt::BlockingQueuedConnection);
    }
    int row() const { return m_row.load(std::memory_order_relaxed); }
    qint64 timeMs() const { return m_timeMs.load(std::memory_order_relaxed); }
    int slowedCount() const { return m_slowed.load(std::memory_order_relaxed); }

private:
    QThread m_thread;
    LogPlayer *m_player = nullptr;
    std::atomic<int> m_row{-1};
    std::atomic<qint64> m_timeMs{0};
    std::atomic<int> m_slowed{0};
};

// The program's stores and doors on the process's lanes.
struct Sinks
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseWorker> worker;
    QFuture<void> loop;
    std::unique_ptr<LoggingService> logging;
    DataLogger *logger = nullptr;
    QThread mqttThread;
    MqttPublisher *publisher = nullptr;

    bool start(quint16 brokerPort)
    {
        SessionDatabase::setFolder(dir.path());
        worker = std::make_unique<DatabaseWorker>();
        DatabaseWorker *w = worker.get();
        loop = QtConcurrent::run(QThreadPool::globalInstance(), [w] { w->process(); });
        CJob queued("DUMMYECU", "DUMMYJOB");
        JobQueue::instance()->addJob(queued);
        logging = std::make_unique<LoggingService>(ResultLanes::process());
        logger = logging->createLogger();
        logger->setSeparator(',');
        logger->setTimeFormat(0);
        logger->setLogFolder(dir.path());
        CJob liveJob("DUMMYECU", "DUMMYJOB");
        for (int c = 1; c <= Columns; ++c) {
            CJobResult r;
            r.name = column(c).toStdString();
            logger->addToFilter(CJobResultPair(liveJob, r));
        }
        if (!logging->startSession(QStringLiteral("bench"), logger, true))
            return false;
        publisher = new MqttPublisher;
        publisher->moveToThread(&mqttThread);
        mqttThread.start();
        MqttSettings settings;
        settings.enabled = true;
        settings.port = brokerPort;
        settings.discovery = true;
        bool started = false;
        QMetaObject::invokeMethod(
            publisher, [&] { started = publisher->start(settings); }, Qt::BlockingQueuedConnection);
        return started
            && runUntil(
                [this] { return publisher->status().state == MqttPublisher::State::Connected; },
                10000)
            && runUntil([this] { return !logger->fileName().isEmpty(); }, 10000);
    }

    // A figure the day file gives by sql; -1 when it cannot be read.
    static qint64 fileFigure(const QString &sql)
    {
        const QString name = QStringLiteral("player-bench-figure");
        qint64 figure = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(SessionDatabase::dayFilePath());
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(sql) && query.next())
                    figure = query.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return figure;
    }
    qint64 storedRuns() const
    {
        return fileFigure(QStringLiteral("SELECT COUNT(*) FROM job_executions"));
    }
    qint64 markedLost() const
    {
        return fileFigure(QStringLiteral("SELECT IFNULL(SUM(count), 0) FROM lost_executions"));
    }

    void stop()
    {
        if (publisher) {
            QMetaObject::invokeMethod(
                publisher, [this] { publisher->stop(); }, Qt::BlockingQueuedConnection);
            QMetaObject::invokeMethod(
                publisher, [this] { delete publisher; }, Qt::BlockingQueuedConnection);
            publisher = nullptr;
            mqttThread.quit();
            mqttThread.wait();
        }
        if (logging) {
            logging->stopSession(QStringLiteral("bench"));
            runUntil([this] { return logging->sessionIds().isEmpty(); }, 10000);
        }
        if (worker) {
            worker->flushRingBuffer();
            worker->setStopped(true);
            loop.waitForFinished();
        }
        for (const CJob &job : JobQueue::instance()->getJobs())
            JobQueue::instance()->removeJob(job);
    }
};

// Live runs at 100 Hz from a thread of their own for RunSeconds, the player at speed meanwhile.
void playBesideLive(PlayerThread &player, double speed, qint64 liveStartMs)
{
    std::atomic<bool> done{false};
    std::thread live([&] {
        const auto begin = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(1000000000LL / RateHz);
        for (int i = 0; i < LiveRuns; ++i) {
            std::this_thread::sleep_until(begin + period * i);
            JobResultRing::instance().publish(liveRun(liveStartMs, i), 0);
        }
        done.store(true);
    });
    player.play(speed);
    runUntil([&] { return done.load(); }, (RunSeconds + 30) * 1000);
    live.join();
    player.pause();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    registerJobMetaTypes();
    QTemporaryDir logs;
    const QString csvPath = QDir(logs.path()).filePath(QStringLiteral("drive.csv"));
    const QString dayPath = QDir(logs.path()).filePath(QStringLiteral("2026_01_01.db"));
    if (!writeLog(csvPath) || !writeDayFile(dayPath)) {
        std::fprintf(stderr, "player_bench: cannot write the recorded drive\n");
        return 1;
    }

    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "player_bench: no broker: %s\n", qPrintable(broker.error()));
        return 1;
    }
    MqttTestSubscriber liveTopics(broker.port(), "morva/car/DUMMYECU/#");
    MqttTestSubscriber announced(broker.port(), "homeassistant/#");
    if (!liveTopics.waitSubscribed() || !announced.waitSubscribed()) {
        std::fprintf(stderr, "player_bench: the subscribers did not subscribe\n");
        return 1;
    }

    // 20x beside the live job.
    Sinks sinks;
    if (!sinks.start(broker.port())) {
        std::fprintf(stderr, "player_bench: the stores and doors did not start\n");
        return 1;
    }
    View view;
    auto *receiver = new DataReceiver(view);
    quint64 viewLost = 0;
    int played20 = 0;
    int slowed20 = 0;
    const qint64 liveStartMs = QDateTime::currentMSecsSinceEpoch();
    {
        PlayerThread player(std::make_unique<CsvPlayedLog>(csvPath));
        receiver->setTimeBase(player.timeBase());
        receiver->moveToThread(sharedWorkerThread());
        receiver->startRingDrain(5);
        playBesideLive(player, 20.0, liveStartMs);
        played20 = player.row() + 1;
        slowed20 = player.slowedCount();
        runUntil([&] { return view.rows() >= quint64(played20); }, 60000);
    }
    const bool allLive = runUntil(
        [&] {
            return sinks.storedRuns() >= LiveRuns && sinks.logger->linesWritten() >= LiveRuns
                && liveTopics.count() >= Columns * LiveRuns;
        },
        60000);
    const qint64 stored = sinks.storedRuns();
    const int csvLines = sinks.logger->linesWritten();
    const int liveValues = liveTopics.count();
    const quint64 dbLost = sinks.worker->lostExecutions();
    const qint64 marked = sinks.markedLost();
    const quint64 csvLost = sinks.logging->skippedCount();
    const MqttPublisher::Figures mqtt = sinks.publisher->figures();
    viewLost = receiver->lostCount();
    receiver->stopRingDrain();
    delete receiver;

    // 10x of the stored run, the same followers, the clock from play to its last row.
    double speed10 = 0;
    int rows10 = 0;
    {
        View tenView;
        auto *tenReceiver = new DataReceiver(tenView);
        PlayerThread player(std::make_unique<StoredRunPlayedLog>(dayPath, PlayedRun));
        tenReceiver->setTimeBase(player.timeBase());
        tenReceiver->moveToThread(sharedWorkerThread());
        tenReceiver->startRingDrain(5);
        QElapsedTimer wall;
        wall.start();
        player.play(10.0);
        runUntil([] { return false; }, RunSeconds * 1000);
        const qint64 wallMs = wall.elapsed();
        const qint64 logMs = player.timeMs() - player.firstTime();
        player.pause();
        rows10 = player.row() + 1;
        speed10 = wallMs > 0 ? double(logMs) / double(wallMs) : 0.0;
        viewLost += tenReceiver->lostCount();
        tenReceiver->stopRingDrain();
        delete tenReceiver;
    }

    // What the broker keeps of the replay, as a late subscriber finds it.
    MqttTestSubscriber late(broker.port(), "#");
    late.waitSubscribed();
    runUntil([] { return false; }, 1000); // the retained messages come right after subscribing
    int playedKept = 0;
    for (const MqttTestSubscriber::Message &message : late.messages()) {
        if (message.retained
            && (message.topic.contains("/played/") || message.payload.contains("\"played\"")
                || message.payload.contains("/played/")))
            ++playedKept;
    }
    for (const MqttTestSubscriber::Message &message : announced.messages()) {
        if (message.payload.contains("/played/"))
            ++playedKept;
    }
    sinks.stop();

    if (played20 <= 0 || rows10 <= 0 || stored < 0) {
        std::fprintf(stderr, "player_bench: nothing was played or stored: no figure\n");
        return 1;
    }
    const qint64 liveLost = (LiveRuns - std::min<qint64>(stored, LiveRuns))
        + (LiveRuns - std::min(csvLines, LiveRuns))
        + (LiveRuns - std::min(liveValues / Columns, LiveRuns));
    const quint64 playedCountedLost = dbLost + quint64(std::max<qint64>(marked, 0)) + csvLost
        + mqtt.lost + mqtt.ringSkipped + viewLost + ResultLanes::process().played()->totalSkipped();
    std::printf("20x of a %d-column %d Hz log beside a live job at %d Hz for %d s: %d rows "
                "played (slowed %d times), %lld runs stored, %d CSV lines, %d live MQTT values "
                "(%llu played values sent)%s\n",
        Columns, RateHz, RateHz, RunSeconds, played20, slowed20, static_cast<long long>(stored),
        csvLines, liveValues, static_cast<unsigned long long>(mqtt.played),
        allLive ? "" : ", NOT ALL LIVE RUNS ARRIVED");
    std::printf("live runs lost while playing: %lld\n", static_cast<long long>(liveLost));
    std::printf(
        "played rows counted lost: %llu\n", static_cast<unsigned long long>(playedCountedLost));
    std::printf("played values retained or announced on MQTT: %d\n", playedKept);
    std::printf(
        "played speed at 10x: %.2f (a stored run, %d rows in %d s)\n", speed10, rows10, RunSeconds);
    return 0;
}
