// Every EDIABAS job, whichever door it comes through (the queue, an MCP client over a real server on
// 127.0.0.1, the AI chat's tool, a WebSocket client's runjobonce, a script's call, the console's
// table row, a remote script's `jobRunner` and `scripting`), runs on the real runner over the stand-in library, is published to the result ring
// once per run and reaches the day file (written by the real session writer) as a row set that
// says who asked; the doors of outside callers leave one line in the record of outside actions.
// And while the stand-in keeps a job busy for two seconds inside an MCP tools/call or an AI tool
// call, the GUI thread (the test's) keeps serving a 5 ms timer.

#include "ai/chatsession.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "execution/qrunnerthread.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include "buscall.h"
#include "guigapmeter.h"
#include "memorysecretstore.h"
#include "onetoolmodel.h"
#include "rawhttpclient.h"
#include "scriptingmcpserver.h"
#include "ringprobe.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "simsession.h"
#include "testfolder.h"
#include "waitbound.h"
#include "wstestclient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

namespace {

const QString kToken = QStringLiteral("s3cret-token_0123456789");
constexpr int HangMs = 120000;
// How long the stand-in keeps a job busy in the GUI-thread test.
constexpr int BusyMs = 2000;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TstJobRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachDoorRunsItsJobOnce_data();
    void eachDoorRunsItsJobOnce();
    void busyEcuLeavesTheGuiThreadFree_data();
    void busyEcuLeavesTheGuiThreadFree();

private:
    // Runs job through door and waits for its answer: true when the door answered ok.
    // gaps, when given, starts measuring the GUI thread as the call is sent (MCP and AI).
    bool runThrough(
        const QString &door, const QString &job, std::optional<GuiGapMeter> *gaps = nullptr);
    bool runQueued(const QString &job);
    bool runMcp(const QString &job, std::optional<GuiGapMeter> *gaps);
    bool runAi(const QString &job, std::optional<GuiGapMeter> *gaps);
    bool runWebSocket(const QString &job);
    // A number the day file answers to sql, read on a connection of the test's own.
    qint64 dayFileNumber(const QString &sql) const;
    // The lines of the record of outside actions since seq that name job.
    int recordLines(qint64 since, const QString &job) const;
    static qint64 lastRecordSeq();

    TestFolder m_folder;
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<simsession::Session> m_sim;
    QTemporaryDir m_days;
    std::unique_ptr<DatabaseWorker> m_writer;
    std::thread m_writerLoop;
    std::unique_ptr<RunnerOnThread> m_runner;
    std::unique_ptr<ScriptingService> m_service;
};

void TstJobRoad::initTestCase()
{
    registerJobMetaTypes();
    QVERIFY(m_days.isValid());
    m_settings = std::make_unique<SettingsFolder>();
    QString error;
    QVERIFY2(simsession::bindLibrary(&error), qPrintable(error));
    m_sim = std::make_unique<simsession::Session>(m_folder);
    // Every job answers at once, but STATUS_BUSY_* stays busy for BusyMs first.
    const QJsonArray sets{QJsonArray{simsession::result(QStringLiteral("STAT_A_WERT"), 8, 1.5)}};
    QJsonObject busy = simsession::run(QJsonArray{1}, sets);
    busy.insert(QStringLiteral("busyMs"), BusyMs);
    QJsonArray jobs;
    for (const char *door : {"MCP", "AI"})
        jobs.append(simsession::entry(QStringLiteral("*"),
            QStringLiteral("STATUS_BUSY_") + QLatin1String(door), QJsonArray{busy}));
    jobs.append(simsession::entry(QStringLiteral("*"), QStringLiteral("*"),
        QJsonArray{simsession::run(QJsonArray{1}, sets)}));
    QVERIFY(m_sim->start(jobs));

    SessionDatabase::setFolder(m_days.path());
    m_writer = std::make_unique<DatabaseWorker>();
    m_writerLoop = std::thread([writer = m_writer.get()] { writer->process(); });
    // Paused, as the program starts it: the callers' one-shots run all the same.
    m_runner = std::make_unique<RunnerOnThread>(EdiabasApi::library(), true);
    m_service = std::make_unique<ScriptingService>(EdiabasApi::library());
    m_service->setRunner(m_runner->runner());
    // As the program wires it: the script threads' services take the process-wide one's runner.
    ScriptingService::instance()->setRunner(m_runner->runner());
}

