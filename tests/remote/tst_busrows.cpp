// Every row of the command table, through the MCP server on 127.0.0.1, the AI tool executor, the
// WebSocket server on 127.0.0.1 with a real client (and through the command bus for a row offered
// at none of them), called while the program's runner over the stand-in EDIABAS is inside a job
// eight times as long as the GUI thread may wait between two ticks: the GUI thread keeps serving
// its timer while the call is out, and every door runs the row for real (none answers that it
// does not offer it). The cases are generated from the table, so a new row cannot be left out.
// And a job call cancelled while the runner is busy answers without its job reaching EDIABAS; one
// its MCP client cancels while EDIABAS runs it is broken there, and the runner goes on.

#include "ai/aitoolexecutor.h"
#include "core/jobmetatypes.h"
#include "execution/qrunnerthread.h"
#include "logging/sessiondatabase.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "scripting/commandbus.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include "buscall.h"
#include "guigapmeter.h"
#include "memorysecretstore.h"
#include "rawhttpclient.h"
#include "scriptingmcpserver.h"
#include "ringprobe.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "simsession.h"
#include "testfolder.h"
#include "waitbound.h"
#include "wstestclient.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace {

const QString kToken = QStringLiteral("s3cret-token_0123456789");
constexpr int HangMs = 120000;
// The longest the GUI thread may wait between two of its timer's ticks while a call is out: a
// bound of the product (100 ms), measured by the wall clock, so a loaded machine that holds the
// thread back stretches it by the suite's factor like every other bound.
const qint64 GuiGapBoundMs = morvatest::waitBound(100);
// How long the stand-in keeps the runner's holding job busy: a call run on the GUI thread would
// hold it about that long, eight times the gap bound, both stretched alike. (Each row holds the
// runner once: the job's length is most of the test's time, and the runner's polls of it most of
// its processor time.)
const int BusyMs = morvatest::waitBound(800);
const QString kHoldJob = QStringLiteral("STATUS_HOLD");
// A job that stays busy until EDIABAS breaks it (or for the stand-in's longest, ten minutes): a
// cancel of it cannot come after its end, however long a loaded machine takes to send it.
const QString kUntilBrokenJob = QStringLiteral("STATUS_UNTIL_BROKEN");
constexpr int UntilBrokenBusyMs = 600000;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A value of each argument of face that its row reads without refusing it.
QJsonObject rowArguments(const CommandFace &face)
{
    QJsonObject arguments;
    for (const CommandParameter &parameter : face.parameters) {
        QJsonValue value;
        switch (parameter.type) {
        case CommandArgType::Text:
            switch (parameter.slot) {
            case CommandSlot::Ecu:
                value = QStringLiteral("MSD80");
                break;
            case CommandSlot::Job:
                value = QStringLiteral("STATUS_ROW");
                break;
            case CommandSlot::Code:
                value = QStringLiteral("1 + 1");
                break;
            case CommandSlot::Path:
                value = QStringLiteral("row.js");
                break;
            case CommandSlot::Key:
                value = QStringLiteral("TraceSize");
                break;
            case CommandSlot::Value:
                value = QStringLiteral("0");
                break;
            default:
                value = QStringLiteral("ROW");
                break;
            }
            break;
        case CommandArgType::Integer:
        case CommandArgType::Limit:
            value = 1;
            break;
        case CommandArgType::Flag:
            value = false;
            break;
        case CommandArgType::Object:
            value = QJsonObject();
            break;
        }
        arguments.insert(parameter.name, value);
    }
    return arguments;
}

} // namespace

class TstBusRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyRowLeavesTheGuiThreadFree_data();
    void everyRowLeavesTheGuiThreadFree();
    void cancelledCallRunsNoJob();
    void clientCancelBreaksRunningJob();

private:
    // Starts one run of the holding job and returns once the stand-in's trace shows it began:
    // the runner is inside its holding job. cancel, when given, is cancelled as that run ends.
    void holdRunner(const CommandCancellationPtr &cancel = nullptr);
    int holdsBegun(const QString &job = kHoldJob) const;
    // Calls row through door and waits for its answer: false when none came. gaps starts
    // measuring the GUI thread as the call is sent.
    bool callRow(const ScriptCommand &row, const QString &door, std::optional<GuiGapMeter> *gaps);

    TestFolder m_folder;
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<simsession::Session> m_sim;
    QTemporaryDir m_days;
    std::unique_ptr<RunnerOnThread> m_runner;
    std::unique_ptr<ScriptingService> m_service;
    std::unique_ptr<McpServer> m_server;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    WebSocketServer *m_webSocket = nullptr;
    std::unique_ptr<WsTestClient> m_client;
    // The arguments of every apiJob of the stand-in's trace read so far, and how far it was read.
    mutable QList<QByteArray> m_jobsBegun;
    mutable qint64 m_traceRead = 0;
    // Holding runs not yet ended; the runner thread counts them down.
    std::shared_ptr<std::atomic<int>> m_holding = std::make_shared<std::atomic<int>>(0);
};

