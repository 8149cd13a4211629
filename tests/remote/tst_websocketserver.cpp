// The WebSocket server on a thread of its own with real QWebSocket clients on 127.0.0.1 and, for
// one-shot jobs, the real runner thread over the scripted EDIABAS API: every command and its exact
// reply, start, stop and the port fallback, who is refused at the handshake (Origin, token) and
// how a client proves itself, the client cap and the deadlines, a renewed token, read-only jobs,
// hostile ECU and job names, the record of outside actions, the message bound, the one-shot
// bookkeeping with its caps and time-out, and a bounded shut-down.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"
#include "core/jobresultring.h"
#include "core/tsanannotations.h"
#include "execution/qrunnerthread.h"
#include "execution/serialportfactory.h"
#include "remote/wsmessage.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "scripting/commandsafety.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/outsideactionlog.h"
#include "fakeediabasapi.h"
#include "hostilenames.h"
#include "jsonfixture.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "ringflood.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "waitbound.h"
#include "wstestclient.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Run = FakeEdiabasApi::Run;

// JSON written with single quotes: j("{'a':1}") is {"a":1}.
QString j(const char *json)
{
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

const char *const Token = "s3cret-t0ken-for-tests";

// What became of a connection attempt.
struct Attempt
{
    bool upgraded = false; // the HTTP handshake was answered with 101
    bool greeted = false;
    int closeCode = -1;
    QStringList received;
    QString error;
    qint64 closedAfterMs = -1; // from the start of the attempt
};

// The local addresses (kernel hex) of the IPv4 sockets listening on port.
QStringList listeningAddresses(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {QStringLiteral("no /proc/net/tcp")};
    QStringList found;
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields.at(3) == "0A" && fields.at(1).endsWith(wanted.toLatin1()))
            found << QString::fromLatin1(fields.at(1).left(fields.at(1).indexOf(':')));
    }
    return found;
}

// A port that is free now, with the next one free too.
quint16 freePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0) || first.serverPort() == 65535)
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::LocalHost, quint16(first.serverPort() + 1)))
            return first.serverPort();
    }
    return 0;
}

} // namespace

class TstWebSocketServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandTable_data();
    void commandTable();
    void jobQueuedByAnotherSourceIsNotOurs();
    void scriptsQueueJobsAreListed();
    void runnerNotReady();
    void stopClosesClientsAndIdsContinue();
    void portFallback();
    void bothPortsTakenLeavesItStopped();
    void listensOnLoopbackByDefault();
    void refusedAtTheHandshake_data();
    void refusedAtTheHandshake();
    void moreThanOneOriginIsRefused_data();
    void moreThanOneOriginIsRefused();
    void clientGoneBeforeItsToken();
    void clientsThatProveThemselves_data();
    void clientsThatProveThemselves();
    void tokenNeverLogged();
    void sixtyFifthClientIsRefused();
    void silentConnectionsMakeRoomForClients();
    void handshakeHasADeadline();
    void idleClientIsClosed_data();
    void idleClientIsClosed();
    void newTokenClosesTheOldOnesClients();
    void readOnlyJobsUnlessAllowed();
    void jobCommandDecidedByItsRow_data();
    void jobCommandDecidedByItsRow();
    void hostileNamesAreRefused_data();
    void hostileNamesAreRefused();
    void jobCommandsAreRecorded();
    void recordFileHoldsEachCommandOnce();
    void messagesOver64KiBAreRefused();
    void pushesReachEveryClientInOrder();
    void heldPushOverrunBySourcesCountsEveryLoss();
    void idleWithoutClients();
    void idleClientsCostTheThreadNothing();
    void oneShotThroughTheRunner();
    void oneShotSameRequestIdAnsweredOnce();
    void oneShotOfGoneClientIsLogged();
    void oneShotsCappedPerClientAndInFlight();
    void oneShotTimesOut();
    void shutDownIsBoundedAndNeverTerminates();

private:
    // A server on its own thread, listening on port (0: any free one).
    void startServer(const WebSocketServer::Limits &limits = {}, quint16 port = 0);
    void restartServer();
    void startRunner(bool paused);
    void stopRunner();
    // A client connected to the server with the token (unless another is given), greeted.
    std::unique_ptr<WsTestClient> connectClient(
        const QString &origin = QString(), const QString &token = QLatin1String(Token));
    // Connects with origin and, when not empty, addressToken in the address; sends firstMessage
    // once upgraded; waits for the close.
    Attempt attempt(const QString &origin, const QString &addressToken,
        const QString &firstMessage = QString(), int waitMs = 30000);
    void publish(const char *ecu, const char *job, int status = 0);
    QStringList activeTimers();

    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    WebSocketServer *m_server = nullptr;
    quint16 m_port = 0;
    FakeEdiabasApi m_api;
    std::unique_ptr<RunnerOnThread> m_runnerOnThread;
    QRunnerThread *m_runner = nullptr;
};

void TstWebSocketServer::initTestCase()
{
    registerJobMetaTypes();
    Run ready;
    ready.sets = {{{"STAT_A_WERT", 8, 12.5}, {"STAT_A_EINH", 6, QStringLiteral("rpm")}}};
    m_api.script("*", "*", {ready});
}

void TstWebSocketServer::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    QVERIFY((*m_store)->set(WebSocketAccess::tokenSecretName(), QLatin1String(Token)));
    WebSocketAccess::forgetKeptToken();
}

void TstWebSocketServer::cleanup()
{
    if (m_server)
        QVERIFY(m_server->shutDown(5000));
    m_server = nullptr;
    stopRunner();
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    WebSocketAccess::forgetKeptToken();
    m_store.reset();
    m_settings.reset();
}

void TstWebSocketServer::startServer(const WebSocketServer::Limits &limits, quint16 port)
{
    m_server = new WebSocketServer();
    m_server->setLimits(limits);
    m_server->moveToWorkerThread();
    if (m_runner)
        m_server->setRunnerThread(m_runner);
    m_server->requestStart(port);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    m_port = m_server->serverPort();
    QVERIFY(m_port != 0);
}

void TstWebSocketServer::restartServer()
{
    m_server->requestStop();
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Stopped);
    m_server->requestStart(m_port);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    QCOMPARE(m_server->serverPort(), m_port);
}

void TstWebSocketServer::startRunner(bool paused)
{
    m_runnerOnThread = std::make_unique<RunnerOnThread>(m_api, paused);
    m_runner = m_runnerOnThread->runner();
}

void TstWebSocketServer::stopRunner()
{
    if (!m_runnerOnThread)
        return;
    QVERIFY(m_runnerOnThread->stop());
    m_runnerOnThread.reset();
    m_runner = nullptr;
}

std::unique_ptr<WsTestClient> TstWebSocketServer::connectClient(
    const QString &origin, const QString &token)
{
    auto client = std::make_unique<WsTestClient>(origin);
    if (!client->open(WsTestClient::url(m_port, token)))
        return nullptr;
    return client;
}

Attempt TstWebSocketServer::attempt(
    const QString &origin, const QString &addressToken, const QString &firstMessage, int waitMs)
{
    Attempt result;
    WsTestClient client(origin);
    QElapsedTimer elapsed;
    elapsed.start();
    connect(&client.socket(), &QWebSocket::connected, &client, [&] {
        result.upgraded = true;
        if (!firstMessage.isEmpty())
            client.send(firstMessage);
    });
    client.socket().open(WsTestClient::url(m_port, addressToken));
    client.waitClosed(waitMs);
    result.closedAfterMs = client.isClosed() ? elapsed.elapsed() : -1;
    result.greeted = client.socketId() != 0;
    result.closeCode = client.closeCode();
    result.received = client.received();
    result.error = client.socket().errorString();
    return result;
}

void TstWebSocketServer::publish(const char *ecu, const char *job, int status)
{
    auto finished = JobPtr::create(ecu, job);
    CJobResult value;
    value.name = "STAT_A_WERT";
    value.displayName = "STAT_A_WERT";
    value.unit = "rpm";
    value.text = QStringLiteral("812");
    finished->addResult(value);
    JobResultRing::instance().publish(finished, status);
}

// ---- commands -------------------------------------------------------------------------------