void TstJobRoad::cleanupTestCase()
{
    if (m_service)
        m_service->setRunner(nullptr);
    ScriptingService::instance()->setRunner(nullptr);
    if (m_runner)
        QVERIFY(m_runner->stop());
    if (m_writer) {
        m_writer->flushRingBuffer();
        m_writer->setStopped(true);
        m_writerLoop.join();
        m_writer.reset();
    }
    SessionDatabase::setFolder(QString());
    m_service.reset();
    m_sim.reset();
}

qint64 TstJobRoad::dayFileNumber(const QString &sql) const
{
    qint64 number = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "reader");
        db.setDatabaseName(SessionDatabase::dayFilePath());
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                number = query.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return number;
}

qint64 TstJobRoad::lastRecordSeq()
{
    OutsideActionLog::instance()->flushAll();
    const QList<QJsonObject> entries = OutsideActionLog::instance()->recent();
    return entries.isEmpty() ? 0 : entries.last().value(QStringLiteral("seq")).toInteger();
}

int TstJobRoad::recordLines(qint64 since, const QString &job) const
{
    OutsideActionLog::instance()->flush();
    int lines = 0;
    for (const QJsonObject &entry : OutsideActionLog::instance()->recent()) {
        if (entry.value(QStringLiteral("seq")).toInteger() > since
            && compact(entry).contains(job.toUtf8()))
            ++lines;
    }
    return lines;
}

bool TstJobRoad::runQueued(const QString &job)
{
    // The queue runs its job until it is paused; every run is published and stored.
    RingProbe ring;
    QRunnerThread *runner = m_runner->runner();
    QSignalSpy status(runner, &QRunnerThread::statusChanged);
    CJob queued(std::string("MSD80"), job.toStdString());
    if (!JobQueue::instance()->addJob(queued))
        return false;
    runner->unpause();
    const bool ran = ring.waitFor(job, 1, HangMs);
    // Only a Paused said after this pause counts: a runner thread that started late says Paused
    // for its first wait after the spy was made, while the job may still be running.
    const qsizetype before = status.size();
    runner->pause();
    // Paused is said once the loop waits: no run of the job is on its way after that.
    const bool paused = QTest::qWaitFor(
        [&status, before] {
            return std::any_of(
                status.begin() + before, status.end(), [](const QList<QVariant> &args) {
                    return args.value(0).toInt() == QRunnerThread::Paused;
                });
        },
        morvatest::waitBound(HangMs));
    JobQueue::instance()->removeJob(queued);
    return ran && paused;
}

bool TstJobRoad::runMcp(const QString &job, std::optional<GuiGapMeter> *gaps)
{
    McpToolOptions options;
    options.service = m_service.get();
    const std::unique_ptr<McpServer> server = morvatest::startScriptingMcpServer(options, kToken);
    if (!server)
        return false;
    RawHttpClient client;
    if (!client.connectTo(QHostAddress(QHostAddress::LocalHost), server->boundPort()))
        return false;
    if (gaps)
        gaps->emplace();
    client.send(RawHttpClient::post("/mcp", server->boundPort(),
        QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                          {"params",
                              QJsonObject{{"name", "morva_run_job"},
                                  {"arguments", QJsonObject{{"ecu", "MSD80"}, {"job", job}}}}}})
            .toJson(QJsonDocument::Compact),
        {"Authorization: Bearer " + kToken.toUtf8(), "Accept: application/json"}));
    if (!client.waitForResponses(1, HangMs))
        return false;
    const RawHttpClient::Response response = client.takeResponse();
    const QJsonObject answer = QJsonDocument::fromJson(response.body)
                                   .object()
                                   .value(QStringLiteral("result"))
                                   .toObject()
                                   .value(QStringLiteral("structuredContent"))
                                   .toObject();
    if (!answer.value(QStringLiteral("ok")).toBool())
        qWarning() << response.status << response.body.left(400);
    return answer.value(QStringLiteral("ok")).toBool();
}

