// Every kind of reader of the result stream, each with the played policy it declares where it
// subscribes, fed the same rows of one job and result: live runs 1 and 4 in the live lane, rows 2
// and 5 of log A and row 3 of log B in the played lane. One table over every kind: what it passes,
// what it marks played and what it leaves out, each row checked where the reader delivers (a
// view's handler, the CSV log's file, the day file, a WebSocket client, a real Mosquitto, a
// watch's answer).

#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/pauseclock.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "core/sharedworkerthread.h"
#include "logging/databaseworker.h"
#include "logging/datalogger.h"
#include "logging/loggingservice.h"
#include "logging/sessiondatabase.h"
#include "mosquittobroker.h"
#include "mqtt/mqttpublisher.h"
#include "mqtttestsubscriber.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "scripting/scriptingservice.h"

#include "memorysecretstore.h"
#include "settingsfolder.h"
#include "waitbound.h"
#include "wstestclient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>

namespace {

// Runs one table over seven kinds of reader and compares what each delivers with a list of
// expected rows. The test queues a job, hands over to the helper for the row's kind, and that
// helper sets up its reader, publishes five rows into the process-wide lanes, waits and returns
// what came out. Output as different as a CSV line and a JSON message is brought to one text form
// by taken(), so a single comparison serves every kind. A reader has to be listening before the
// rows are published. Settings, secrets and the log folder are made fresh before each table row
// and released after it.
const QString LogA = QStringLiteral("/logs/a.csv");
const QString LogB = QStringLiteral("/logs/b.db#3");
const QString Token = QStringLiteral("played-readers-token_0123456789");
// Time of an imagined row 0. Row 4 is stamped 1797581706000, and the day file check turns that
// stamp back into 4 by taking BaseMs off and dividing by 1000.
constexpr qint64 BaseMs = 1797581702000;

// The value is put into the number, the text and the time stamp, so it can be read back from
// whichever of them a reader passes on. Without a timeBase the row stays unmarked and counts as
// live.
JobPtr rowOf(int value, const QString &timeBase = QString())
{
    auto job = JobPtr::create("DME", "STATUS");
    // A second apart: MQTT sends a played topic one value every 200 ms of the log's time.
    job->lastExecTime = BaseMs + value * 1000;
    CJobResult r;
    r.name = "V";
    r.format = CJobResult::FormatReal;
    r.realValue = value;
    r.text = QString::number(value);
    r.unit = "bar";
    job->addResult(r);
    if (!timeBase.isEmpty())
        PlayedJob::mark(*job, timeBase);
    return job;
}

// The rows every reader is fed, in this order.
void publishRows()
{
    // These are the same lanes the readers below are built on. The test relies on no order between
    // a live and a played row, since they travel in separate lanes.
    const ResultLanes lanes = ResultLanes::process();
    lanes.live().publish(rowOf(1), 0);
    lanes.played()->publish(rowOf(2, LogA), 0);
    lanes.played()->publish(rowOf(3, LogB), 0);
    lanes.live().publish(rowOf(4), 0);
    lanes.played()->publish(rowOf(5, LogA), 0);
}

// The form in which all readers are compared: 4.0 live becomes "4", 2.0 played becomes "2 played".
QString taken(double value, bool played)
{
    return QString::number(value) + (played ? QStringLiteral(" played") : QString());
}

// A window's handler: what it was handed, in order.
class View : public QObject, public DataReceiverJobHandler
{
public:
    void handleJobResult(JobPtr job) override
    {
        // The receiver works on the shared worker thread while the test thread polls takenSoFar,
        // so both go through the mutex.
        QMutexLocker locker(&m_mutex);
        m_taken << taken(job->resultAt(0).realValue, PlayedJob::isPlayed(*job));
    }
    void onNewJob(const CJob &) override { }
    QObject *asQObject() override { return this; }
    QStringList takenSoFar() const
    {
        QMutexLocker locker(&m_mutex);
        return m_taken;
    }

private:
    // Mutable so that the const takenSoFar can lock it.
    mutable QMutex m_mutex;
    QStringList m_taken;
};

// The watch's first look at the stream comes after its first pause: the rows are published
// there.
class PublishingClock final : public morva::PauseClock
{
public:
    // Installs itself for its own lifetime only. It must be made before the watch is called and
    // outlive that call.
    PublishingClock() { morva::PauseClock::install(this); }
    ~PublishingClock() override { morva::PauseClock::install(nullptr); }
    void pause(int) override
    {
        // exchange returns the old value, so only the first pause publishes. Later pauses return
        // at once, and none of them really sleeps.
        if (!m_published.exchange(true))
            publishRows();
    }

private:
    std::atomic<bool> m_published{false};
};

} // namespace

class TstPlayedReaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init();
    void cleanup();
    void eachReaderTakesWhatItsPolicySays_data();
    void eachReaderTakesWhatItsPolicySays();

private:
    // Each helper returns what its reader delivered, in the form of taken(). QVERIFY and the QTRY
    // macros leave by a plain return, which a function with a result can't use, so they sit in
    // small void lambdas. A failure there ends only the lambda, and the helper runs on to its
    // clean-up and its return.
    QStringList throughView(const QString &timeBase, const QStringList &expected);
    QStringList throughCsvLog();
    QStringList throughDayFile();
    QStringList throughWebSocket();
    QStringList throughMqtt();
    QStringList throughWatch();

    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstPlayedReaders::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    QVERIFY((*m_store)->set(WebSocketAccess::tokenSecretName(), Token));
    WebSocketAccess::forgetKeptToken();
    m_dir = std::make_unique<QTemporaryDir>();
    SessionDatabase::setFolder(m_dir->path());
}

// Qt Test calls this after a failed row too. The queue is shared by the whole process, so the job
// is taken out for the next row.
void TstPlayedReaders::cleanup()
{
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    // The folder setting is cleared before the directory behind it is deleted.
    SessionDatabase::setFolder(QString());
    m_dir.reset();
    WebSocketAccess::forgetKeptToken();
    m_store.reset();
    m_settings.reset();
}

// The expected lists must be written in sorted text order, because the test sorts only what it
// got.
void TstPlayedReaders::eachReaderTakesWhatItsPolicySays_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("view, follows the live runs: leaves played out")
        << "view live" << QStringList{"1", "4"};
    // Row 3 is played too but comes from log B, so this row shows that the view tells logs apart,
    // not just live from played.
    QTest::newRow("view turned to log A: that log only, played")
        << "view log" << QStringList{"2 played", "5 played"};
    QTest::newRow("CSV log, leave out") << "csv" << QStringList{"1", "4"};
    QTest::newRow("day file, leave out") << "day file" << QStringList{"1", "4"};
    QTest::newRow("WebSocket push, pass marked")
        << "websocket" << QStringList{"1", "2 played", "3 played", "4", "5 played"};
    QTest::newRow("MQTT, pass marked")
        << "mqtt" << QStringList{"1", "2 played", "3 played", "4", "5 played"};
    // The watch answers each value's latest, the played one apart from the live one.
    QTest::newRow("scripting watch, pass marked") << "watch" << QStringList{"4", "5 played"};
}

void TstPlayedReaders::eachReaderTakesWhatItsPolicySays()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    // The job runs live from the queue (a watch looks at the queue's jobs only; the day file
    // writes a queued job's runs).
    CJob queued("DME", "STATUS");
    QVERIFY(JobQueue::instance()->addJob(queued));
    QStringList got;
    if (kind == QLatin1String("view live"))
        got = throughView(PlayedPolicy::liveBase(), expected);
    else if (kind == QLatin1String("view log"))
        got = throughView(LogA, expected);
    else if (kind == QLatin1String("csv"))
        got = throughCsvLog();
    else if (kind == QLatin1String("day file"))
        got = throughDayFile();
    else if (kind == QLatin1String("websocket"))
        got = throughWebSocket();
    else if (kind == QLatin1String("mqtt"))
        got = throughMqtt();
    else
        got = throughWatch();
    // A check that failed inside a helper's lambda has already been reported, so the comparison is
    // skipped.
    if (QTest::currentTestFailed())
        return;
    // Sorting as text equals sorting by number only while the values have one digit: "10" would
    // come before "2". Duplicates stay in and make the comparison fail.
    got.sort();
    QCOMPARE(got, expected);
}