void TstWebSocketServer::commandTable_data()
{
    // Texts sent in turn and the reply expected to each ("" sends nothing and takes the next
    // reply). %ID is the client's socket id from its greeting.
    QTest::addColumn<QStringList>("sends");
    QTest::addColumn<QStringList>("replies");
    const QString unknown
        = j("{'code':'UNKNOWN_COMMAND','error':true,'message':'Unrecognized or invalid message'}");

    QTest::newRow("PING with id") << QStringList{j("{'cmd':'PING','requestId':'a'}")}
                                  << QStringList{j("{'pong':true,'requestId':'a'}")};
    QTest::newRow("ping") << QStringList{j("{'cmd':'ping'}")} << QStringList{j("{'pong':true}")};
    QTest::newRow("numeric requestId")
        << QStringList{j("{'cmd':'ping','requestId':12}")} << QStringList{j("{'pong':true}")};
    QTest::newRow("not JSON") << QStringList{QStringLiteral("hello")} << QStringList{unknown};
    QTest::newRow("JSON array") << QStringList{j("[{'cmd':'ping'}]")} << QStringList{unknown};
    QTest::newRow("unknown command, id not echoed")
        << QStringList{j("{'cmd':'reboot','requestId':'x'}")} << QStringList{unknown};
    // A command the table has, with a member missing or of the wrong type: the argument error
    // every door answers, with the request id; the ECU's name is checked before the job's class.
    QTest::newRow("startjob without prg")
        << QStringList{j("{'cmd':'startjob','job':'STATUS_A','requestId':'x'}")}
        << QStringList{j("{'code':'INVALID_ARGS','error':true,'message':'prg is required',"
                         "'requestId':'x'}")};
    QTest::newRow("stopjob without job")
        << QStringList{j("{'cmd':'stopjob','prg':'MSD80'}")}
        << QStringList{j("{'code':'INVALID_ARGS','error':true,'message':'job is required'}")};
    QTest::newRow("startjob prg not a string")
        << QStringList{j("{'cmd':'startjob','prg':80,'job':'STATUS_A','requestId':'n'}")}
        << QStringList{j("{'code':'INVALID_ARGS','error':true,'message':'prg must be a string',"
                         "'requestId':'n'}")};
    QTest::newRow("runjobonce arg not a string")
        << QStringList{j(
               "{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','arg':[1],'socketId':%ID}")}
        << QStringList{j("{'code':'INVALID_ARGS','error':true,'message':'arg must be a string'}")};
    QTest::newRow("the name before the job")
        << QStringList{j("{'cmd':'startjob','prg':'../MSD80','job':'FS_LOESCHEN'}")}
        << QStringList{j("{'code':'INVALID_ARGS','error':true,'message':'invalid ECU name: "
                         "../MSD80'}")};
    QTest::newRow("listjobs, nothing started") << QStringList{
        j("{'cmd':'listjobs'}")} << QStringList{j("{'ack':'listJobs','count':0,'jobs':[]}")};
    QTest::newRow("start, start again, list, stop, stop again")
        << QStringList{j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','arg':'1','requestorId':"
                         "'page','requestId':'1'}"),
               j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','requestId':'2'}"),
               j("{'cmd':'listjobs','requestId':'3'}"),
               j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A','requestId':'4'}"),
               j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'}")}
        << QStringList{j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80','requestId':'1'}"),
               j("{'code':'START_FAILED','error':true,'message':'job already "
                 "queued','requestId':'2'}"),
               j("{'ack':'listJobs','count':1,'jobs':[{'argument':'1','job':'STATUS_A','prg':'"
                 "MSD80','requestorId':'page','virtualName':''}],'requestId':'3'}"),
               j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80','requestId':'4'}"),
               j("{'code':'STOP_FAILED','error':true,'message':'job not managed by "
                 "JobQueueManager'}")};
    QTest::newRow("a virtual job is stopped by its virtual name")
        << QStringList{j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','virtual':'SET_1'}"),
               j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'}"),
               j("{'cmd':'stopjob','prg':'MSD80','job':'SET_1'}")}
        << QStringList{j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"),
               j("{'code':'STOP_FAILED','error':true,'message':'job not managed by "
                 "JobQueueManager'}"),
               j("{'ack':'stopJob','job':'SET_1','prg':'MSD80'}")};
    QTest::newRow("a job that may change the vehicle")
        << QStringList{j("{'cmd':'startjob','prg':'MSD80','job':'FS_LOESCHEN','requestId':'d'}"),
               j("{'cmd':'runjobonce','prg':'MSD80','job':'STEUERN_LUEFTER','socketId':%ID}")}
        << QStringList{
               j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may "
                 "be started remotely (setting services/websocket/allowAllJobs)','requestId':'d'}"),
               j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may "
                 "be started remotely (setting services/websocket/allowAllJobs)'}")};
    QTest::newRow("runjobonce with another connection's id")
        << QStringList{j(
               "{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','socketId':999,'requestId':'r'}")}
        << QStringList{j("{'code':'INVALID_SOCKET_ID','error':true,'message':'Socket ID mismatch "
                         "or not assigned','requestId':'r'}")};
    QTest::newRow("runjobonce without socketId")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT'}")}
        << QStringList{j("{'code':'INVALID_SOCKET_ID','error':true,'message':'Socket ID mismatch "
                         "or not assigned'}")};
    QTest::newRow("runjobonce")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'STATUS_A','arg':'x','socketId':%"
                         "ID,'requestId':'o'}"),
               QString()}
        << QStringList{j("{'ack':'runJobOnce','job':'STATUS_A','prg':'MSD80','requestId':'o'}"),
               j("{'ack':'runJobOnceResult','ecu':'MSD80','jobname':'STATUS_A','requestId':'o','"
                 "result':0,'resultCount':2,'resultName':'OK',"
                 "'results':[{'decimals':0,'displayName':'STAT_A_WERT','max':8000,'min':0,"
                 "'name':'STAT_A_WERT','type':'real','"
                 "typeInt':8,'unit':'rpm','value':'12.50'},"
                 "{'displayName':'STAT_A_EINH','isText':true,'name':'STAT_A_EINH','type':'text','"
                 "typeInt':6,'"
                 "unit':'','value':'rpm'}]}")};
    QTest::newRow("runjobonce with a numeric requestId")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','socketId':%ID,'"
                         "requestId':5}"),
               QString()}
        << QStringList{j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80'}"),
               j("{'ack':'runJobOnceResult','ecu':'MSD80','jobname':'IDENT','result':0,'"
                 "resultCount':2,'resultName':'OK',"
                 "'results':[{'decimals':0,'displayName':'STAT_A_WERT','max':8000,'min':0,"
                 "'name':'STAT_A_WERT','type':'real','"
                 "typeInt':8,'unit':'rpm','value':'12.50'},"
                 "{'displayName':'STAT_A_EINH','isText':true,'name':'STAT_A_EINH','type':'text','"
                 "typeInt':6,'"
                 "unit':'','value':'rpm'}]}")};
}

void TstWebSocketServer::commandTable()
{
    QFETCH(QStringList, sends);
    QFETCH(QStringList, replies);
    startRunner(false);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    for (qsizetype i = 0; i < sends.size(); ++i) {
        QString send = sends.at(i);
        send.replace(QLatin1String("%ID"), QString::number(client->socketId()));
        const QString answer = send.isEmpty() ? client->nextReply() : client->ask(send);
        QVERIFY2(answer == replies.at(i), qPrintable(answer));
    }
}

void TstWebSocketServer::jobQueuedByAnotherSourceIsNotOurs()
{
    startServer();
    CJob queued("MSD80", "STATUS_B");
    QVERIFY(JobQueue::instance()->addJob(queued));
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_B'}")),
        j("{'code':'START_FAILED','error':true,'message':'job already present in JobQueue (added "
          "by another source)'}"));
    QCOMPARE(client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_B'}")),
        j("{'code':'STOP_FAILED','error':true,'message':'job not managed by JobQueueManager'}"));
    QCOMPARE(JobQueue::instance()->count(), 1);
}

// A queue job a script started (through the process-wide manager) shows in the job list under its
// script, beside the client's own; the client cannot stop it.
void TstWebSocketServer::scriptsQueueJobsAreListed()
{
    startServer();
    JobStartParams script;
    script.prgName = QStringLiteral("MSD80");
    script.jobName = QStringLiteral("STATUS_S");
    script.requestorId = QStringLiteral("console script");
    QVERIFY(JobQueueManager::instance()->startJob(script));
    const auto stopScriptJob = qScopeGuard([] {
        JobQueueManager::instance()->stopJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_S"));
    });
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A'}")),
        j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"));
    QCOMPARE(client->ask(j("{'cmd':'listjobs'}")),
        j("{'ack':'listJobs','count':2,'jobs':[{'argument':'','job':'STATUS_A','prg':'MSD80',"
          "'requestorId':'','virtualName':''},{'argument':'','job':'STATUS_S','prg':'MSD80',"
          "'requestorId':'console script','virtualName':''}]}"));
    QCOMPARE(client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_S'}")),
        j("{'code':'STOP_FAILED','error':true,'message':'job not managed by JobQueueManager'}"));
    QCOMPARE(JobQueue::instance()->count(), 2);
}

