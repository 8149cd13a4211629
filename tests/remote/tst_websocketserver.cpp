// The WebSocket server on a thread of its own with real QWebSocket clients on 127.0.0.1 and, for
// one-shot jobs, the real runner thread over the scripted EDIABAS API: every command and its exact
// reply, start, stop and the port fallback, the access token and Origin rules, read-only jobs, the
// message bound, the one-shot bookkeeping with its caps and time-out, and a bounded shut-down.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "execution/qrunnerthread.h"
#include "execution/serialportfactory.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "fakeediabasapi.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "wstestclient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

using Run = FakeEdiabasApi::Run;

// JSON written with single quotes: j("{'a':1}") is {"a":1}.
QString j(const char *json)
{
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

const char *const Token = "s3cret-t0ken-for-tests";

QString unauthorized(const char *requestId = nullptr)
{
    QString text = j("{'code':'UNAUTHORIZED','error':true,'message':'This command needs the access token (browser pages and clients from other hosts)'");
    if (requestId)
        text += j(",'requestId':'") + QLatin1String(requestId) + QLatin1Char('"');
    return text + QLatin1Char('}');
}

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
    void runnerNotReady();
    void stopClosesClientsAndIdsContinue();
    void portFallback();
    void bothPortsTakenLeavesItStopped();
    void listensOnLoopbackByDefault();
    void crossSiteOriginRefusedForCommands();
    void tokenCases_data();
    void tokenCases();
    void tokenNeverLogged();
    void readOnlyJobsUnlessAllowed();
    void messagesOver64KiBAreRefused();
    void pushesReachEveryClientInOrder();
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
    // A client connected to the server, greeted.
    std::unique_ptr<WsTestClient> connectClient(const QString &origin = QString(), const QString &token = QString());
    void publish(const char *ecu, const char *job, int status = 0);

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

std::unique_ptr<WsTestClient> TstWebSocketServer::connectClient(const QString &origin, const QString &token)
{
    auto client = std::make_unique<WsTestClient>(origin);
    if (!client->open(WsTestClient::url(m_port, token)))
        return nullptr;
    return client;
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
    const QString unknown = j("{'code':'UNKNOWN_COMMAND','error':true,'message':'Unrecognized or invalid message'}");

    QTest::newRow("PING with id") << QStringList{j("{'cmd':'PING','requestId':'a'}")} << QStringList{j("{'pong':true,'requestId':'a'}")};
    QTest::newRow("ping") << QStringList{j("{'cmd':'ping'}")} << QStringList{j("{'pong':true}")};
    QTest::newRow("numeric requestId") << QStringList{j("{'cmd':'ping','requestId':12}")} << QStringList{j("{'pong':true}")};
    QTest::newRow("not JSON") << QStringList{QStringLiteral("hello")} << QStringList{unknown};
    QTest::newRow("JSON array") << QStringList{j("[{'cmd':'ping'}]")} << QStringList{unknown};
    QTest::newRow("unknown command, id not echoed") << QStringList{j("{'cmd':'reboot','requestId':'x'}")} << QStringList{unknown};
    QTest::newRow("startjob without prg") << QStringList{j("{'cmd':'startjob','job':'STATUS_A','requestId':'x'}")} << QStringList{unknown};
    QTest::newRow("stopjob without job") << QStringList{j("{'cmd':'stopjob','prg':'MSD80'}")} << QStringList{unknown};
    QTest::newRow("listjobs, nothing started") << QStringList{j("{'cmd':'listjobs'}")} << QStringList{j("{'ack':'listJobs','count':0,'jobs':[]}")};
    QTest::newRow("start, start again, list, stop, stop again")
        << QStringList{j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','arg':'1','requestorId':'page','requestId':'1'}"),
                       j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','requestId':'2'}"),
                       j("{'cmd':'listjobs','requestId':'3'}"),
                       j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A','requestId':'4'}"),
                       j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'}")}
        << QStringList{j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80','requestId':'1'}"),
                       j("{'code':'START_FAILED','error':true,'message':'job already queued','requestId':'2'}"),
                       j("{'ack':'listJobs','count':1,'jobs':[{'argument':'1','job':'STATUS_A','prg':'MSD80','requestorId':'page','virtualName':''}],'requestId':'3'}"),
                       j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80','requestId':'4'}"),
                       j("{'code':'STOP_FAILED','error':true,'message':'job not managed by JobQueueManager'}")};
    QTest::newRow("a virtual job is stopped by its virtual name")
        << QStringList{j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','virtual':'SET_1'}"),
                       j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'}"),
                       j("{'cmd':'stopjob','prg':'MSD80','job':'SET_1'}")}
        << QStringList{j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"),
                       j("{'code':'STOP_FAILED','error':true,'message':'job not managed by JobQueueManager'}"),
                       j("{'ack':'stopJob','job':'SET_1','prg':'MSD80'}")};
    QTest::newRow("a job that may change the vehicle")
        << QStringList{j("{'cmd':'startjob','prg':'MSD80','job':'FS_LOESCHEN','requestId':'d'}"),
                       j("{'cmd':'runjobonce','prg':'MSD80','job':'STEUERN_LUEFTER','socketId':%ID}")}
        << QStringList{j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may be started remotely (setting services/websocket/allowAllJobs)','requestId':'d'}"),
                       j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may be started remotely (setting services/websocket/allowAllJobs)'}")};
    QTest::newRow("runjobonce with another connection's id")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','socketId':999,'requestId':'r'}")}
        << QStringList{j("{'code':'INVALID_SOCKET_ID','error':true,'message':'Socket ID mismatch or not assigned','requestId':'r'}")};
    QTest::newRow("runjobonce without socketId")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT'}")}
        << QStringList{j("{'code':'INVALID_SOCKET_ID','error':true,'message':'Socket ID mismatch or not assigned'}")};
    QTest::newRow("runjobonce")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'STATUS_A','arg':'x','socketId':%ID,'requestId':'o'}"), QString()}
        << QStringList{j("{'ack':'runJobOnce','job':'STATUS_A','prg':'MSD80','requestId':'o'}"),
                       j("{'ack':'runJobOnceResult','ecu':'MSD80','jobname':'STATUS_A','requestId':'o','result':0,'resultCount':2,'resultName':'OK',"
                         "'results':[{'displayName':'STAT_A_WERT','name':'STAT_A_WERT','type':'real','typeInt':8,'unit':'rpm','value':'12.50'},"
                         "{'displayName':'STAT_A_EINH','name':'STAT_A_EINH','type':'text','typeInt':6,'unit':'','value':'rpm'}]}")};
    QTest::newRow("runjobonce with a numeric requestId")
        << QStringList{j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','socketId':%ID,'requestId':5}"), QString()}
        << QStringList{j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80'}"),
                       j("{'ack':'runJobOnceResult','ecu':'MSD80','jobname':'IDENT','result':0,'resultCount':2,'resultName':'OK',"
                         "'results':[{'displayName':'STAT_A_WERT','name':'STAT_A_WERT','type':'real','typeInt':8,'unit':'rpm','value':'12.50'},"
                         "{'displayName':'STAT_A_EINH','name':'STAT_A_EINH','type':'text','typeInt':6,'unit':'','value':'rpm'}]}")};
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
             j("{'code':'START_FAILED','error':true,'message':'job already present in JobQueue (added by another source)'}"));
    QCOMPARE(client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_B'}")),
             j("{'code':'STOP_FAILED','error':true,'message':'job not managed by JobQueueManager'}"));
    QCOMPARE(JobQueue::instance()->count(), 1);
}

void TstWebSocketServer::runnerNotReady()
{
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'r','socketId':%1}").arg(client->socketId())),
             j("{'code':'RUNNER_NOT_READY','error':true,'message':'Runner thread not available','requestId':'r'}"));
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
    QCOMPARE(m_server->state(), BackgroundService::State::Stopped);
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
    QTRY_VERIFY(log.lines().contains(QStringLiteral("WebSocketServer::start() called while already listening — ignoring")));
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
    const QStringList failed = log.linesStartingWith(QStringLiteral("WebSocket server FAILED on port %1, error=").arg(port));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().endsWith(QStringLiteral(" — trying %1").arg(port + 1)), qPrintable(failed.first()));
    QVERIFY(log.lines().contains(QStringLiteral("WebSocket server listening on port %1").arg(port + 1)));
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
    m_server->requestStart(port);
    QCOMPARE(m_server->state(), BackgroundService::State::Starting);
    QTRY_VERIFY(!log.linesStartingWith(QStringLiteral("WebSocket server FAILED on both ports: ")).isEmpty());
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
    QVERIFY(log.lines().contains(QStringLiteral("WebSocket server listening on port %1").arg(m_server->serverPort())));
}