void TstBusRows::initTestCase()
{
    registerJobMetaTypes();
    QVERIFY(m_days.isValid());
    m_settings = std::make_unique<SettingsFolder>();
    QString error;
    QVERIFY2(simsession::bindLibrary(&error), qPrintable(error));
    m_sim = std::make_unique<simsession::Session>(m_folder);
    const QJsonArray sets{QJsonArray{simsession::result(QStringLiteral("STAT_A_WERT"), 8, 1.5)}};
    QJsonObject busy = simsession::run(QJsonArray{1}, sets);
    busy.insert(QStringLiteral("busyMs"), BusyMs);
    QJsonObject untilBroken = simsession::run(QJsonArray{1}, sets);
    untilBroken.insert(QStringLiteral("busyMs"), UntilBrokenBusyMs);
    QVERIFY(m_sim->start(QJsonArray{simsession::entry(QStringLiteral("*"), kHoldJob, {busy}),
        simsession::entry(QStringLiteral("*"), kUntilBrokenJob, {untilBroken}),
        simsession::entry(QStringLiteral("*"), QStringLiteral("*"),
            QJsonArray{simsession::run(QJsonArray{1}, sets)})}));
    SessionDatabase::setFolder(m_days.path());
    // Paused, as the program starts it: the callers' one-shots run all the same.
    m_runner = std::make_unique<RunnerOnThread>(EdiabasApi::library(), true);
    m_service = std::make_unique<ScriptingService>(EdiabasApi::library());
    m_service->setRunner(m_runner->runner());
    ScriptingService::instance()->setRunner(m_runner->runner());

    McpToolOptions options;
    options.service = m_service.get();
    options.allowAllJobs = true;
    options.allowScripts = true;
    m_server = morvatest::startScriptingMcpServer(options, kToken);
    QVERIFY(m_server);

    // The WebSocket server as the program runs it, every job allowed, and a client of it.
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketAllowAllJobs, true));
    m_store = std::make_unique<MemorySecretStore::Installed>();
    QVERIFY((*m_store)->set(WebSocketAccess::tokenSecretName(), kToken));
    WebSocketAccess::forgetKeptToken();
    m_webSocket = new WebSocketServer();
    WebSocketServer::Limits limits;
    // The paused runner holds the one-shots; none may time out into a later row's reply.
    limits.oneShotTimeoutMs = HangMs * 100;
    limits.idleTimeoutMs = HangMs * 100;
    m_webSocket->setLimits(limits);
    m_webSocket->moveToWorkerThread();
    m_webSocket->setRunnerThread(m_runner->runner());
    m_webSocket->requestStart(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_webSocket->state(), BackgroundService::State::Listening, HangMs);
    m_client = std::make_unique<WsTestClient>();
    QVERIFY(m_client->open(WsTestClient::url(m_webSocket->serverPort(), kToken)));
}

void TstBusRows::cleanupTestCase()
{
    m_client.reset();
    if (m_webSocket)
        QVERIFY(m_webSocket->shutDown(HangMs));
    m_webSocket = nullptr;
    WebSocketAccess::forgetKeptToken();
    m_store.reset();
    m_server.reset();
    // The last holding run ends before the runner goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_holding->load(), 0, HangMs);
    if (m_service)
        m_service->setRunner(nullptr);
    ScriptingService::instance()->setRunner(nullptr);
    if (m_runner)
        QVERIFY(m_runner->stop());
    SessionDatabase::setFolder(QString());
    m_service.reset();
    m_sim.reset();
}

int TstBusRows::holdsBegun(const QString &job) const
{
    // The trace grows by every poll of the runner's busy job, hundreds a second: read whole at
    // every look of a wait, it made the test's processor time grow with the square of its length.
    for (const simsession::TraceLine &line : m_sim->traceSince(&m_traceRead)) {
        if (line.call == "apiJob")
            m_jobsBegun.append(line.arguments);
    }
    int begun = 0;
    for (const QByteArray &arguments : std::as_const(m_jobsBegun))
        begun += arguments.contains(job.toUtf8()) ? 1 : 0;
    return begun;
}