void TstWebSocketServer::runnerNotReady()
{
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(
                 j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'r','socketId':%1}")
                     .arg(client->socketId())),
        j("{'code':'RUNNER_NOT_READY','error':true,'message':'Runner thread not "
          "available','requestId':'r'}"));
    QCOMPARE(m_server->pendingOneShotCount(), 0);
}

// ---- start, stop, ports ---------------------------------------------------------------------

void TstWebSocketServer::stopClosesClientsAndIdsContinue()
{
    startServer();
    QCOMPARE(m_server->address(), QStringLiteral("ws://127.0.0.1:%1").arg(m_port));
    auto first = connectClient();
    auto second = connectClient();
    QVERIFY(first && second);
    QCOMPARE(first->socketId(), quint64(1));
    QCOMPARE(second->socketId(), quint64(2));
    QCOMPARE(first->received(), QStringList{j("{'connected':true,'socketId':1}")});
    QTRY_COMPARE(m_server->clientCount(), 2);

    m_server->requestStop();
    QVERIFY(first->waitClosed());
    QVERIFY(second->waitClosed());
    QCOMPARE(first->closeCode(), 1000);
    QCOMPARE(second->closeCode(), 1000);
    // The server's thread says it has stopped once its close has run to the end, which a client can
    // see begin before then.
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Stopped);
    QCOMPARE(m_server->clientCount(), 0);
    QCOMPARE(m_server->address(), QString());

    m_server->requestStart(m_port);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    auto third = connectClient();
    QVERIFY(third);
    QCOMPARE(third->socketId(), quint64(3));

    // A second start while listening changes nothing.
    LogCapture log(QStringLiteral("websocket"));
    m_server->requestStart(m_port);
    QTRY_VERIFY(log.lines().contains(
        QStringLiteral("WebSocketServer::start() called while already listening — ignoring")));
    QCOMPARE(m_server->state(), BackgroundService::State::Listening);
    QCOMPARE(third->ask(j("{'cmd':'ping'}")), j("{'pong':true}"));
}

void TstWebSocketServer::portFallback()
{
    const quint16 port = freePortPair();
    QVERIFY(port != 0);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, port));
    LogCapture log(QStringLiteral("websocket"));
    startServer({}, port);
    QCOMPARE(m_port, quint16(port + 1));
    QCOMPARE(m_server->address(), QStringLiteral("ws://127.0.0.1:%1").arg(port + 1));
    const QStringList failed = log.linesStartingWith(
        QStringLiteral("WebSocket server FAILED on port %1, error=").arg(port));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().endsWith(QStringLiteral(" — trying %1").arg(port + 1)),
        qPrintable(failed.first()));
    QVERIFY(log.lines().contains(
        QStringLiteral("WebSocket server listening on port %1").arg(port + 1)));
    auto client = connectClient();
    QVERIFY(client);
}

void TstWebSocketServer::bothPortsTakenLeavesItStopped()
{
    const quint16 port = freePortPair();
    QVERIFY(port != 0);
    QTcpServer first;
    QTcpServer second;
    QVERIFY(first.listen(QHostAddress::LocalHost, port));
    QVERIFY(second.listen(QHostAddress::LocalHost, quint16(port + 1)));
    LogCapture log(QStringLiteral("websocket"));
    m_server = new WebSocketServer();
    m_server->moveToWorkerThread();
    // The server's thread is held until the state the request sets on the caller's side has been
    // read: free to run, it may try both ports and stop before the check.
    QSemaphore held;
    morva::tsan::postCall(m_server, [&held] { held.acquire(); });
    m_server->requestStart(port);
    const BackgroundService::State requested = m_server->state();
    held.release();
    QCOMPARE(requested, BackgroundService::State::Starting);
    QTRY_VERIFY(!log.linesStartingWith(QStringLiteral("WebSocket server FAILED on both ports: "))
                     .isEmpty());
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Stopped);
    QCOMPARE(m_server->address(), QString());
    QCOMPARE(m_server->serverPort(), quint16(0));

    // Port 65535 falls back to any free port.
    QTcpServer top;
    if (!top.listen(QHostAddress::LocalHost, 65535))
        QSKIP("port 65535 is in use on this machine");
    m_server->requestStart(65535);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    QVERIFY(m_server->serverPort() != 0 && m_server->serverPort() != 65535);
    QVERIFY(log.lines().contains(
        QStringLiteral("WebSocket server listening on port %1").arg(m_server->serverPort())));
}

void TstWebSocketServer::listensOnLoopbackByDefault()
{
    // The kernel's table of listening sockets says which address the port is bound to; no
    // traffic leaves loopback.
    startServer();
    QCOMPARE(listeningAddresses(m_port), QStringList{QStringLiteral("0100007F")});

    // Opened by the setting, with a warning in the log.
    LogCapture opened(QStringLiteral("websocket"));
    AppSettings::instance().setValue(
        SettingsKeys::ServicesWebsocketBindHost, QStringLiteral("0.0.0.0"));
    restartServer();
    QCOMPARE(m_server->address(), QStringLiteral("ws://0.0.0.0:%1").arg(m_port));
    QCOMPARE(listeningAddresses(m_port), QStringList{QStringLiteral("00000000")});
    QVERIFY(opened.lines().contains(QStringLiteral(
        "WebSocket server listens on 0.0.0.0 (services/websocket/bindHost): other hosts of "
        "the network can reach it; every client needs the access token")));

    // Not an address: loopback, with a warning.
    LogCapture log(QStringLiteral("websocket"));
    AppSettings::instance().setValue(
        SettingsKeys::ServicesWebsocketBindHost, QStringLiteral("every interface"));
    restartServer();
    QCOMPARE(listeningAddresses(m_port), QStringList{QStringLiteral("0100007F")});
    QVERIFY(log.lines().contains(QStringLiteral("services/websocket/bindHost \"every interface\" "
                                                "is not an address; listening on 127.0.0.1")));
}

// ---- access ---------------------------------------------------------------------------------

void TstWebSocketServer::refusedAtTheHandshake_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("addressToken");
    QTest::addColumn<QString>("firstMessage");
    QTest::addColumn<bool>("upgraded"); // false: refused in the HTTP handshake (403)
    // true: it may still send its token as its first message, and is refused when its time is up.
    QTest::addColumn<bool>("mayWait");
    const QString right = QLatin1String(Token);
    QTest::newRow("page of another site, with the token")
        << "https://evil.example" << right << "" << false << false;
    QTest::newRow("page of another site, without") << "https://evil.example"
                                                   << ""
                                                   << "" << false << false;
    QTest::newRow("page of another local server")
        << "http://localhost:8888" << right << "" << false << false;
    QTest::newRow("page of 127.0.0.1 on another port")
        << "http://127.0.0.1:33334" << right << "" << false << false;
    // No page and no token in its address: refused at once, it holds no place.
    QTest::newRow("local process, no token, sends nothing") << ""
                                                            << ""
                                                            << "" << true << false;
    QTest::newRow("local process, no token, sends a job command")
        << ""
        << "" << j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A'}") << true << false;
    QTest::newRow("local process, wrong token in its address") << ""
                                                               << "wrong"
                                                               << "" << true << false;
    QTest::newRow("local process, token one character short")
        << "" << right.left(right.size() - 1) << "" << true << false;
    QTest::newRow("local process, token as its first message")
        << ""
        << "" << j("{'token':'%1','cmd':'listjobs'}").arg(right) << true << false;
    QTest::newRow("own page (null), no token, sends nothing") << "null"
                                                              << ""
                                                              << "" << true << true;
    QTest::newRow("own page (null), wrong token as its first message")
        << "null"
        << "" << j("{'token':'wrong','cmd':'listjobs'}") << true << false;
    QTest::newRow("own page (null), no token, pings") << "null"
                                                      << "" << j("{'cmd':'ping'}") << true << false;
    QTest::newRow("own page (file://), wrong token") << "file://"
                                                     << "wrong"
                                                     << "" << true << false;
}

void TstWebSocketServer::refusedAtTheHandshake()
{
    QFETCH(QString, origin);
    QFETCH(QString, addressToken);
    QFETCH(QString, firstMessage);
    QFETCH(bool, upgraded);
    QFETCH(bool, mayWait);
    WebSocketServer::Limits limits;
    // One that may wait has a short time; the others so long a time that only a refusal at once
    // closes them before the test's own bound.
    limits.handshakeTimeoutMs = mayWait ? 300 : 3600 * 1000;
    startServer(limits);
    LogCapture log(QStringLiteral("websocket"));
    // Pushes go on meanwhile: none may reach a client that has not proved itself.
    QTimer pushes;
    connect(&pushes, &QTimer::timeout, this, [this] { publish("MSD80", "STATUS_SECRET"); });
    pushes.start(20);
    const Attempt result = attempt(origin, addressToken, firstMessage);
    pushes.stop();
    QCOMPARE(result.upgraded, upgraded);
    QVERIFY(result.closedAfterMs >= 0);
    QVERIFY2(result.received.isEmpty(), qPrintable(result.received.join(QLatin1Char('\n'))));
    QVERIFY(!result.greeted);
    if (upgraded)
        QCOMPARE(result.closeCode, 1008);
    else
        QVERIFY2(result.error.contains(QLatin1String("403")), qPrintable(result.error));
    // A page that sent nothing had its whole time; the others were refused at once.
    if (mayWait)
        QVERIFY2(result.closedAfterMs >= limits.handshakeTimeoutMs,
            qPrintable(QString::number(result.closedAfterMs)));
    QCOMPARE(m_server->clientCount(), 0);
    QTRY_COMPARE(m_server->connectionCount(), 0);
    QCOMPARE(JobQueue::instance()->count(), 0);
    QTRY_VERIFY(!log.linesStartingWith(QStringLiteral("WebSocket connection refused: ")).isEmpty());
}

