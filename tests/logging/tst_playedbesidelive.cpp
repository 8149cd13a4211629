// A replay beside a drive, on lanes of the test's own: one live job of 40 results published at
// 100 Hz and a 40-column 100 Hz CSV log played at 20× (and at ¼×), both for 10 s of the fake
// clock, the log's columns named as the live job's. The real stores and doors read the lanes: the
// day-file writer into a real day file, the logging service into a real CSV log, the MQTT
// publisher to a real Mosquitto, and a view turned to the log. Every live run is in the day file,
// in the CSV log and on the live topics at the broker, nothing played is in any of them, and no
// loss is counted or marked anywhere; the played values reach the broker only under "played/"
// (a topic's one every 200 ms of the log's time), never retained or announced; the view gets
// every row the player published, in order; the player never ran ahead of its followers by more
// than it may.

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "core/sharedworkerthread.h"
#include "fakeclock.h"
#include "logging/csvplayedlog.h"
#include "logging/databaseworker.h"
#include "logging/datalogger.h"
#include "logging/loggingservice.h"
#include "logging/logplayer.h"
#include "logging/sessiondatabase.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "mqtttestsubscriber.h"
#include "playeddrive.h"
#include "sessiondbfixture.h"
#include "testfolder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

using playeddrive::column;
using playeddrive::Columns;
using playeddrive::RateHz;

constexpr int RunMs = 10000;
constexpr int LiveRuns = RunMs * RateHz / 1000;
constexpr qint64 LiveBaseMs = 1797581702000;
// The log: long enough for 10 s at 20×.
constexpr int LogRows = 20 * RunMs * RateHz / 1000 + 100;

JobPtr liveRun(int i)
{
    return playeddrive::liveRun(LiveBaseMs, i);
}

// A view turned to the log: the times of every row it was handed.
class LogView : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr job) override
    {
        QMutexLocker locker(&m_mutex);
        m_times.append(job->lastExecTime);
        m_allPlayed = m_allPlayed && PlayedJob::isPlayed(*job);
    }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }
    QList<qint64> times() const
    {
        QMutexLocker locker(&m_mutex);
        return m_times;
    }
    bool allPlayed() const
    {
        QMutexLocker locker(&m_mutex);
        return m_allPlayed;
    }

private:
    mutable QMutex m_mutex;
    QList<qint64> m_times;
    bool m_allPlayed = true;
};

} // namespace

class TstPlayedBesideLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void liveSinksHoldExactlyTheLiveRuns_data();
    void liveSinksHoldExactlyTheLiveRuns();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestFolder> m_logs;
};

void TstPlayedBesideLive::initTestCase()
{
    registerJobMetaTypes();
    m_logs = std::make_unique<TestFolder>();
    m_logs->write(QStringLiteral("drive.csv"),
        playeddrive::logText(LogRows, [](int r, int c) { return 900000 + r * Columns + c; }));
}

void TstPlayedBesideLive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    SessionDatabase::setFolder(m_dir->path());
}

void TstPlayedBesideLive::cleanup()
{
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    SessionDatabase::setFolder(QString());
    m_dir.reset();
}

void TstPlayedBesideLive::liveSinksHoldExactlyTheLiveRuns_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("20x") << 20.0;
    QTest::newRow("quarter speed") << 0.25;
}