void TstBusRows::holdRunner(const CommandCancellationPtr &cancel)
{
    const int before = holdsBegun();
    ++*m_holding;
    m_runner->runner()->runOnce(CJob(std::string("MSD80"), kHoldJob.toStdString()), false,
        [holding = m_holding, cancel](const JobPtr &, int, const ResultList &) {
            if (cancel)
                cancel->cancel(QStringLiteral("cancelled while the runner was busy"));
            --*holding;
        });
    QTRY_VERIFY_WITH_TIMEOUT(holdsBegun() > before, HangMs);
}

bool TstBusRows::callRow(
    const ScriptCommand &row, const QString &door, std::optional<GuiGapMeter> *gaps)
{
    if (door == QLatin1String("mcp")) {
        RawHttpClient client;
        if (!client.connectTo(QHostAddress(QHostAddress::LocalHost), m_server->boundPort()))
            return false;
        gaps->emplace();
        client.send(RawHttpClient::post("/mcp", m_server->boundPort(),
            compact(QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                {"params",
                    QJsonObject{{"name", row.mcp.name}, {"arguments", rowArguments(row.mcp)}}}}),
            {"Authorization: Bearer " + kToken.toUtf8(), "Accept: application/json"}));
        if (!client.waitForResponses(1, HangMs))
            return false;
        const QJsonObject reply = QJsonDocument::fromJson(client.takeResponse().body).object();
        return reply.contains(QStringLiteral("result"));
    }
    if (door == QLatin1String("websocket")) {
        QJsonObject command = rowArguments(row.webSocket);
        command.insert(QStringLiteral("cmd"), row.webSocket.name);
        command.insert(QStringLiteral("requestId"), row.operation);
        command.insert(QStringLiteral("socketId"), double(m_client->socketId()));
        const QString text = QString::fromUtf8(compact(command));
        // A job to stop: started first (or already, by the start's row).
        if (row.webSocket.name == QLatin1String("stopjob")) {
            QJsonObject start = command;
            start.insert(QStringLiteral("cmd"), QStringLiteral("startjob"));
            m_client->ask(QString::fromUtf8(compact(start)), HangMs);
        }
        gaps->emplace();
        const QString reply = m_client->ask(text, HangMs);
        // Answered by the row itself, for real: an acknowledgement, the list or the pong.
        const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
        if (object.isEmpty() || object.value(QStringLiteral("error")).toBool()) {
            qWarning("%s -> %s", qPrintable(text), qPrintable(reply));
            return false;
        }
        return object.value(QStringLiteral("requestId")).toString() == row.operation;
    }
    auto answer = std::make_shared<std::optional<QJsonObject>>();
    const auto take = [answer](const QJsonObject &envelope) { *answer = envelope; };
    if (door == QLatin1String("ai")) {
        gaps->emplace();
        AiToolExecutor(m_service.get()).dispatchLater(row.ai.name, rowArguments(row.ai), this, take);
    } else {
        // Offered at none of the servers: the face a script has, through the same bus.
        const CommandFace &face = !row.script.name.isEmpty() ? row.script : row.runner;
        CommandGrants grants;
        grants.allowAllJobs = true;
        grants.allowScripts = true;
        CommandBus::Call call = morvatest::busCall(
            row, face, rowArguments(face), CommandCaller::RemoteScript, grants, *m_service);
        gaps->emplace();
        CommandBus::instance()->call(std::move(call), take);
    }
    return morvatest::waitUntil([&answer] { return answer->has_value(); }, HangMs);
}

void TstBusRows::everyRowLeavesTheGuiThreadFree_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("door");
    const QList<ScriptCommand> &rows = ScriptCommandTable::commands();
    for (int i = 0; i < rows.size(); ++i) {
        const ScriptCommand &row = rows.at(i);
        const QByteArray name = row.operation.toUtf8();
        if (!row.mcp.name.isEmpty())
            QTest::addRow("%s via MCP", name.constData()) << i << QStringLiteral("mcp");
        if (!row.ai.name.isEmpty())
            QTest::addRow("%s via AI", name.constData()) << i << QStringLiteral("ai");
        if (!row.webSocket.name.isEmpty())
            QTest::addRow("%s via WebSocket", name.constData()) << i << QStringLiteral("websocket");
        if (row.mcp.name.isEmpty() && row.ai.name.isEmpty() && row.webSocket.name.isEmpty())
            QTest::addRow("%s via the bus", name.constData()) << i << QStringLiteral("bus");
    }
}