// A handshake with more than one Origin header is refused before the WebSocket server reads it,
// whichever of them would pass alone and however its lines end: which one a parser keeps is its
// own choice, and a page of another site must not be able to make it "null". One Origin passes.
void TstWebSocketServer::moreThanOneOriginIsRefused_data()
{
    QTest::addColumn<QByteArray>("origins"); // the header lines, each with its line end
    QTest::addColumn<bool>("upgraded");
    QTest::newRow("own page alone") << QByteArray("Origin: null\r\n") << true;
    QTest::newRow("own page, then another site")
        << QByteArray("Origin: null\r\nOrigin: https://evil.example\r\n") << false;
    QTest::newRow("another site, then own page")
        << QByteArray("Origin: https://evil.example\r\nOrigin: null\r\n") << false;
    QTest::newRow("own page twice") << QByteArray("Origin: null\r\nOrigin: null\r\n") << false;
    QTest::newRow("second in lower case with blanks")
        << QByteArray("Origin: null\r\n  origin :https://evil.example\r\n") << false;
    QTest::newRow("second after a bare line feed")
        << QByteArray("Origin: null\nOrigin: https://evil.example\r\n") << false;
    QTest::newRow("second after a bare carriage return")
        << QByteArray("X-Note: a\rOrigin: https://evil.example\r\nOrigin: null\r\n") << false;
    QTest::newRow("the older drafts' name beside Origin")
        << QByteArray("Sec-WebSocket-Origin: https://evil.example\r\nOrigin: null\r\n") << false;
}

void TstWebSocketServer::moreThanOneOriginIsRefused()
{
    QFETCH(QByteArray, origins);
    QFETCH(bool, upgraded);
    startServer();
    QTcpSocket raw;
    raw.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    QVERIFY(raw.waitForConnected(morvatest::waitBound(5000)));
    const QByteArray head = "GET /?token=" + QByteArray(Token)
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // The Origin lines in a write of their own: a server that decided on the first part alone
    // would have decided before the second Origin came.
    raw.write(head);
    raw.flush();
    raw.write(origins + "\r\n");
    QByteArray answer;
    const bool ended = QTest::qWaitFor(
        [&] {
            answer += raw.readAll();
            return answer.contains("\r\n\r\n") || raw.state() != QAbstractSocket::ConnectedState;
        },
        morvatest::waitBound(30000));
    answer += raw.readAll();
    QVERIFY2(ended, answer.constData());
    QCOMPARE(answer.startsWith("HTTP/1.1 101"), upgraded);
    if (!upgraded) {
        QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
        QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }
    QTRY_COMPARE(m_server->clientCount(), upgraded ? 1 : 0);
}

// A client that leaves after the handshake, before it sent its token, is let go as it leaves, not
// at the end of its time for the token. Only a page (one with an Origin) may send its token as its
// first message; others are refused at once without one in the address.
void TstWebSocketServer::clientGoneBeforeItsToken()
{
    WebSocketServer::Limits limits;
    limits.handshakeTimeoutMs = 3600000; // only its leaving ends it within the test
    startServer(limits);
    {
        WsTestClient client(QStringLiteral("null"));
        client.socket().open(WsTestClient::url(m_port));
        QTRY_COMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(m_server->connectionCount(), 1);
        client.socket().close();
        QTRY_COMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
    }
    QTRY_COMPARE(m_server->connectionCount(), 0);
    QCOMPARE(m_server->clientCount(), 0);
}

void TstWebSocketServer::clientsThatProveThemselves_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("allowedOrigins"); // the setting
    QTest::addColumn<QString>("addressToken");
    QTest::addColumn<QString>("firstMessage");
    QTest::addColumn<QString>("firstReply"); // after the greeting, "" none
    const QString right = QLatin1String(Token);
    const QString tokenOnly = QStringLiteral("{\"token\":\"%1\"}").arg(right);
    QTest::newRow("local process, token in its address") << ""
                                                         << "" << right << ""
                                                         << "";
    QTest::newRow("own page (null), token in its address") << "null"
                                                           << "" << right << ""
                                                           << "";
    QTest::newRow("own page (file://), token in its address") << "file://"
                                                              << "" << right << ""
                                                              << "";
    QTest::newRow("configured origin, token in its address")
        << "http://dash.example:8080"
        << "http://dash.example:8080" << right << ""
        << "";
    QTest::newRow("own page (null), token as its first message") << "null"
                                                                 << ""
                                                                 << "" << tokenOnly << "";
    QTest::newRow("token and a command as its first message")
        << "null"
        << ""
        << ""
        << QStringLiteral(
               "{\"token\":\"%1\",\"cmd\":\"startjob\",\"prg\":\"MSD80\",\"job\":\"STATUS_A\"}")
               .arg(right)
        << j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}");
}

void TstWebSocketServer::clientsThatProveThemselves()
{
    QFETCH(QString, origin);
    QFETCH(QString, allowedOrigins);
    QFETCH(QString, addressToken);
    QFETCH(QString, firstMessage);
    QFETCH(QString, firstReply);
    AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketAllowedOrigins, allowedOrigins);
    startRunner(true);
    startServer();
    WsTestClient client(origin);
    connect(&client.socket(), &QWebSocket::connected, &client, [&] {
        if (!firstMessage.isEmpty())
            client.send(firstMessage);
    });
    QVERIFY(client.open(WsTestClient::url(m_port, addressToken)));
    QCOMPARE(client.nextReply(), j("{'connected':true,'socketId':1}"));
    if (!firstReply.isEmpty())
        QCOMPARE(client.nextReply(), firstReply);
    // Then every command, and the pushes.
    QCOMPARE(client.ask(j(
                 "{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'o','socketId':1}")),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'o'}"));
    QCOMPARE(client.ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_B'}")),
        j("{'ack':'startJob','job':'STATUS_B','prg':'MSD80'}"));
    publish("MSD80", "STATUS_PUSHED");
    QVERIFY(client.waitForPushes(1));
    QCOMPARE(m_server->clientCount(), 1);
}

void TstWebSocketServer::tokenNeverLogged()
{
    LogCapture log(QString(), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, false, true});
    startServer();
    // A store that refuses: the token still holds until the program ends, and the log says why
    // it is not kept without saying the token.
    (*m_store)->setFailure(QStringLiteral("keyring locked"));
    QString error;
    const QString token = WebSocketAccess::ensureToken(&error);
    QCOMPARE(error, QStringLiteral("keyring locked"));
    QVERIFY(token.size() >= 40);
    QVERIFY(token != QLatin1String(Token));
    QCOMPARE(WebSocketAccess::ensureToken(), token);
    auto page = connectClient(QStringLiteral("null"), token);
    QVERIFY(page);
    QCOMPARE(page->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A'}")),
        j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"));
    WsTestClient other(QStringLiteral("null"));
    connect(&other.socket(), &QWebSocket::connected, &other, [&] {
        other.send(QStringLiteral(
            "{\"cmd\":\"stopjob\",\"prg\":\"MSD80\",\"job\":\"STATUS_A\",\"token\":\"%1\"}")
                       .arg(token));
    });
    QVERIFY(other.open(WsTestClient::url(m_port)));
    QCOMPARE(other.nextReply(), j("{'connected':true,'socketId':2}"));
    QCOMPARE(other.nextReply(), j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80'}"));
    // The refused ones are logged without it too.
    QVERIFY(!attempt(QString(), token + QLatin1Char('x')).greeted);
    QVERIFY(!log.lines().isEmpty());
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(token), qPrintable(line));
}