QStringList TstPlayedReaders::throughView(const QString &timeBase, const QStringList &expected)
{
    View view;
    // Declared after the view, so the receiver is destroyed first and doesn't outlive its handler.
    DataReceiver receiver(view);
    // Set while the receiver still belongs to this thread and before draining starts, so no row is
    // judged by another time base.
    receiver.setTimeBase(timeBase);
    receiver.moveToThread(sharedWorkerThread());
    receiver.startRingDrain(5);
    auto stop = qScopeGuard([&receiver] { receiver.stopRingDrain(); });
    publishRows();
    // Each lane's last row it takes is the last of that lane: once it is there, the reader has
    // gone past everything it was fed.
    [&] { QTRY_COMPARE(view.takenSoFar().size(), expected.size()); }();
    // One more drain on the receiver's own thread, waited for, so that a row wrongly let through
    // after the expected count is still seen. The blocking call would deadlock if this thread were
    // the receiver's.
    QMetaObject::invokeMethod(
        &receiver, [&receiver] { receiver.drainRingBuffer(); }, Qt::BlockingQueuedConnection);
    return view.takenSoFar();
}

QStringList TstPlayedReaders::throughCsvLog()
{
    LoggingService service(ResultLanes::process());
    DataLogger *logger = service.createLogger();
    // Must match the split below, which takes the value from the second field.
    logger->setSeparator(',');
    logger->setTimeFormat(0);
    logger->setLogFolder(m_dir->path());
    CJobResult column;
    column.name = "V";
    CJob job("DME", "STATUS");
    logger->addToFilter(CJobResultPair(job, column));
    [&] {
        QVERIFY(service.startSession(QStringLiteral("log"), logger, true));
        QTRY_VERIFY(!logger->fileName().isEmpty());
    }();
    const QString file = logger->fileName();
    publishRows();
    [&] {
        // Only live rows 1 and 4 may be counted. Waiting for the written lines, and then for the
        // session to be gone, comes before the file is read.
        QTRY_COMPARE(service.drainedCount(), quint64(2));
        QTRY_COMPARE(logger->linesWritten(), 2);
        service.stopSession(QStringLiteral("log"));
        QTRY_VERIFY(service.sessionIds().isEmpty());
    }();
    QFile csv(file);
    // The message takes the place of the values and matches no expected list, so the row fails
    // with the file's name.
    if (!csv.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read %1").arg(file)};
    QByteArrayList lines = csv.readAll().split('\n');
    // Drops the heading line. split gives at least one element even for an empty file, so there is
    // one to remove.
    lines.removeFirst();
    QStringList values;
    for (const QByteArray &line : std::as_const(lines)) {
        // The text after the last line break is an empty piece and is skipped.
        if (!line.trimmed().isEmpty())
            values << taken(line.trimmed().split(',').value(1).toDouble(), false);
    }
    return values;
}

QStringList TstPlayedReaders::throughDayFile()
{
    DatabaseWorker worker(ResultLanes::process());
    std::thread loop([&worker] { worker.process(); });
    // Covers an early exit: destroying a thread that is still joinable would end the program.
    auto finish = qScopeGuard([&] {
        worker.flushRingBuffer();
        worker.setStopped(true);
        loop.join();
    });
    // The row of the job queued before the writer was made.
    const CJob queued("DME", "STATUS");
    worker.jobStarted(queued);
    publishRows();
    QStringList values;
    const QString name = QStringLiteral("played-readers");
    {
        // The connection and its queries live in this block because they must be gone before
        // removeDatabase is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(SessionDatabase::dayFilePath());
        db.open();
        // Until the table exists the query fails and the list stays empty, so the poll below
        // simply goes on.
        const auto stored = [&db] {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT ts FROM job_executions ORDER BY ts"));
            QStringList ts;
            while (query.next())
                ts << taken(double(query.value(0).toLongLong() - BaseMs) / 1000.0, false);
            return ts;
        };
        [&] { QTRY_COMPARE_WITH_TIMEOUT(stored().size(), 2, 20000); }();
        // From here the same steps are done by hand, and a second join would throw. The list is
        // read again after the join, so a played row written late would show up as a third entry.
        finish.dismiss();
        worker.flushRingBuffer();
        worker.setStopped(true);
        loop.join();
        values = stored();
        // Rows left out by policy must not be booked as lost. Both the table and the worker's own
        // counter are checked, and either one adds an entry that breaks the comparison.
        QSqlQuery lost(db);
        lost.exec(QStringLiteral("SELECT COUNT(*) FROM lost_executions"));
        if (lost.next() && lost.value(0).toInt() != 0)
            values << QStringLiteral("lost marked");
    }
    QSqlDatabase::removeDatabase(name);
    if (worker.lostExecutions() != 0)
        values << QStringLiteral("lost counted");
    return values;
}

QStringList TstPlayedReaders::throughWebSocket()
{
    auto *server = new WebSocketServer();
    server->moveToWorkerThread();
    // Port 0 lets the system pick a free port, so serverPort is asked only once the server is
    // listening.
    server->requestStart(0);
    auto end = qScopeGuard([server] { server->shutDown(5000); });
    WsTestClient client;
    [&] {
        QTRY_COMPARE(server->state(), BackgroundService::State::Listening);
        QVERIFY(client.open(WsTestClient::url(server->serverPort(), Token)));
        // The push reads the stream from its first client on.
        QTRY_COMPARE(server->clientCount(), 1);
    }();
    publishRows();
    [&] { QVERIFY(client.waitForPushes(5, morvatest::waitBound(20000))); }();
    QStringList values;
    for (const QJsonObject &push : client.pushes()) {
        const QJsonObject result = push.value(QStringLiteral("results")).toArray().at(0).toObject();
        values << taken(result.value(QStringLiteral("value")).toString().toDouble(),
            push.value(QStringLiteral("played")).toBool());
    }
    return values;
}

QStringList TstPlayedReaders::throughMqtt()
{
    MosquittoBroker broker;
    // Stays null if the broker did not start, since QVERIFY2 then leaves the lambda before the
    // assignment. The check below depends on that.
    MqttTestSubscriber *subscriber = nullptr;
    std::unique_ptr<MqttTestSubscriber> owned;
    [&] {
        QVERIFY2(broker.start(), qPrintable(broker.error()));
        // Subscribed before the publisher exists, so none of its messages is missed.
        owned = std::make_unique<MqttTestSubscriber>(broker.port(), "morva/#");
        subscriber = owned.get();
        QVERIFY(subscriber->waitSubscribed());
    }();
    if (!subscriber)
        return {};
    MqttPublisher publisher(ResultLanes::process());
    MqttSettings settings;
    settings.enabled = true;
    settings.port = broker.port();
    [&] {
        QVERIFY(publisher.start(settings));
        QTRY_COMPARE(publisher.status().state, MqttPublisher::State::Connected);
    }();
    publishRows();
    const auto values = [&] {
        QStringList seen;
        for (const MqttTestSubscriber::Message &message : subscriber->messages()) {
            if (message.topic.endsWith("/status"))
                continue;
            const QJsonObject payload = QJsonDocument::fromJson(message.payload).object();
            const bool played = payload.value(QStringLiteral("played")).toBool();
            // A played value on a live topic, or the other way round, would be a mix.
            if (played != message.topic.contains("/played/"))
                seen << QStringLiteral("on the wrong topic: ") + QString::fromUtf8(message.topic);
            // A value on the wrong topic is listed as well as its complaint, which gives six
            // entries instead of five and fails the comparison.
            seen << taken(payload.value(QStringLiteral("value")).toDouble(), played);
        }
        return seen;
    };
    [&] { QTRY_COMPARE_WITH_TIMEOUT(values().size(), 5, 20000); }();
    publisher.stop();
    // Read again after the stop, so that a message beyond the five is noticed if it has arrived by
    // then.
    return values();
}

QStringList TstPlayedReaders::throughWatch()
{
    // The rows are published from inside the watch call below. Of the live rows 1 and 4 the answer
    // keeps 4, and of the played rows 2, 3 and 5 it keeps 5.
    PublishingClock clock;
    const QJsonObject answer
        = ScriptingService::instance()->watchLiveValues(QStringLiteral("DME"), QString(), {}, 1);
    QStringList values;
    for (const QJsonValue &row :
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject r = row.toObject();
        // Here the value is a JSON number, unlike the text in a WebSocket push.
        values << taken(r.value(QStringLiteral("value")).toDouble(),
            r.value(QStringLiteral("played")).toBool());
    }
    return values;
}

QTEST_GUILESS_MAIN(TstPlayedReaders)
#include "tst_playedreaders.moc"