void TstWebSocketServer::listensOnLoopbackByDefault()
{
    // The kernel's table of listening sockets says which address the port is bound to; no
    // traffic leaves loopback.
    startServer();
    QCOMPARE(listeningAddresses(m_port), QStringList{QStringLiteral("0100007F")});

    // Opened by the setting.
    AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketBindHost, QStringLiteral("0.0.0.0"));
    restartServer();
    QCOMPARE(m_server->address(), QStringLiteral("ws://0.0.0.0:%1").arg(m_port));
    QCOMPARE(listeningAddresses(m_port), QStringList{QStringLiteral("00000000")});

    // Not an address: loopback, with a warning.
    LogCapture log(QStringLiteral("websocket"));
    AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketBindHost, QStringLiteral("every interface"));
    restartServer();
    QCOMPARE(listeningAddresses(m_port), QStringList{QStringLiteral("0100007F")});
    QVERIFY(log.lines().contains(QStringLiteral("services/websocket/bindHost \"every interface\" is not an address; listening on 127.0.0.1")));
}

// ---- access ---------------------------------------------------------------------------------

void TstWebSocketServer::crossSiteOriginRefusedForCommands()
{
    startRunner(false);
    startServer();
    WebSocketAccess::ensureToken();
    auto page = connectClient(QStringLiteral("https://evil.example"));
    QVERIFY(page);
    QCOMPARE(page->ask(j("{'cmd':'ping','requestId':'p'}")), j("{'pong':true,'requestId':'p'}"));
    QCOMPARE(page->ask(j("{'cmd':'listjobs'}")), j("{'ack':'listJobs','count':0,'jobs':[]}"));
    QCOMPARE(page->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A','requestId':'s'}")), unauthorized("s"));
    QCOMPARE(page->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'}")), unauthorized());
    QCOMPARE(page->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'STATUS_A','socketId':%1}").arg(page->socketId())), unauthorized());
    QCOMPARE(JobQueue::instance()->count(), 0);
    QCOMPARE(m_server->oneShotsInFlight(), 0);
    // Pushes stay open to it.
    publish("MSD80", "STATUS_PUSHED");
    QVERIFY(page->waitForPushes(1));
}

void TstWebSocketServer::tokenCases_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("handshakeToken");
    QTest::addColumn<QString>("commandToken");
    QTest::addColumn<bool>("tokenMade");
    QTest::addColumn<bool>("allowed");
    const QString right = QLatin1String(Token);
    QTest::newRow("loopback script, no Origin, no token") << "" << "" << "" << true << true;
    QTest::newRow("page of another site, no token") << "https://evil.example" << "" << "" << true << false;
    QTest::newRow("sandboxed page (null), no token") << "null" << "" << "" << true << false;
    QTest::newRow("local page, token in its address") << "null" << right << "" << true << true;
    QTest::newRow("page, token in the command") << "https://evil.example" << "" << right << true << true;
    QTest::newRow("page, wrong token in its address") << "null" << "wrong" << "" << true << false;
    QTest::newRow("page, wrong token in the command") << "null" << "" << right.left(right.size() - 1) << true << false;
    QTest::newRow("page, token longer than the right one") << "null" << "" << right + QLatin1Char('x') << true << false;
    QTest::newRow("no token made yet, any offered") << "null" << "" << right << false << false;
    QTest::newRow("no token made yet, empty offered") << "null" << "" << "" << false << false;
}

void TstWebSocketServer::tokenCases()
{
    QFETCH(QString, origin);
    QFETCH(QString, handshakeToken);
    QFETCH(QString, commandToken);
    QFETCH(bool, tokenMade);
    QFETCH(bool, allowed);
    startRunner(true);
    startServer();
    // Made while the server runs, as a page launcher does.
    if (tokenMade)
        QVERIFY((*m_store)->set(WebSocketAccess::tokenSecretName(), QLatin1String(Token)));
    auto client = connectClient(origin, handshakeToken);
    QVERIFY(client);
    const QString token = commandToken.isEmpty() ? QString() : QStringLiteral(",'token':'%1'").arg(commandToken);
    const QString start = client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A'") + j(token.toUtf8()) + QLatin1Char('}'));
    const QString once = client->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'STATUS_A','requestId':'o','socketId':%1").arg(client->socketId())
                                     + j(token.toUtf8()) + QLatin1Char('}'));
    const QString stop = client->ask(j("{'cmd':'stopjob','prg':'MSD80','job':'STATUS_A'") + j(token.toUtf8()) + QLatin1Char('}'));
    if (allowed) {
        QCOMPARE(start, j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"));
        QCOMPARE(once, j("{'ack':'runJobOnce','job':'STATUS_A','prg':'MSD80','requestId':'o'}"));
        QCOMPARE(stop, j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80'}"));
    } else {
        QCOMPARE(start, unauthorized());
        QCOMPARE(once, unauthorized("o"));
        QCOMPARE(stop, unauthorized());
        QCOMPARE(JobQueue::instance()->count(), 0);
        QCOMPARE(m_server->pendingOneShotCount(), 0);
    }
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
    QCOMPARE(WebSocketAccess::ensureToken(), token);
    auto page = connectClient(QStringLiteral("null"), token);
    QVERIFY(page);
    QCOMPARE(page->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_A'}")), j("{'ack':'startJob','job':'STATUS_A','prg':'MSD80'}"));
    auto other = connectClient(QStringLiteral("null"));
    QVERIFY(other);
    QCOMPARE(other->ask(QStringLiteral("{\"cmd\":\"stopjob\",\"prg\":\"MSD80\",\"job\":\"STATUS_A\",\"token\":\"%1\"}").arg(token)),
             j("{'ack':'stopJob','job':'STATUS_A','prg':'MSD80'}"));
    QVERIFY(!log.lines().isEmpty());
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(token), qPrintable(line));
}

void TstWebSocketServer::readOnlyJobsUnlessAllowed()
{
    startRunner(true);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    const QString notAllowed = j("{'code':'JOB_NOT_ALLOWED','error':true,'message':'Only jobs that only read may be started remotely (setting services/websocket/allowAllJobs)'}");
    auto startFs = [&] { return client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'FS_LOESCHEN'}")); };
    auto onceSteuern = [&] {
        return client->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'STEUERN_LUEFTER','socketId':%1}").arg(client->socketId()));
    };
    QCOMPARE(startFs(), notAllowed);
    QCOMPARE(onceSteuern(), notAllowed);
    QCOMPARE(client->ask(j("{'cmd':'startjob','prg':'MSD80','job':'STATUS_LESEN'}")), j("{'ack':'startJob','job':'STATUS_LESEN','prg':'MSD80'}"));

    // Names the user declared read-only, read at the next start.
    AppSettings::instance().setValue(SettingsKeys::ServicesReadOnlyJobs, QStringLiteral("FS_LOESCHEN"));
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
             j("{'ecu':'MSD80','jobname':'STATUS_0','requestorId':'','resultCode':0,'results':[{'displayName':'STAT_A_WERT','name':'STAT_A_WERT','unit':'rpm','value':'812'}]}"));
    QCOMPARE(first->received().at(2),
             j("{'ecu':'MSD80','error':{'code':1,'text':''},'jobname':'STATUS_1','requestorId':'','resultCode':1,'results':[{'displayName':'STAT_A_WERT','name':'STAT_A_WERT','unit':'rpm','value':'812'}]}"));
    const QList<QJsonObject> pushes = first->pushes();
    for (int i = 0; i < 20; ++i)
        QCOMPARE(pushes.at(i).value(QStringLiteral("jobname")).toString(), QStringLiteral("STATUS_%1").arg(i));

    // A new client gets only its greeting until the next push.
    auto late = connectClient();
    QVERIFY(late);
    publish("MSD80", "STATUS_LATE");
    QVERIFY(late->waitForPushes(1));
    QCOMPARE(late->received().size(), 2);
    QCOMPARE(late->pushes().first().value(QStringLiteral("jobname")).toString(), QStringLiteral("STATUS_LATE"));
}