bool TstJobRoad::runAi(const QString &job, std::optional<GuiGapMeter> *gaps)
{
    OneToolModel model(QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
        {QStringLiteral("name"), QStringLiteral("execJob")},
        {QStringLiteral("arguments"),
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("MSD80")},
                {QStringLiteral("jobName"), job}}}});
    ChatSession session;
    session.setClient(&model);
    session.setScriptingService(m_service.get());
    QSignalSpy answered(&session, &ChatSession::answered);
    QJsonObject toolResult;
    connect(&session, &ChatSession::toolCallMade, this,
        [&toolResult](const QString &, const QJsonObject &, const QJsonObject &result) {
            toolResult = result;
        });
    if (gaps)
        gaps->emplace();
    if (!session.send(QStringLiteral("Read it")))
        return false;
    if (!QTest::qWaitFor(
            [&answered] { return answered.size() == 1; }, morvatest::waitBound(HangMs)))
        return false;
    if (!toolResult.value(QStringLiteral("ok")).toBool())
        qWarning() << compact(toolResult).left(400);
    return model.chats == 2 && toolResult.value(QStringLiteral("ok")).toBool();
}

bool TstJobRoad::runWebSocket(const QString &job)
{
    MemorySecretStore::Installed store;
    if (!store->set(WebSocketAccess::tokenSecretName(), kToken))
        return false;
    WebSocketAccess::forgetKeptToken();
    const auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    auto *server = new WebSocketServer();
    const auto end = qScopeGuard([server] { server->shutDown(5000); });
    server->moveToWorkerThread();
    server->setRunnerThread(m_runner->runner());
    server->requestStart(0);
    if (!QTest::qWaitFor(
            [server] { return server->state() == BackgroundService::State::Listening; },
            morvatest::waitBound(HangMs)))
        return false;
    WsTestClient client;
    if (!client.open(WsTestClient::url(server->serverPort(), kToken)))
        return false;
    const QString ack = client.ask(QStringLiteral(
        R"({"cmd":"runjobonce","prg":"MSD80","job":"%1","requestId":"r1","socketId":%2})")
                                       .arg(job)
                                       .arg(client.socketId()));
    if (!ack.contains(QLatin1String("\"ack\":\"runJobOnce\"")))
        return false;
    // A paused runner holds a remote client's runs until the queue starts; with the queue empty
    // it runs nothing else meanwhile.
    QRunnerThread *runner = m_runner->runner();
    runner->unpause();
    const auto pause = qScopeGuard([runner] { runner->pause(); });
    const auto result = [&client] {
        for (const QString &text : client.received()) {
            if (text.contains(QLatin1String("\"ack\":\"runJobOnceResult\"")))
                return text;
        }
        return QString();
    };
    if (!QTest::qWaitFor([&result] { return !result().isEmpty(); }, morvatest::waitBound(HangMs)))
        return false;
    return !result().contains(QLatin1String("\"error\":true"));
}

bool TstJobRoad::runThrough(
    const QString &door, const QString &job, std::optional<GuiGapMeter> *gaps)
{
    if (door == QLatin1String("queue"))
        return runQueued(job);
    if (door == QLatin1String("mcp"))
        return runMcp(job, gaps);
    if (door == QLatin1String("ai"))
        return runAi(job, gaps);
    if (door == QLatin1String("websocket"))
        return runWebSocket(job);
    if (door == QLatin1String("script")) {
        // A script's call of `scripting.execJob` waits on the script's own thread.
        QFuture<QJsonObject> call = QtConcurrent::run(
            [this, job] { return m_service->execJob(QStringLiteral("MSD80"), job); });
        if (!QTest::qWaitFor([&call] { return call.isFinished(); }, morvatest::waitBound(HangMs)))
            return false;
        return call.result().value(QStringLiteral("ok")).toBool();
    }
    if (door == QLatin1String("jobRunner") || door == QLatin1String("scripting")) {
        // A script an outside caller had run, calling its `jobRunner` or `scripting` in the script
        // host; the script is waited for on a worker thread, never the window's.
        const QString code = door == QLatin1String("jobRunner")
            ? QStringLiteral("jobRunner.execJob('MSD80', '%1').stateName === 'APIREADY'").arg(job)
            : QStringLiteral("scripting.execJob('MSD80', '%1').ok").arg(job);
        QFuture<QJsonObject> run
            = QtConcurrent::run([this, code] { return m_service->runScriptForOutside(code); });
        if (!QTest::qWaitFor([&run] { return run.isFinished(); }, morvatest::waitBound(HangMs)))
            return false;
        const QJsonObject outcome = run.result().value(QStringLiteral("result")).toObject();
        if (outcome.value(QStringLiteral("returnValue")).toString() != QLatin1String("true"))
            qWarning() << compact(outcome).left(400);
        return outcome.value(QStringLiteral("returnValue")).toString() == QLatin1String("true");
    }
    // The console: the table's job row, answered later like every row.
    const ScriptCommand *row = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
    std::optional<QJsonObject> answer;
    morvatest::busRunLater(*row, row->mcp, QJsonObject{{"ecu", "MSD80"}, {"job", job}},
        CommandCaller::Console, std::nullopt, *m_service,
        [&answer](const QJsonObject &envelope) { answer = envelope; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, morvatest::waitBound(HangMs)))
        return false;
    return answer->value(QStringLiteral("ok")).toBool();
}