void TstBusRows::everyRowLeavesTheGuiThreadFree()
{
    QFETCH(int, index);
    QFETCH(QString, door);
    holdRunner();
    const ScriptCommand &row = ScriptCommandTable::commands().at(index);
    std::optional<GuiGapMeter> gaps;
    QVERIFY2(callRow(row, door, &gaps), qPrintable(row.operation + QStringLiteral(": no answer")));
    QVERIFY(gaps);
    // The meter leaves out what the machine's load took from this process.
    QVERIFY2(gaps->longestMs() <= GuiGapBoundMs,
        qPrintable(QStringLiteral("the GUI thread waited %1 ms").arg(gaps->longestMs())));
}

// Cancelled as the runner's job before it ends, a job call answers without its job ever reaching
// EDIABAS: whether the bus had not run the row yet, or the runner had the job queued.
void TstBusRows::cancelledCallRunsNoJob()
{
    const QString job = QStringLiteral("STATUS_CANCELLED");
    RingProbe ring;
    const ScriptCommand *row = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
    QVERIFY(row);
    CommandGrants grants;
    grants.allowAllJobs = true;
    CommandBus::Call call = morvatest::busCall(*row, row->mcp,
        QJsonObject{{"ecu", "MSD80"}, {"job", job}}, CommandCaller::Mcp, grants, *m_service);
    call.cancellation = std::make_shared<CommandCancellation>();
    holdRunner(call.cancellation);
    std::optional<QJsonObject> answer;
    CommandBus::instance()->call(
        std::move(call), [&answer](const QJsonObject &envelope) { answer = envelope; });
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), HangMs);
    QVERIFY2(!answer->value(QStringLiteral("ok")).toBool(), compact(*answer).constData());
    for (const simsession::TraceLine &line : m_sim->trace())
        QVERIFY2(line.call != "apiJob" || !line.arguments.contains(job.toUtf8()),
            line.arguments.constData());
    QVERIFY(ring.jobs(job).isEmpty());
}

// An MCP client that sends notifications/cancelled for its job call while EDIABAS runs the job:
// the runner breaks the job with apiBreak, the call goes unanswered, and the next job call runs.
void TstBusRows::clientCancelBreaksRunningJob()
{
    const quint16 port = m_server->boundPort();
    const QByteArray auth = "Authorization: Bearer " + kToken.toUtf8();
    const auto exchange = [port](const QByteArray &body, const QList<QByteArray> &fields) {
        RawHttpClient client;
        if (!client.connectTo(QHostAddress(QHostAddress::LocalHost), port)
            || (client.send(RawHttpClient::post("/mcp", port, body, fields)),
                !client.waitForResponses(1, HangMs)))
            return RawHttpClient::Response();
        return client.takeResponse();
    };
    const QByteArray session = exchange(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
        {auth})
                                   .headers.value("mcp-session-id");
    QVERIFY(!session.isEmpty());
    const QList<QByteArray> fields{auth, "Mcp-Session-Id: " + session, "Accept: application/json"};
    const auto runJob = [](int id, const QString &job) {
        return compact(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
            {"params",
                QJsonObject{{"name", "morva_run_job"},
                    {"arguments", QJsonObject{{"ecu", "MSD80"}, {"job", job}}}}}});
    };

    const int breaksBefore = m_sim->count("apiBreak");
    RawHttpClient caller;
    QVERIFY(caller.connectTo(QHostAddress(QHostAddress::LocalHost), port));
    caller.send(RawHttpClient::post("/mcp", port, runJob(7, kUntilBrokenJob), fields));
    // Behind any hold of an earlier case, the runner takes this call's job.
    QTRY_VERIFY_WITH_TIMEOUT(holdsBegun(kUntilBrokenJob) > 0, HangMs);
    QCOMPARE(exchange(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                      R"("params":{"requestId":7,"reason":"the user stopped it"}})",
                 fields)
                 .status,
        202);
    QTRY_VERIFY_WITH_TIMEOUT(m_sim->count("apiBreak") > breaksBefore, HangMs);
    QVERIFY(caller.waitForResponses(1, HangMs));
    QVERIFY2(!caller.takeResponse().body.contains("\"result\""), "a cancelled call was answered");

    const RawHttpClient::Response next = exchange(runJob(8, QStringLiteral("STATUS_NEXT")), fields);
    const QJsonObject reply = QJsonDocument::fromJson(next.body).object();
    QVERIFY2(reply.contains(QStringLiteral("result"))
            && !reply.value(QStringLiteral("result"))
                    .toObject()
                    .value(QStringLiteral("isError"))
                    .toBool(),
        next.body.constData());
    QCOMPARE(m_sim->count("apiBreak"), breaksBefore + 1);
}

QTEST_MAIN(TstBusRows)
#include "tst_busrows.moc"