void TstPlayedBesideLive::liveSinksHoldExactlyTheLiveRuns()
{
    QFETCH(double, speed);
    JobResultRing live;
    JobResultRing played;
    const ResultLanes lanes(live, played);
    CJob liveJob("DUMMYECU", "DUMMYJOB");

    // The day file, its writer loop on a thread of its own, the live job's row open.
    DatabaseWorker worker(lanes);
    std::thread loop([&worker] { worker.process(); });
    auto endLoop = qScopeGuard([&] {
        worker.flushRingBuffer();
        worker.setStopped(true);
        loop.join();
    });
    QVERIFY(JobQueue::instance()->addJob(liveJob));
    dbtest::Reader reader(SessionDatabase::dayFilePath());
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(1),
        20000);

    // The CSV log of the live job's 40 columns.
    LoggingService service(lanes);
    DataLogger *logger = service.createLogger();
    logger->setSeparator(',');
    logger->setTimeFormat(0);
    logger->setLogFolder(m_dir->path());
    for (int c = 1; c <= Columns; ++c) {
        CJobResult r;
        r.name = column(c).toStdString();
        logger->addToFilter(CJobResultPair(liveJob, r));
    }
    QVERIFY(service.startSession(QStringLiteral("drive"), logger, true));
    QTRY_VERIFY(!logger->fileName().isEmpty());
    const QString csvFile = logger->fileName();

    // MQTT to a real broker, with discovery and retained values on, on a thread of its own.
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttTestSubscriber liveTopics(broker.port(), "morva/car/DUMMYECU/#");
    MqttTestSubscriber announced(broker.port(), "homeassistant/#");
    QVERIFY(liveTopics.waitSubscribed());
    QVERIFY(announced.waitSubscribed());
    QThread mqttThread;
    mqttThread.setObjectName(QStringLiteral("mqtt"));
    auto *publisher = new MqttPublisher(lanes);
    publisher->moveToThread(&mqttThread);
    mqttThread.start();
    auto endMqtt = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            publisher, [publisher] { publisher->stop(); }, Qt::BlockingQueuedConnection);
        mqttThread.quit();
        mqttThread.wait();
        delete publisher;
    });
    MqttSettings settings;
    settings.enabled = true;
    settings.port = broker.port();
    settings.discovery = true;
    bool started = false;
    QMetaObject::invokeMethod(
        publisher, [&] { started = publisher->start(settings); }, Qt::BlockingQueuedConnection);
    QVERIFY(started);
    QTRY_COMPARE_WITH_TIMEOUT(publisher->status().state, MqttPublisher::State::Connected, 10000);

    // The player, on the test's thread over the fake clock, and a view turned to its log.
    FakeClock clock;
    LogPlayer player(std::make_unique<CsvPlayedLog>(m_logs->filePath(QStringLiteral("drive.csv"))));
    player.setRing(&played);
    player.setClock([&clock] { return clock.pausedMs(); });
    LogView view;
    DataReceiver receiver(view);
    receiver.setLanes(lanes);
    receiver.setTimeBase(player.timeBase());
    receiver.moveToThread(sharedWorkerThread());
    receiver.startRingDrain(5);
    auto endView = qScopeGuard([&receiver] { receiver.stopRingDrain(); });
    player.open();
    QCOMPARE(player.rowCount(), LogRows);
    player.setSpeed(speed);
    player.play();

    // 10 s: a live run every 10 ms, the player's tick every 20 ms. The test goes at the pace of
    // the followers as the program does: a tick waits while they are more than half the player's
    // room behind, so that the player, not the test, is what slows for them.
    quint64 mostBehind = 0;
    for (int ms = 0; ms < RunMs; ms += 1000 / RateHz) {
        live.publish(liveRun(ms * RateHz / 1000), 0);
        if (ms % LogPlayer::TickMs != 0)
            continue;
        QTRY_VERIFY_WITH_TIMEOUT(played.backlog() < LogPlayer::MaxBacklog / 2, 60000);
        clock.pause(LogPlayer::TickMs);
        player.tick();
        mostBehind = std::max(mostBehind, played.backlog());
    }
    player.pause();
    const int playedRows = player.row() + 1;
    QVERIFY(playedRows > 0);
    if (speed > 1.0)
        QVERIFY2(quint64(playedRows) > JobResultRing::SlotCount,
            qPrintable(QString::number(playedRows)));
    QVERIFY(mostBehind <= LogPlayer::MaxBacklog);

    // Everything live reaches every sink.
    const int bound = 60000; // QTRY_ stretches it by the suite's factor
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions")),
        qint64(LiveRuns), bound);
    QTRY_COMPARE_WITH_TIMEOUT(logger->linesWritten(), LiveRuns, bound);
    QTRY_COMPARE_WITH_TIMEOUT(liveTopics.count(), Columns * LiveRuns, bound);
    QTRY_COMPARE_WITH_TIMEOUT(view.times().size(), playedRows, bound);

    // The day file: the live runs only, in the live job's one row, nothing lost or marked.
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(1));
    QCOMPARE(
        reader.scalar(
            QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE ts < %1").arg(LiveBaseMs)),
        qint64(0));
    QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM lost_executions")), qint64(0));
    QCOMPARE(worker.lostExecutions(), quint64(0));
    QCOMPARE(worker.skippedByRing(), quint64(0));

    // The CSV log: one line per live run, the live values, no gap marked.
    service.stopSession(QStringLiteral("drive"));
    QTRY_VERIFY(service.sessionIds().isEmpty());
    QCOMPARE(service.skippedCount(), quint64(0));
    QFile csv(csvFile);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QByteArrayList lines = csv.readAll().split('\n');
    lines.removeFirst(); // the header
    lines.removeAll(QByteArray());
    QCOMPARE(lines.size(), LiveRuns);
    for (int i = 0; i < LiveRuns; ++i) {
        const QByteArrayList fields = lines.at(i).trimmed().split(',');
        QCOMPARE(fields.size(), Columns + 1);
        QCOMPARE(fields.at(1).toDouble(), double(i));
        QCOMPARE(fields.at(Columns).toDouble(), double(i));
    }

    // The broker: every live value on its live topic, none of them played; the played values
    // only under "played/", none retained, none announced.
    for (const MqttTestSubscriber::Message &message : liveTopics.messages())
        QVERIFY2(!message.payload.contains("played") && message.payload.contains("\"ms\":"),
            message.payload.constData());
    QCOMPARE(liveTopics.messages().constLast().payload.contains(
                 QByteArray::number(LiveBaseMs + qint64(LiveRuns - 1) * 1000 / RateHz)),
        true);
    const MqttPublisher::Figures figures = publisher->figures();
    QCOMPARE(figures.lost, quint64(0));
    QCOMPARE(figures.ringSkipped, quint64(0));
    QVERIFY(figures.played > 0);
    QTRY_COMPARE(announced.count(), Columns);
    for (const MqttTestSubscriber::Message &message : announced.messages())
        QVERIFY2(!message.payload.contains("played/"), message.topic.constData());
    // What the broker keeps once the publisher has sent all it read: the status, the live values
    // and their sensors, nothing of the replay.
    QTRY_COMPARE_WITH_TIMEOUT(played.backlog(), quint64(0), bound);
    QTRY_VERIFY_WITH_TIMEOUT(
        publisher->figures().held == 0 && publisher->figures().inFlight == 0, bound);
    MqttTestSubscriber late(broker.port(), "#");
    QVERIFY(late.waitSubscribed());
    const auto kept = [&late] {
        QList<MqttTestSubscriber::Message> retained;
        for (const MqttTestSubscriber::Message &message : late.messages()) {
            if (message.retained)
                retained << message;
        }
        return retained;
    };
    QTRY_COMPARE(kept().size(), 1 + 2 * Columns);
    for (const MqttTestSubscriber::Message &message : kept())
        QVERIFY2(!message.topic.contains("/played/") && !message.payload.contains("\"played\"")
                && !message.payload.contains("/played/"),
            message.topic.constData());

    // The view turned to the log: every row the player published, in order, nothing lost.
    const QList<qint64> times = view.times();
    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(times.at(i), qint64(i) * 1000 / RateHz);
    QVERIFY(view.allPlayed());
    QCOMPARE(receiver.lostCount(), quint64(0));
    QCOMPARE(live.totalSkipped(), quint64(0));
    QCOMPARE(played.totalSkipped(), quint64(0));
}

QTEST_GUILESS_MAIN(TstPlayedBesideLive)
#include "tst_playedbesidelive.moc"