void TstJobRoad::eachDoorRunsItsJobOnce_data()
{
    QTest::addColumn<QString>("door");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("queue") << "queue"
                           << "STATUS_QUEUE"
                           << "queue" << false;
    QTest::newRow("MCP") << "mcp"
                         << "STATUS_MCP"
                         << "mcp" << true;
    QTest::newRow("AI") << "ai"
                        << "STATUS_AI"
                        << "ai" << true;
    QTest::newRow("WebSocket one-shot") << "websocket"
                                        << "STATUS_WS"
                                        << "websocket" << true;
    QTest::newRow("script") << "script"
                            << "STATUS_SCRIPT"
                            << "script" << false;
    QTest::newRow("jobRunner of a remote script") << "jobRunner"
                                                  << "STATUS_JOBRUNNER"
                                                  << "script" << true;
    QTest::newRow("scripting of a remote script") << "scripting"
                                                  << "STATUS_SCRIPTING"
                                                  << "script" << true;
    QTest::newRow("console") << "console"
                             << "STATUS_CONSOLE"
                             << "console" << false;
}

void TstJobRoad::eachDoorRunsItsJobOnce()
{
    QFETCH(QString, door);
    QFETCH(QString, job);
    QFETCH(QString, caller);
    QFETCH(bool, recorded);
    RingProbe ring;
    const qint64 since = lastRecordSeq();

    QVERIFY(runThrough(door, job));

    // Published before its answer came: every publication of the job is one run of it, and a
    // door outside the queue runs it once.
    const int published = int(ring.jobs(job).size());
    QVERIFY(published >= 1);
    if (door != QLatin1String("queue"))
        QCOMPARE(published, 1);
    // One closed row of the job, with its caller, holding each run once.
    QTRY_COMPARE_WITH_TIMEOUT(
        dayFileNumber(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId IN (SELECT "
                                     "id FROM jobs WHERE name = '%1')")
                          .arg(job)),
        qint64(published), HangMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        dayFileNumber(
            QStringLiteral("SELECT COUNT(*) FROM jobs WHERE name = '%1' AND endTime > 0").arg(job)),
        qint64(1), HangMs);
    QCOMPARE(dayFileNumber(
                 QStringLiteral("SELECT COUNT(*) FROM jobs WHERE name = '%1' AND caller = '%2'")
                     .arg(job, caller)),
        qint64(1));
    // The outside callers' doors leave one line in the record; the user's own none.
    if (recorded)
        QTRY_COMPARE_WITH_TIMEOUT(recordLines(since, job), 1, HangMs);
    else
        QCOMPARE(recordLines(since, job), 0);
    QCOMPARE(ring.jobs(job).size(), published);
}

void TstJobRoad::busyEcuLeavesTheGuiThreadFree_data()
{
    QTest::addColumn<QString>("door");
    QTest::newRow("MCP tools/call") << "mcp";
    QTest::newRow("AI tool call") << "ai";
}

void TstJobRoad::busyEcuLeavesTheGuiThreadFree()
{
    QFETCH(QString, door);
    const QString job = QStringLiteral("STATUS_BUSY_%1").arg(door.toUpper());
    RingProbe ring;
    QElapsedTimer call;
    call.start();
    std::optional<GuiGapMeter> gaps;
    QVERIFY(runThrough(door, job, &gaps));
    QVERIFY(gaps);
    // The job was busy for its two seconds, all of them inside the call.
    QVERIFY2(call.elapsed() >= BusyMs, qPrintable(QString::number(call.elapsed())));
    QCOMPARE(ring.jobs(job).size(), 1);
    // 100 ms on the machine the suite was written for; a suite run on a machine loaded beyond it
    // stretches the bound with its waits.
    const qint64 bound = 100 * morvatest::waitFactor();
    QVERIFY2(gaps->longestMs() <= bound,
        qPrintable(QStringLiteral("the GUI thread waited %1 ms").arg(gaps->longestMs())));
}

QTEST_MAIN(TstJobRoad)
#include "tst_jobroad.moc"