void TstWebSocketServer::sixtyFifthClientIsRefused()
{
    startServer();
    const int cap = m_server->limits().maxClients;
    QCOMPARE(cap, 64);
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < cap; ++i) {
        clients.push_back(connectClient());
        QVERIFY2(clients.back(), qPrintable(QString::number(i)));
    }
    QTRY_COMPARE(m_server->clientCount(), cap);
    // Every one proved itself: the next is cut at once, token or not.
    const Attempt refused = attempt(QString(), QLatin1String(Token));
    QVERIFY(refused.closedAfterMs >= 0);
    QVERIFY(!refused.greeted);
    QVERIFY(refused.received.isEmpty());
    QCOMPARE(m_server->clientCount(), cap);
    // One goes, and there is room again.
    clients.front()->socket().close();
    QTRY_COMPARE(m_server->clientCount(), cap - 1);
    auto next = connectClient();
    QVERIFY(next);
    QCOMPARE(m_server->clientCount(), cap);
}

void TstWebSocketServer::silentConnectionsMakeRoomForClients()
{
    // Connections that never send their handshake would hold every place until their time is up
    // (long here): the oldest of them makes room for each new connection.
    WebSocketServer::Limits limits;
    limits.maxClients = 4;
    limits.handshakeTimeoutMs = 60000;
    startServer(limits);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(silent.back()->waitForConnected(morvatest::waitBound(5000)));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), i + 1, 30000);
    }
    // A waiting client (no token yet) counts too, and is younger than the silent ones.
    WsTestClient waiting(QStringLiteral("null"));
    waiting.socket().open(WsTestClient::url(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(silent.front()->state() == QAbstractSocket::UnconnectedState, 30000);
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectClient());
        QVERIFY2(clients.back(), qPrintable(QString::number(i)));
    }
    // Each took the place of the oldest that had not proved itself.
    for (auto &socket : silent)
        QTRY_VERIFY_WITH_TIMEOUT(socket->state() == QAbstractSocket::UnconnectedState, 30000);
    QVERIFY(waiting.waitClosed());
    QCOMPARE(waiting.closeCode(), 1008);
    QVERIFY(waiting.received().isEmpty());
    QCOMPARE(m_server->clientCount(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 4, 30000);
    // Now full of clients: the next is refused.
    QVERIFY(!attempt(QString(), QLatin1String(Token)).greeted);
}

void TstWebSocketServer::handshakeHasADeadline()
{
    WebSocketServer::Limits limits;
    limits.handshakeTimeoutMs = 300;
    startServer(limits);
    QElapsedTimer elapsed;
    elapsed.start();
    // Half a head, and then nothing.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(slow.waitForConnected(morvatest::waitBound(5000)));
    slow.write("GET /?token=x HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    QTRY_COMPARE(m_server->connectionCount(), 1);
    QTRY_VERIFY(slow.state() == QAbstractSocket::UnconnectedState);
    QVERIFY2(elapsed.elapsed() >= limits.handshakeTimeoutMs * 9 / 10,
        qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(slow.readAll().isEmpty());
    QTRY_COMPARE(m_server->connectionCount(), 0);
}

void TstWebSocketServer::idleClientIsClosed_data()
{
    // How the talking client shows it is there; the quiet one only takes what the server sends.
    QTest::addColumn<bool>("byPings");
    QTest::newRow("commands") << false;
    QTest::newRow("WebSocket pings") << true;
}

// With the program's own times (a clock tick every 5 s, a minute of idle time) on a clock the test
// moves: the ticks the server sends keep no client alive, what a client sends does.
void TstWebSocketServer::idleClientIsClosed()
{
    QFETCH(bool, byPings);
    const WebSocketServer::Limits limits;
    QCOMPARE(limits.idleTimeoutMs, 60000);
    constexpr int TickMs = 5000; // the server's clock tick
    auto now = std::make_shared<std::atomic<qint64>>(0);
    m_server = new WebSocketServer();
    m_server->setIdleClockForTesting([now] { return now->load(); });
    m_server->moveToWorkerThread();
    m_server->requestStart(0);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    m_port = m_server->serverPort();
    auto quiet = connectClient();
    auto talking = connectClient();
    QVERIFY(quiet && talking);
    int pongs = 0;
    connect(&talking->socket(), &QWebSocket::pong, this, [&pongs] { ++pongs; });
    // Past the idle time, one tick at a time; each tick reaches both before the clock moves on.
    for (int tick = 1; tick * TickMs <= limits.idleTimeoutMs + TickMs; ++tick) {
        now->fetch_add(TickMs);
        const qsizetype quietBefore = quiet->received().size();
        // A queued call of a member function that carries nothing of ours: only Qt's slot object
        // crosses the threads.
        morva::tsan::QueuedPost::around(
            [this] { QMetaObject::invokeMethod(m_server, &WebSocketServer::sendTimeToClients); });
        QTRY_VERIFY(quiet->isClosed() || quiet->received().size() > quietBefore);
        if (byPings) {
            const int before = pongs;
            talking->socket().ping();
            QTRY_COMPARE(pongs, before + 1);
        } else {
            QCOMPARE(talking->ask(j("{'cmd':'ping'}")), j("{'pong':true}"));
        }
    }
    QVERIFY(quiet->waitClosed());
    QCOMPARE(quiet->closeCode(), 1001);
    QVERIFY(WsTestClient::isTick(quiet->received().last()));
    QVERIFY(!talking->isClosed());
    QCOMPARE(m_server->clientCount(), 1);
}

void TstWebSocketServer::newTokenClosesTheOldOnesClients()
{
    startRunner(true);
    startServer();
    auto old = connectClient(QStringLiteral("null"));
    QVERIFY(old);
    const QString renewed = WebSocketAccess::renewToken();
    QVERIFY(renewed != QLatin1String(Token));
    QVERIFY(old->waitClosed());
    QCOMPARE(old->closeCode(), 1008);
    QTRY_COMPARE(m_server->clientCount(), 0);
    // The old token is refused from now on; the new one works.
    QVERIFY(!attempt(QStringLiteral("null"), QLatin1String(Token)).greeted);
    auto fresh = connectClient(QStringLiteral("null"), renewed);
    QVERIFY(fresh);
    QCOMPARE(fresh->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A'}")),
        j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"));
    QCOMPARE((*m_store)->secrets().value(WebSocketAccess::tokenSecretName()), renewed);
}

void TstWebSocketServer::readOnlyJobsUnlessAllowed()
{
    startRunner(true);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    const QString notAllowed
        = j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may be "
            "started remotely (setting services/websocket/allowAllJobs)'}");
    auto startFs
        = [&] { return client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'FS_LOESCHEN'}")); };
    auto onceSteuern = [&] {
        return client->ask(
            j("{'cmd':'runjobonce','prg':'MSD80','job':'STEUERN_LUEFTER','socketId':%1}")
                .arg(client->socketId()));
    };
    QCOMPARE(startFs(), notAllowed);
    QCOMPARE(onceSteuern(), notAllowed);
    QCOMPARE(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_LESEN'}")),
        j("{'ack':'startJob','job':'STATUS_LESEN','prg':'MSD80'}"));

    // Names the user declared read-only, read at the next start.
    AppSettings::instance().setValue(
        SettingsKeys::ServicesReadOnlyJobs, QStringLiteral("FS_LOESCHEN"));
    QCOMPARE(startFs(), notAllowed);
    restartServer();
    client = connectClient();
    QVERIFY(client);
    QCOMPARE(startFs(), j("{'ack':'startJob','job':'FS_LOESCHEN','prg':'MSD80'}"));
    QCOMPARE(onceSteuern(), notAllowed);

    AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketAllowAllJobs, true);
    restartServer();
    client = connectClient();
    QVERIFY(client);
    QCOMPARE(onceSteuern(), j("{'ack':'runJobOnce','job':'STEUERN_LUEFTER','prg':'MSD80'}"));
}

// The decision of a job command is its command-table row's, as the bus makes it: a job that only
// reads starts for any client, one that may change the vehicle only with the setting, a name that
// could reach EDIABAS as something else never, and a command word without a row never.
void TstWebSocketServer::jobCommandDecidedByItsRow_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("allowAllJobs");
    QTest::addColumn<bool>("runs");
    QTest::newRow("startjob reading") << "startjob"
                                      << "STATUS_UBATT" << false << true;
    QTest::newRow("startjob changing") << "startjob"
                                       << "STEUERN_LUEFTER" << false << false;
    QTest::newRow("startjob changing, allowed") << "startjob"
                                                << "STEUERN_LUEFTER" << true << true;
    QTest::newRow("runjobonce reading") << "runjobonce"
                                        << "IDENT" << false << true;
    QTest::newRow("runjobonce clearing") << "runjobonce"
                                         << "FS_LOESCHEN" << false << false;
    QTest::newRow("runjobonce clearing, allowed") << "runjobonce"
                                                  << "FS_LOESCHEN" << true << true;
    QTest::newRow("runjobonce read-looking setter") << "runjobonce"
                                                    << "STATUS_LL_SETZEN" << false << false;
    QTest::newRow("hostile job name, allowed") << "startjob"
                                               << "../IDENT" << true << false;
    QTest::newRow("no row: reboot") << "reboot"
                                    << "IDENT" << true << false;
    QTest::newRow("no row: upper case") << "STARTJOB"
                                        << "IDENT" << true << false;
}