// ---- one-shots ------------------------------------------------------------------------------

void TstWebSocketServer::oneShotThroughTheRunner()
{
    startRunner(false);
    startServer();
    auto client = connectClient();
    QVERIFY(client);
    QCOMPARE(client->ask(j("{'cmd':'runjobonce','prg':'D50M57A0','job':'IDENT','requestId':'q','socketId':%1}").arg(client->socketId())),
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
    const QString once = j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'same','socketId':%1}").arg(client->socketId());
    const QString ack = j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'same'}");
    QCOMPARE(client->ask(once), ack);
    QCOMPARE(client->ask(once), ack);
    QCOMPARE(m_server->pendingOneShotCount(), 1);
    QCOMPARE(m_server->oneShotsInFlight(), 2);
    m_runner->unpause();
    const QString key = QStringLiteral("%1:same").arg(client->socketId());
    QTRY_VERIFY(log.lines().contains(QStringLiteral("OneShot finished but no pending entry for key=%1").arg(key)));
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
    QCOMPARE(client->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'g','socketId':%1}").arg(id)),
             j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'g'}"));
    client->socket().close();
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    m_runner->unpause();
    QTRY_VERIFY(log.lines().contains(QStringLiteral("OneShot finished but no pending entry for key=%1:g").arg(id)));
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
        return client.ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'%1','socketId':%2}")
                              .arg(requestId)
                              .arg(client.socketId()));
    };
    const QString tooMany = j("{'code':'TOO_MANY_PENDING','error':true,'message':'Too many one-shot jobs of this connection are still pending','requestId':'a4'}");
    for (int i = 0; i < 4; ++i)
        QCOMPARE(once(*first, QStringLiteral("a%1").arg(i)), j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'a%1'}").arg(i));
    QCOMPARE(once(*first, QStringLiteral("a4")), tooMany);
    QCOMPARE(once(*second, QStringLiteral("b0")), j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'b0'}"));
    QCOMPARE(once(*second, QStringLiteral("b1")), j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'b1'}"));
    QCOMPARE(once(*second, QStringLiteral("b2")),
             j("{'code':'RUNNER_BUSY','error':true,'message':'Too many one-shot jobs are waiting for the runner','requestId':'b2'}"));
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
    QCOMPARE(once(*first, QStringLiteral("a5")), j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'a5'}"));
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
    QCOMPARE(client->ask(j("{'cmd':'runjobonce','prg':'MSD80','job':'IDENT','requestId':'t','socketId':%1}").arg(client->socketId())),
             j("{'ack':'runJobOnce','job':'IDENT','prg':'MSD80','requestId':'t'}"));
    QCOMPARE(client->nextReply(5000),
             j("{'code':'ONESHOT_TIMEOUT','error':true,'message':'The one-shot job did not finish in time','requestId':'t'}"));
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    QCOMPARE(m_server->oneShotsInFlight(), 1);
    // The late result is only logged.
    m_runner->unpause();
    QTRY_VERIFY(log.lines().contains(QStringLiteral("OneShot finished but no pending entry for key=%1:t").arg(client->socketId())));
    QTRY_COMPARE(m_server->oneShotsInFlight(), 0);
    QCOMPARE(client->ask(j("{'cmd':'ping'}")), j("{'pong':true}"));
}

// ---- shut-down ------------------------------------------------------------------------------

void TstWebSocketServer::shutDownIsBoundedAndNeverTerminates()
{
    startServer();
    // The server's thread is kept busy in a handler of its own signal until released.
    std::atomic<bool> hold{true};
    std::atomic<bool> held{false};
    connect(m_server, &WebSocketServer::clientCountChanged, m_server, [&hold, &held](int count) {
        if (count == 0)
            return;
        held.store(true);
        while (hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }, Qt::DirectConnection);
    WsTestClient client;
    client.socket().open(WsTestClient::url(m_port));
    QTRY_VERIFY(held.load());
    QPointer<QThread> worker = m_server->thread();

    // The wait is bounded: it gives up while the thread is still held (held until released below),
    // after waiting its time out.
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!m_server->shutDown(300));
    QVERIFY2(elapsed.elapsed() >= 299, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(hold.load());
    m_server = nullptr;
    QVERIFY(worker && worker->isRunning());

    // Released, the thread ends by itself and takes the server and itself along.
    hold.store(false);
    QTRY_VERIFY(worker.isNull());
}

QTEST_GUILESS_MAIN(TstWebSocketServer)
#include "tst_websocketserver.moc"