void TstWebSocketServer::jobCommandDecidedByItsRow()
{
    QFETCH(QString, command);
    QFETCH(QString, job);
    QFETCH(bool, allowAllJobs);
    QFETCH(bool, runs);
    CommandGrants grants;
    grants.allowAllJobs = allowAllJobs;
    grants.jobSafety = JobSafety::fromSettings();
    const std::optional<WsMessage> message = WsMessage::parse(QJsonDocument(
        QJsonObject{{QStringLiteral("cmd"), command},
            {QStringLiteral("prg"), QStringLiteral("MSD80")},
            {QStringLiteral("job"), job}}).toJson());
    const ScriptCommand *row = ScriptCommandTable::findWebSocket(command);
    CommandArguments values;
    const bool decidedToRun = message && row && message->command == row
        && !ScriptCommandTable::readArguments(row->webSocket, message->arguments, &values)
        && row->decide(values, CommandCaller::WebSocket, grants).verdict == CommandVerdict::Run;
    QCOMPARE(decidedToRun, runs);
}

void TstWebSocketServer::hostileNamesAreRefused_data()
{
    hostilenames::addRows();
}

// Every command that takes an ECU or job name refuses a hostile one, even with every job allowed,
// and nothing reaches the queue or EDIABAS: a plain one-shot sent last runs alone.
void TstWebSocketServer::hostileNamesAreRefused()
{
    QFETCH(QString, name);
    AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketAllowAllJobs, true);
    startRunner(false);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    const double socketId = double(client->socketId());
    auto command = [](const char *cmd, const QString &prg, const QString &job,
                       const QJsonObject &more = {}) {
        QJsonObject object = more;
        object.insert(QStringLiteral("cmd"), QLatin1String(cmd));
        object.insert(QStringLiteral("prg"), prg);
        object.insert(QStringLiteral("job"), job);
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    const QJsonObject once{{QStringLiteral("socketId"), socketId}};
    const QString ecu = QStringLiteral("MSD80");
    const QString job = QStringLiteral("STATUS_A");
    m_api.clearCalls();
    const QStringList hostile{command("startjob", name, job), command("startjob", ecu, name),
        command("runjobonce", name, job, once), command("runjobonce", ecu, name, once),
        command("stopjob", name, job), command("stopjob", ecu, name)};
    for (const QString &send : hostile) {
        const QString answer = client->ask(send);
        const QJsonObject reply = QJsonDocument::fromJson(answer.toUtf8()).object();
        QVERIFY2(reply.value(QStringLiteral("error")).toBool(),
            qPrintable(send.left(120) + QStringLiteral(" -> ") + answer.left(200)));
        // The refusal does not carry the hostile text back whole.
        QVERIFY2(answer.size() < 1024, qPrintable(answer.left(200)));
    }
    QVERIFY(JobQueue::instance()->getJobs().isEmpty());
    QCOMPARE(client->ask(j("{'cmd':'listjobs'}")), j("{'ack':'listJobs','count':0,'jobs':[]}"));

    // One-shots run in order: once the plain one is back, a hostile one before it would have run.
    QCOMPARE(client->ask(command("runjobonce", ecu, QStringLiteral("IDENT"), once)),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80'}"));
    QVERIFY(client->nextReply().startsWith(QLatin1String("{\"ack\":\"runJobOnceResult\"")));
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
    QCOMPARE(m_api.jobsRun(), QStringList{QStringLiteral("MSD80,IDENT,")});
}

namespace {

// The number of the record's last entry, once everything recorded so far is written: failures of
// earlier tests of the same kind would otherwise make a test's own counted repeats.
qint64 flushedSeq(OutsideActionLog *log)
{
    log->flushAll();
    return log->recent().isEmpty() ? 0
                                   : log->recent().last().value(QStringLiteral("seq")).toInteger();
}

} // namespace

// The WebSocket caller's record file, read back as written: each command of a client is one entry,
// written by the bus, with the outcome the client was told, a refusal included; a one-shot's as it
// was taken (its run is in the day file).
void TstWebSocketServer::recordFileHoldsEachCommandOnce()
{
    startRunner(false);
    startServer();
    OutsideActionLog *log = OutsideActionLog::instance();
    // Lines of earlier runs stay in the file, numbered before this one's.
    const qint64 before = flushedSeq(log);
    auto client = connectClient();
    QVERIFY(client);
    const QString id = QString::number(client->socketId());
    QCOMPARE(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','requestId':'rf1'}")),
        j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80','requestId':'rf1'}"));
    QVERIFY(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'FS_LOESCHEN','requestId':'rf2'}"))
                .contains(QLatin1String("JOB_NOT_ALLOWED")));
    QVERIFY(client
                ->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'rf3',"
                        "'socketId':%1}")
                          .arg(QString::number(client->socketId() + 1)))
                .contains(QLatin1String("INVALID_SOCKET_ID")));
    QCOMPARE(client->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'rf4',"
                           "'socketId':%1}")
                             .arg(id)),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'rf4'}"));
    QVERIFY(client->nextReply().contains(QLatin1String("runJobOnceResult")));
    QCOMPARE(client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A','requestId':'rf5'}")),
        j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80','requestId':'rf5'}"));

    const QStringList expected{
        QStringLiteral("rf1 startjob ok"),
        // The one decision's refusal, as every door's is recorded (the client reads JOB_NOT_ALLOWED).
        QStringLiteral("rf2 startjob PERMISSION_DENIED"),
        QStringLiteral("rf3 runjobonce INVALID_SOCKET_ID"),
        QStringLiteral("rf4 runjobonce ok"),
        QStringLiteral("rf5 stopjob ok"),
    };
    const QString path = log->callerFilePath(CommandCaller::WebSocket);
    auto written = [&] {
        log->flushAll();
        QStringList lines;
        for (const QJsonObject &entry : jsonfixture::fileLines(path)) {
            const QString request = entry.value(QStringLiteral("arguments"))
                                        .toObject()
                                        .value(QStringLiteral("requestId"))
                                        .toString();
            if (entry.value(QStringLiteral("seq")).toInteger() > before
                && request.startsWith(QLatin1String("rf")))
                lines << QStringLiteral("%1 %2 %3")
                             .arg(request, entry.value(QStringLiteral("operation")).toString(),
                                 entry.value(QStringLiteral("outcome")).toString());
        }
        return lines;
    };
    QTRY_COMPARE(written(), expected);
}

// Each command that starts, stops or runs a job goes into the record of outside actions with the
// WebSocket as its caller, refused or not: its arguments, its outcome. The access token never
// appears in it.
void TstWebSocketServer::jobCommandsAreRecorded()
{
    startRunner(false);
    startServer();
    OutsideActionLog *log = OutsideActionLog::instance();
    const qint64 before = flushedSeq(log);
    auto client = connectClient();
    QVERIFY(client);
    const QString id = QString::number(client->socketId());
    QCOMPARE(
        client->ask(
            j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','arg':'1','requestorId':'page'}")),
        j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"));
    QCOMPARE(client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'}")),
        j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80'}"));
    QVERIFY(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'FS_LOESCHEN'}"))
                .contains(QLatin1String("JOB_NOT_ALLOWED")));
    QCOMPARE(client->ask(j("{'cmd':'runjobonce','prg':'D50M57A0','job':'IDENT','arg':'a;b','"
                           "requestId':'q','socketId':%1}")
                             .arg(id)),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'D50M57A0','requestId':'q'}"));
    QVERIFY(client->nextReply().contains(QLatin1String("runJobOnceResult")));
    QVERIFY(client->ask(j("{'cmd':'runjobonce','prg':'../x','job':'IDENT','socketId':%1}").arg(id))
                .contains(QLatin1String("INVALID_ARGS")));
    QCOMPARE(client->ask(j("{'cmd':'ping'}")), j("{'pong':true}"));
    QVERIFY(client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'NONE'}"))
                .contains(QLatin1String("STOP_FAILED")));

    // Operation, outcome and the arguments that tell the calls apart, in the order they happened;
    // a ping and a listing are not actions.
    const QStringList expected{
        QStringLiteral("startjob ok MSD80 STATUS_A 1"),
        QStringLiteral("stopjob ok MSD80 STATUS_A "),
        QStringLiteral("startjob PERMISSION_DENIED MSD80 FS_LOESCHEN "),
        QStringLiteral("runjobonce ok D50M57A0 IDENT a;b"),
        QStringLiteral("runjobonce INVALID_ARGS ../x IDENT "),
        QStringLiteral("stopjob STOP_FAILED MSD80 NONE "),
    };
    QList<QJsonObject> entries;
    auto recorded = [&] {
        log->flush();
        // This test's calls; a count of repeated failures of an earlier test may come between.
        entries.clear();
        for (const QJsonObject &entry : log->recent()) {
            if (entry.value(QStringLiteral("seq")).toInteger() > before
                && !entry.contains(QStringLiteral("repeated")))
                entries << entry;
        }
        QStringList lines;
        for (const QJsonObject &entry : std::as_const(entries)) {
            const QJsonObject arguments = entry.value(QStringLiteral("arguments")).toObject();
            lines << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(entry.value(QStringLiteral("operation")).toString(),
                             entry.value(QStringLiteral("outcome")).toString(),
                             arguments.value(QStringLiteral("prg")).toString(),
                             arguments.value(QStringLiteral("job")).toString(),
                             arguments.value(QStringLiteral("arg")).toString());
        }
        return lines;
    };
    QTRY_COMPARE(recorded(), expected);
    for (const QJsonObject &entry : std::as_const(entries))
        QCOMPARE(entry.value(QStringLiteral("caller")).toString(), QStringLiteral("websocket"));
    const QJsonObject ran = entries.at(3);
    QCOMPARE(ran.value(QStringLiteral("arguments"))
                 .toObject()
                 .value(QStringLiteral("requestId"))
                 .toString(),
        QStringLiteral("q"));
    QCOMPARE(ran.value(QStringLiteral("arguments"))
                 .toObject()
                 .value(QStringLiteral("socketId"))
                 .toInteger(),
        qint64(client->socketId()));
    QCOMPARE(entries.at(0)
                 .value(QStringLiteral("arguments"))
                 .toObject()
                 .value(QStringLiteral("requestorId"))
                 .toString(),
        QStringLiteral("page"));
    QFile file(log->callerFilePath(CommandCaller::WebSocket));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(Token));
}

void TstWebSocketServer::messagesOver64KiBAreRefused()
{
    startServer();
    auto padded = [](qsizetype size) {
        const QString head = QStringLiteral("{\"cmd\":\"ping\",\"pad\":\"");
        const QString tail = QStringLiteral("\"}");
        return head + QString(size - head.size() - tail.size(), QLatin1Char('x')) + tail;
    };
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(padded(64 * 1024)), j("{'pong':true}"));
    client->send(padded(64 * 1024 + 1));
    QVERIFY(client->waitClosed());
    QCOMPARE(client->closeCode(), 1009);
    QTRY_COMPARE(m_server->clientCount(), 0);
}

// ---- pushes ---------------------------------------------------------------------------------

void TstWebSocketServer::pushesReachEveryClientInOrder()
{
    startServer();
    // With no client, a finished job makes no message.
    publish("MSD80", "STATUS_NOBODY");
    auto first = connectClient();
    auto second = connectClient();
    QVERIFY(first && second);
    for (int i = 0; i < 20; ++i)
        publish("MSD80", QStringLiteral("STATUS_%1").arg(i).toUtf8().constData(), i % 3);
    QVERIFY(first->waitForPushes(20));
    QVERIFY(second->waitForPushes(20));
    QCOMPARE(first->received().mid(1), second->received().mid(1));
    QCOMPARE(first->received().at(1),
        j("{'ecu':'MSD80','jobname':'STATUS_0','requestorId':'','resultCode':0,'results':[{'"
          "decimals':0,'displayName':'STAT_A_WERT','max':8000,'min':0,'name':'STAT_A_WERT',"
          "'unit':'rpm','value':'812'}]}"));
    QCOMPARE(first->received().at(2),
        j("{'ecu':'MSD80','error':{'code':1,'text':''},'jobname':'STATUS_1','requestorId':'','"
          "resultCode':1,'results':[{'decimals':0,'displayName':'STAT_A_WERT','max':8000,'min':0,"
          "'name':'STAT_A_WERT','unit':'rpm','value':'812'}]}"));
    const QList<QJsonObject> pushes = first->pushes();
    for (int i = 0; i < 20; ++i)
        QCOMPARE(pushes.at(i).value(QStringLiteral("jobname")).toString(),
            QStringLiteral("STATUS_%1").arg(i));

    // A new client gets only its greeting until the next push.
    auto late = connectClient();
    QVERIFY(late);
    publish("MSD80", "STATUS_LATE");
    QVERIFY(late->waitForPushes(1));
    QCOMPARE(late->received().size(), 2);
    QCOMPARE(late->pushes().first().value(QStringLiteral("jobname")).toString(),
        QStringLiteral("STATUS_LATE"));
}

// Sixteen sources flood the ring while the server's thread is held: the push takes the last lap
// the ring holds and counts the rest as lost, said in the log.
void TstWebSocketServer::heldPushOverrunBySourcesCountsEveryLoss()
{
    constexpr int PerSource = 1000;
    LogCapture log(QStringLiteral("websocket"), log4cplus::WARN_LOG_LEVEL);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    const quint64 pushedBefore = m_server->pushedCount();

    // Shared: the server's thread may still be inside its acquire when the test goes on.
    const auto held = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    morva::tsan::postCall(m_server, [held, release] {
        held->release();
        release->acquire();
    });
    held->acquire();
    const quint64 published = morvatest::floodRing(
        JobResultRing::instance(), morvatest::FloodPublishers, PerSource, [](int source, int i) {
            auto job = JobPtr::create("MSD80", "STATUS_" + std::to_string(source));
            job->lastExecTime = i;
            return job;
        });
    release->release();

    QTRY_COMPARE(m_server->pushedCount() - pushedBefore + m_server->skippedCount(), published);
    QCOMPARE(m_server->skippedCount(), published - JobResultRing::SlotCount);
    QCOMPARE(log.linesStartingWith(QStringLiteral("The WebSocket push lost %1 jobs: ")
                                       .arg(published - JobResultRing::SlotCount))
                 .size(),
        1);
}

// The intervals of the server's running timers, asked on its thread by a queued call (handed over
// as the server's own requests are).
QStringList TstWebSocketServer::activeTimers()
{
    struct Answer
    {
        std::mutex mutex;
        std::optional<QStringList> active;
    };
    auto answer = std::make_shared<Answer>();
    WebSocketServer *server = m_server;
    morva::tsan::postCall(server, [server, answer] {
        QStringList active;
        for (const QTimer *timer : server->findChildren<QTimer *>()) {
            if (timer->isActive())
                active << QString::number(timer->interval());
        }
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->active = active;
    });
    const auto answered = [&answer] {
        std::lock_guard<std::mutex> lock(answer->mutex);
        return answer->active.has_value();
    };
    (void)QTest::qWaitFor(answered, morvatest::waitBound(30000));
    std::lock_guard<std::mutex> lock(answer->mutex);
    return answer->active.value_or(QStringList{QStringLiteral("no answer")});
}

// With nobody connected the server's thread sleeps: no timer runs and it holds no reader in the
// ring, so jobs finishing meanwhile cost it nothing and are never pushed later. A client wakes it
// (pushes, clock tick, sweep) until the last connection goes.
void TstWebSocketServer::idleWithoutClients()
{
    const int cursorsBefore = JobResultRing::instance().liveCursors();
    startServer();
    QCOMPARE(activeTimers(), QStringList());
    QCOMPARE(JobResultRing::instance().liveCursors(), cursorsBefore);
    publish("MSD80", "STATUS_WHILE_NOBODY_LISTENS");

    auto client = connectClient();
    QVERIFY(client);
    QVERIFY(!activeTimers().isEmpty());
    QCOMPARE(JobResultRing::instance().liveCursors(), cursorsBefore + 1);
    publish("MSD80", "STATUS_HEARD");
    QVERIFY(client->waitForPushes(1));
    QCOMPARE(client->pushes().first().value(QStringLiteral("jobname")).toString(),
        QStringLiteral("STATUS_HEARD"));

    client.reset();
    QTRY_COMPARE(m_server->connectionCount(), 0);
    QTRY_COMPARE(activeTimers(), QStringList());
    QCOMPARE(JobResultRing::instance().liveCursors(), cursorsBefore);
}

// Two clients and no job: once the push of a job has gone, the server's thread sleeps between its
// clock ticks. Over a hundred beats of the test's own 2 ms timer it wakes at most for a clock tick
// and a sweep (each at most once in 5 s), and the clients receive nothing but ticks; a job
// published afterwards reaches both at once, woken by the ring rather than found by a poll.
void TstWebSocketServer::idleClientsCostTheThreadNothing()
{
    constexpr int Beats = 100;
    startServer();
    auto first = connectClient();
    auto second = connectClient();
    QVERIFY(first && second);
    publish("MSD80", "STATUS_BEFORE_REST");
    QVERIFY(first->waitForPushes(1) && second->waitForPushes(1));
    // The drain's 2 ms timer stops once a drain found nothing; the 5 s ones run on.
    QTRY_COMPARE(activeTimers(), (QStringList{QStringLiteral("5000"), QStringLiteral("5000")}));

    // Counted on the server's thread until its dispatcher goes with that thread: a disconnect
    // from here could free the counting call while that thread runs it.
    const auto wakes = std::make_shared<std::atomic<int>>(0);
    connect(QAbstractEventDispatcher::instance(m_server->thread()),
        &QAbstractEventDispatcher::awake, [wakes] { wakes->fetch_add(1); });
    const qsizetype firstBefore = first->received().size();
    const qsizetype secondBefore = second->received().size();
    int beats = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, this, [&beats] { ++beats; });
    beat.start(2);
    QTRY_VERIFY(beats >= Beats);
    beat.stop();
    const int woke = wakes->load();

    int ticks = 0;
    for (const auto &[client, before] :
        {std::pair{first.get(), firstBefore}, std::pair{second.get(), secondBefore}}) {
        const QStringList since = client->received().mid(before);
        for (const QString &text : since)
            QVERIFY2(WsTestClient::isTick(text), qPrintable(text));
        ticks = std::max(ticks, int(since.size()));
    }
    QVERIFY2(woke <= 2 * (ticks + 1),
        qPrintable(QStringLiteral("%1 wakes over %2 beats with %3 clock ticks")
                       .arg(woke)
                       .arg(Beats)
                       .arg(ticks)));

    publish("MSD80", "STATUS_AFTER_REST");
    QVERIFY(first->waitForPushes(2) && second->waitForPushes(2));
    QCOMPARE(first->pushes().last().value(QStringLiteral("jobname")).toString(),
        QStringLiteral("STATUS_AFTER_REST"));
}

// ---- one-shots ------------------------------------------------------------------------------

void TstWebSocketServer::oneShotThroughTheRunner()
{
    startRunner(false);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(
        client->ask(
            j("{'cmd':'runjobonce','prg':'D50M57A0','job':'IDENT','requestId':'q','socketId':%1}")
                .arg(client->socketId())),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'D50M57A0','requestId':'q'}"));
    const QJsonObject result = QJsonDocument::fromJson(client->nextReply().toUtf8()).object();
    QCOMPARE(result.value(QStringLiteral("ack")).toString(), QStringLiteral("runJobOnceResult"));
    QCOMPARE(result.value(QStringLiteral("ecu")).toString(), QStringLiteral("D50M57A0"));
    QCOMPARE(result.value(QStringLiteral("resultCount")).toInt(), 2);
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    // The runner got the job as the server built it.
    bool seen = false;
    for (const FakeEdiabasApi::Call &call : m_api.calls())
        seen = seen || (call.name == "apiJob" && call.arguments.startsWith("D50M57A0,IDENT"));
    QVERIFY(seen);
}

void TstWebSocketServer::oneShotSameRequestIdAnsweredOnce()
{
    startRunner(true);
    startServer();
    LogCapture log(QStringLiteral("websocket"));
    auto client = connectClient();
    QVERIFY(client);
    const QString once
        = j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'same','socketId':%1}")
              .arg(client->socketId());
    const QString ack = j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'same'}");
    QCOMPARE(client->ask(once), ack);
    QCOMPARE(client->ask(once), ack);
    QCOMPARE(m_server->pendingOneShotCount(), 1);
    QCOMPARE(m_server->oneShotsInFlight(), 2);
    m_runner->unpause();
    const QString key = QStringLiteral("%1:same").arg(client->socketId());
    QTRY_VERIFY(log.lines().contains(
        QStringLiteral("OneShot finished but no pending entry for key=%1").arg(key)));
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
    // The first run's result was sent before the second finished; on a busy machine it may still be
    // on its way to the client.
    const auto results = [&client] {
        int count = 0;
        for (const QString &text : client->received())
            count += text.startsWith(QLatin1String("{\"ack\":\"runJobOnceResult\"")) ? 1 : 0;
        return count;
    };
    QTRY_COMPARE(results(), 1);
}

void TstWebSocketServer::oneShotOfGoneClientIsLogged()
{
    startRunner(true);
    startServer();
    LogCapture log(QStringLiteral("websocket"));
    auto client = connectClient();
    QVERIFY(client);
    const quint64 id = client->socketId();
    QCOMPARE(client->ask(
                 j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'g','socketId':%1}")
                     .arg(id)),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'g'}"));
    client->socket().close();
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    m_runner->unpause();
    QTRY_VERIFY(log.lines().contains(
        QStringLiteral("OneShot finished but no pending entry for key=%1:g").arg(id)));
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
}

void TstWebSocketServer::oneShotsCappedPerClientAndInFlight()
{
    WebSocketServer::Limits limits;
    limits.maxPendingPerClient = 4;
    limits.maxOneShotsInFlight = 6;
    startRunner(true);
    startServer(limits);
    auto first = connectClient();
    auto second = connectClient();
    QVERIFY(first && second);
    auto once = [](WsTestClient &client, const QString &requestId) {
        return client.ask(
            j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'%1','socketId':%2}")
                .arg(requestId)
                .arg(client.socketId()));
    };
    const QString tooMany
        = j("{'code':'TOO_MANY_PENDING','error':true,'message':'Too many one-shot jobs of this "
            "connection are still pending','requestId':'a4'}");
    for (int i = 0; i < 4; ++i)
        QCOMPARE(once(*first, QStringLiteral("a%1").arg(i)),
            j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'a%1'}").arg(i));
    QCOMPARE(once(*first, QStringLiteral("a4")), tooMany);
    QCOMPARE(once(*second, QStringLiteral("b0")),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'b0'}"));
    QCOMPARE(once(*second, QStringLiteral("b1")),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'b1'}"));
    QCOMPARE(once(*second, QStringLiteral("b2")),
        j("{'code':'RUNNER_BUSY','error':true,'message':'Too many one-shot jobs are waiting for "
          "the runner','requestId':'b2'}"));
    QCOMPARE(m_server->pendingOneShotCount(), 6);
    QCOMPARE(m_server->oneShotsInFlight(), 6);

    m_runner->unpause();
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    auto results = [](const WsTestClient &client) {
        int count = 0;
        for (const QString &text : client.received())
            count += text.startsWith(QLatin1String("{\"ack\":\"runJobOnceResult\"")) ? 1 : 0;
        return count;
    };
    QTRY_COMPARE(results(*first), 4);
    QTRY_COMPARE(results(*second), 2);
    // Room again.
    QCOMPARE(once(*first, QStringLiteral("a5")),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'a5'}"));
}

void TstWebSocketServer::oneShotTimesOut()
{
    WebSocketServer::Limits limits;
    limits.oneShotTimeoutMs = 300;
    startRunner(true);
    startServer(limits);
    LogCapture log(QStringLiteral("websocket"));
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(
                 j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'t','socketId':%1}")
                     .arg(client->socketId())),
        j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'t'}"));
    QCOMPARE(client->nextReply(5000),
        j("{'code':'ONESHOT_TIMEOUT','error':true,'message':'The one-shot job did not finish in "
          "time','requestId':'t'}"));
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    QCOMPARE(m_server->oneShotsInFlight(), 1);
    // The late result is only logged.
    m_runner->unpause();
    QTRY_VERIFY(
        log.lines().contains(QStringLiteral("OneShot finished but no pending entry for key=%1:t")
                                 .arg(client->socketId())));
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
    QCOMPARE(client->ask(j("{'cmd':'ping'}")), j("{'pong':true}"));
}

// ---- shut-down ------------------------------------------------------------------------------

void TstWebSocketServer::shutDownIsBoundedAndNeverTerminates()
{
    startServer();
    // The server's thread is kept busy in a handler of its own signal until released.
    QSemaphore release;
    std::atomic<bool> held{false};
    connect(
        m_server, &WebSocketServer::clientCountChanged, m_server,
        [&release, &held](int count) {
            if (count == 0 || held.exchange(true))
                return;
            release.acquire();
        },
        Qt::DirectConnection);
    WsTestClient client;
    client.socket().open(WsTestClient::url(m_port, QLatin1String(Token)));
    QTRY_VERIFY(held.load());
    QPointer<QThread> worker = m_server->thread();

    // The wait is bounded: it gives up while the thread is still held (held until released below),
    // after waiting its time out.
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!m_server->shutDown(300));
    QVERIFY2(elapsed.elapsed() >= 270, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!release.available());
    m_server = nullptr;
    QVERIFY(worker && worker->isRunning());

    // Released, the thread ends by itself and takes the server and itself along.
    release.release();
    QTRY_VERIFY(worker.isNull());
}

QTEST_GUILESS_MAIN(TstWebSocketServer)
#include "tst_websocketserver.moc"
