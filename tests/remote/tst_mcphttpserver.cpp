// The MCP server over real sockets on 127.0.0.1 with an ephemeral port: start and stop, the
// listen failures, health, every refusal of the gate (token, Host, Origin, Content-Type, method,
// path, body and head bounds) with the body of a refused request never reaching a tool, every
// shape of line ends with the gate and with the route's own check alone (only the token serves),
// a refusal behind a pipelined request that is still answered, the head, body and idle times, a
// hundred slow connections that cannot lock a client out, a refused 500 MB upload that is not
// read, the JSON-RPC answers with their statuses, a kept-alive connection, a 100 MB body refused
// while the process stays small, no request started inside the wait of a tool that waits in its
// own event loop, pings of sixteen clients answered while a long call runs, a call cancelled by
// its client (notifications/cancelled or a closed connection), a gone client's questions abandoned
// and no other's, progress in the order sent from another thread, the bounds per session and in all (503 with Retry-After), clients that go away,
// a stop from inside a waiting tool, a new token, and the configuration from the settings and the
// secret store.

#include "remote/mcpaccess.h"
#include "remote/mcphttptransport.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcprequestqueue.h"
#include "remote/mcpserver.h"

#include "logcapture.h"
#include "memorysecretstore.h"
#include "processusage.h"
#include "rawhttpclient.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kToken = QStringLiteral("s3cret-token_0123456789");
const QByteArray kAuth = "Authorization: Bearer " + kToken.toUtf8();

QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Short enough for a test, apart enough to tell which one closed a connection.
McpConnectionLimits shortLimits()
{
    McpConnectionLimits limits;
    limits.headMs = 400;
    limits.bodyStallMs = 800;
    limits.idleMs = 1600;
    return limits;
}

QByteArray call(int id, const char *tool, const QByteArray &arguments = "{}")
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id)
        + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool
        + "\",\"arguments\":" + arguments + "}}";
}

// A tool that reports while it works.
McpTool reportingTool(const QString &name, McpTool::Handler handler)
{
    return McpTool{name, QString(), QJsonObject(), McpToolSafety::Read, std::move(handler)};
}

// A connection to the server on 127.0.0.1 that keeps every byte it receives: an answer sent as
// an event stream has no length to read it by.
struct KeptBytes
{
    explicit KeptBytes(quint16 port)
    {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QObject::connect(
            &socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
    }
    bool connected() { return socket.waitForConnected(morvatest::waitBound(30000)); }

    QTcpSocket socket;
    QByteArray received;
};

// A client of plain sockets on a thread of its own that sends a head and then filler bytes for as
// long as the server takes them, up to total, and reads the answer meanwhile. Off the server's
// thread, a large body never holds the server back, however slow the machine. Done once the server
// closed, or once everything went out and the answer's status line came.
class BlockingUpload
{
public:
    BlockingUpload(quint16 port, const QByteArray &head, qint64 total)
        : m_thread([this, port, head, total] { run(port, head, total); })
    {
    }
    ~BlockingUpload()
    {
        m_stop = true;
        m_thread.join();
    }
    BlockingUpload(const BlockingUpload &) = delete;
    BlockingUpload &operator=(const BlockingUpload &) = delete;

    bool done() const { return m_done; }
    qint64 sent() const { return m_sent; }
    bool closedByServer() const { return m_closed; }
    // The status of the answer's status line, 0 before it came.
    int status() const { return m_status; }

private:
    void run(quint16 port, const QByteArray &head, qint64 total)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            exchange(fd, head, total);
        else
            m_closed = true;
        if (fd >= 0)
            ::close(fd);
        m_done = true;
    }

    void exchange(int fd, const QByteArray &head, qint64 total)
    {
        QByteArray out = head;
        QByteArray answer;
        const QByteArray filler(256 * 1024, ' ');
        qint64 fillerLeft = total;
        bool sending = true;
        while (!m_stop) {
            if (!sending && m_status != 0)
                return;
            pollfd p{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                    m_closed = true;
                    return;
                }
                if (n > 0) {
                    answer.append(buffer, n);
                    if (m_status == 0 && answer.contains("\r\n"))
                        m_status = answer.mid(9, 3).toInt();
                }
            }
            if (sending && (p.revents & POLLOUT)) {
                if (out.isEmpty() && fillerLeft > 0) {
                    out = filler.left(int(qMin<qint64>(filler.size(), fillerLeft)));
                    fillerLeft -= out.size();
                }
                const ssize_t n
                    = ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    m_sent += n;
                    out.remove(0, n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // The server closed; its answer may still wait to be read.
                    m_closed = true;
                    sending = false;
                }
                if (out.isEmpty() && fillerLeft == 0)
                    sending = false;
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_closed{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_status{0};
    std::thread m_thread;
};

QByteArray uploadHead(quint16 port, qint64 total, const QByteArray &extraLines = QByteArray())
{
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extraLines
        + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(total)
        + "\r\n\r\n";
}

} // namespace

class TstMcpHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startAndStop();
    void portTaken();
    void beyondLoopbackNeedsToken();
    void health();
    void pagesServedFromLoopback_data();
    void pagesServedFromLoopback();
    void refusals_data();
    void refusals();
    void answers_data();
    void answers();
    void lineEnds_data();
    void lineEnds();
    void pipelinedRequestBeforeARefusal_data();
    void pipelinedRequestBeforeARefusal();
    void connectionTimes_data();
    void connectionTimes();
    void answerLongerThanTheIdleTime();
    void slowConnectionsMakeRoom();
    void everyConnectionWaitingFor503();
    void refusedUploadIsNotRead();
    void keptAliveConnection();
    void connectionEndsAfterItsLastRequest_data();
    void connectionEndsAfterItsLastRequest();
    void reportsAsAnEventStream_data();
    void reportsAsAnEventStream();
    void clientGoneWhileItsToolAsks();
    void goneClientAbandonsOnlyItsOwnQuestions();
    void sessionsNamedByTheHandshake();
    void bodyOver100MegabytesRefused();
    void noRequestStartsInsideAnothersWait();
    void pingsAnsweredWhileALongCallRuns();
    void cancelledCallStopsUnanswered_data();
    void cancelledCallStopsUnanswered();
    void sessionlessCancelReachesOnlyItsConnection();
    void progressInTheOrderSent_data();
    void progressInTheOrderSent();
    void boundsAnswer503WithRetryAfter();
    void fairShare_data();
    void fairShare();
    void clientGoneWhileWaiting();
    void stopFromInsideAWaitingTool();
    void newTokenEndsOpenConnections();
    void ipv6Loopback();
    void backgroundService();
    void tenClientsFiftyCallsEach();
    void configFromSettingsAndSecretStore();

private:
    // A server on 127.0.0.1 with an ephemeral port and the test's tools; started. The page origin
    // http://localhost:6274 is allowed.
    void startServer(const QString &token = kToken, const McpConnectionLimits &limits = {},
        bool earlyGate = true);
    std::unique_ptr<RawHttpClient> connectClient();
    // One request on a new connection; its response.
    RawHttpClient::Response exchange(const QByteArray &request);
    // A new session's id, from a handshake.
    QByteArray openSession();
    // A session of the client that names itself so in its handshake.
    QByteArray openSessionOf(const QByteArray &clientName);
    // Answers the held call, as its work would when it ends.
    void release(int index);

    // A call of the tool "hold": answered only when the test releases it, or when it is cancelled.
    struct Held
    {
        QString tag;
        McpTool::Reply reply;
        CommandCancellationPtr cancellation;
    };

    std::unique_ptr<McpServer> m_server;
    quint16 m_port = 0;
    int m_counted = 0;
    int m_slowMs = 300;
    QStringList m_events;
    std::function<void()> m_duringSlow;
    QList<Held> m_held;
    std::vector<std::thread> m_workers;
};

void TstMcpHttpServer::init()
{
    m_counted = 0;
    m_slowMs = 300;
    m_events.clear();
    m_duringSlow = nullptr;
}

void TstMcpHttpServer::cleanup()
{
    for (int i = 0; i < m_held.size(); ++i)
        release(i);
    for (std::thread &worker : m_workers)
        worker.join();
    m_workers.clear();
    // The answers of the workers cross to this thread before the server goes.
    QCoreApplication::processEvents();
    m_server.reset();
    m_held.clear();
}

void TstMcpHttpServer::release(int index)
{
    if (McpTool::Reply reply = std::exchange(m_held[index].reply, nullptr))
        reply(QJsonObject{
            {QStringLiteral("ok"), true}, {QStringLiteral("result"), m_held.at(index).tag}});
}

QByteArray TstMcpHttpServer::openSession()
{
    const RawHttpClient::Response response = exchange(RawHttpClient::post("/mcp", m_port,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
        {kAuth}));
    return response.headers.value("mcp-session-id");
}

QByteArray TstMcpHttpServer::openSessionOf(const QByteArray &clientName)
{
    const RawHttpClient::Response response = exchange(RawHttpClient::post("/mcp", m_port,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("clientInfo":{"name":")"
            + clientName + R"(","version":"1"}}})",
        {kAuth}));
    return response.headers.value("mcp-session-id");
}

void TstMcpHttpServer::startServer(
    const QString &token, const McpConnectionLimits &limits, bool earlyGate)
{
    McpToolRegistry registry;
    registry.registerTool(McpTool{QStringLiteral("echo"), QString(), QJsonObject(),
        McpToolSafety::Read, McpTool::answeringNow([](const QJsonObject &args) {
            return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), args}};
        })});
    registry.registerTool(McpTool{QStringLiteral("count"), QString(), QJsonObject(),
        McpToolSafety::Read, McpTool::answeringNow([this](const QJsonObject &) {
            ++m_counted;
            return QJsonObject{{QStringLiteral("ok"), true}};
        })});
    // Waits in its own event loop, as a job run does between its polls.
    registry.registerTool(McpTool{QStringLiteral("slow"), QString(), QJsonObject(),
        McpToolSafety::Read, McpTool::answeringNow([this](const QJsonObject &args) {
            const QString tag = args.value(QStringLiteral("tag")).toString();
            m_events << tag + QStringLiteral(" start");
            // What the test does meanwhile runs to its end before the tool
            // ends, however long a busy machine makes it take.
            QEventLoop loop;
            bool timeUp = false;
            bool duringDone = !m_duringSlow;
            QTimer::singleShot(m_slowMs, &loop, [&] {
                timeUp = true;
                if (duringDone)
                    loop.quit();
            });
            if (m_duringSlow) {
                QTimer::singleShot(m_slowMs / 3, &loop, [&, during = m_duringSlow] {
                    during();
                    duringDone = true;
                    if (timeUp)
                        loop.quit();
                });
            }
            loop.exec();
            m_events << tag + QStringLiteral(" end");
            return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), tag}};
        })});
    // Reports (progress, an info and a debug message) and answers in a later pass of the loop.
    registry.registerTool(reportingTool(QStringLiteral("report"),
        [](const QJsonObject &, const McpToolCall &progress, McpTool::Reply reply) {
            progress.progress(1, 2, QStringLiteral("half"));
            progress.log(QStringLiteral("info"), QStringLiteral("working"));
            progress.log(QStringLiteral("debug"), QStringLiteral("details"));
            QTimer::singleShot(0, [reply] { reply(QJsonObject{{QStringLiteral("ok"), true}}); });
        }));
    // Asks its client and notes what came back.
    registry.registerTool(reportingTool(QStringLiteral("asks"),
        [this](const QJsonObject &, const McpToolCall &call, McpTool::Reply reply) {
            call.ask(QStringLiteral("elicitation/create"),
                QJsonObject{{QStringLiteral("message"), QStringLiteral("sure?")}},
                [this, reply](const QJsonObject &answer) {
                    m_events << QString::fromUtf8(
                        QJsonDocument(answer).toJson(QJsonDocument::Compact));
                    reply(QJsonObject{{QStringLiteral("ok"), true}});
                });
        }));
    // Work under way that never holds the thread: answered when the test releases it; its work
    // stops when the call is cancelled, and it answers then (an answer that goes nowhere). With
    // "report" it logs once first, which opens an event stream.
    registry.registerTool(reportingTool(QStringLiteral("hold"),
        [this](const QJsonObject &args, const McpToolCall &call, McpTool::Reply reply) {
            const QString tag = args.value(QStringLiteral("tag")).toString();
            if (args.value(QStringLiteral("report")).toBool())
                call.log(QStringLiteral("info"), QStringLiteral("started"));
            const int index = int(m_held.size());
            m_held.append(Held{tag, std::move(reply), call.cancellation});
            call.cancellation->onCancelled([this, index] {
                QMetaObject::invokeMethod(
                    this,
                    [this, index] {
                        if (index >= m_held.size())
                            return;
                        const Held &held = m_held.at(index);
                        m_events << held.tag + QStringLiteral(" stopped: ")
                                + held.cancellation->reason();
                        release(index);
                    },
                    Qt::QueuedConnection);
            });
        }));
    // Reports "steps" times from a thread of its own, as a tool whose work runs off the server's
    // thread, and answers from there after its reports.
    registry.registerTool(reportingTool(QStringLiteral("steps"),
        [this](const QJsonObject &args, const McpToolCall &call, McpTool::Reply reply) {
            const int count = args.value(QStringLiteral("count")).toInt();
            m_workers.emplace_back([call, count, reply] {
                for (int i = 1; i <= count; ++i)
                    call.progress(i, count, QString::number(i));
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [reply] {
                        reply(QJsonObject{{QStringLiteral("ok"), true}});
                    },
                    Qt::QueuedConnection);
            });
        }));
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = token;
    config.allowedOrigins = QStringList{QStringLiteral("http://LOCALHOST:6274/")};
    config.limits = limits;
    config.earlyGate = earlyGate;
    m_server = std::make_unique<McpServer>(config, std::move(registry));
    QVERIFY(m_server->start());
    m_port = m_server->boundPort();
    QVERIFY(m_port != 0);
}

std::unique_ptr<RawHttpClient> TstMcpHttpServer::connectClient()
{
    auto client = std::make_unique<RawHttpClient>();
    if (!client->connectTo(QHostAddress(QHostAddress::LocalHost), m_port))
        qWarning("could not connect to port %d", int(m_port));
    return client;
}

RawHttpClient::Response TstMcpHttpServer::exchange(const QByteArray &request)
{
    auto client = connectClient();
    client->send(request);
    if (!client->waitForResponses(1))
        qWarning("no response to: %s", request.left(200).constData());
    return client->takeResponse();
}

void TstMcpHttpServer::startAndStop()
{
    McpServerConfig config;
    config.port = 0;
    McpServer off(config, McpToolRegistry());
    QVERIFY(!off.start()); // not enabled: nothing opened, nothing warned
    QVERIFY(!off.isRunning());
    QCOMPARE(off.url(), QStringLiteral("(not running)"));

    startServer();
    QCOMPARE(m_server->url(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port));
    QVERIFY(m_server->start()); // a second start opens nothing new
    QCOMPARE(m_server->boundPort(), m_port);
    QCOMPARE(exchange(RawHttpClient::request("GET", "/health", m_port)).status, 200);

    m_server->stop();
    QVERIFY(!m_server->isRunning());
    QCOMPARE(m_server->url(), QStringLiteral("(not running)"));
    RawHttpClient refused;
    QVERIFY(!refused.connectTo(QHostAddress(QHostAddress::LocalHost), m_port, 1000));

    QVERIFY(m_server->start());
    m_port = m_server->boundPort();
    QCOMPARE(m_server->url(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_port));
    QCOMPARE(exchange(RawHttpClient::request("GET", "/health", m_port)).status, 200);
}

void TstMcpHttpServer::portTaken()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
    McpServerConfig config;
    config.enabled = true;
    config.port = other.serverPort();
    config.bearerToken = kToken;
    McpServer server(config, McpToolRegistry());
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^\\[McpHttpTransport\\] TCP listen failed on 127\\.0\\.0\\.1:%1 - ")
                .arg(other.serverPort())));
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    QVERIFY(!server.start());
    QCOMPARE(server.url(), QStringLiteral("(not running)"));
    QCOMPARE(server.state(), BackgroundService::State::Stopped);
}

void TstMcpHttpServer::beyondLoopbackNeedsToken()
{
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bindHost = QStringLiteral("0.0.0.0");
    McpServer open(config, McpToolRegistry());
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral(
            "^\\[McpHttpTransport\\] refusing to listen on 0\\.0\\.0\\.0 without a bearer token")));
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    QVERIFY(!open.start());

    config.bindHost = QStringLiteral("not-an-address");
    McpServer named(config, McpToolRegistry());
    QTest::ignoreMessage(
        QtWarningMsg, "[McpServer] bind host is not a numeric address: not-an-address");
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    QVERIFY(!named.start());

    // With a token it listens there, and any Host may ask, but only with the token.
    config.bindHost = QStringLiteral("0.0.0.0");
    config.bearerToken = kToken;
    McpServer guarded(config, McpToolRegistry());
    QTest::ignoreMessage(QtWarningMsg,
        "[McpHttpTransport] listening on 0.0.0.0 (mcp/bindHost): other hosts of the network can "
        "reach it; every request needs the bearer token");
    LogCapture log(QStringLiteral("mcp"));
    QVERIFY(guarded.start());
    // Said in the program's log too, where the user reads why the server is reachable.
    QVERIFY2(log.lines().contains(
                 QStringLiteral("MCP server listens on 0.0.0.0 (mcp/bindHost): other hosts of the "
                                "network can reach it; every request needs the bearer token")),
        qPrintable(log.lines().join(QLatin1Char('\n'))));
    m_port = guarded.boundPort();
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    QByteArray request = RawHttpClient::post("/mcp", m_port, ping, {kAuth});
    request.replace("Host: 127.0.0.1", "Host: workshop-pc");
    QCOMPARE(exchange(request).status, 200);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, ping)).status, 401);
}

void TstMcpHttpServer::health()
{
    startServer();
    for (const QByteArray &method :
        {QByteArray("GET"), QByteArray("POST"), QByteArray("HEAD"), QByteArray("DELETE")}) {
        const RawHttpClient::Response response
            = exchange(RawHttpClient::request(method, "/health", m_port));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.headers.value("content-type"), QByteArray("text/plain"));
        if (method != "HEAD")
            QCOMPARE(response.body, QByteArray("ok"));
    }
}

void TstMcpHttpServer::pagesServedFromLoopback_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::newRow("localhost, any port") << QByteArray("http://localhost:5173");
    QTest::newRow("localhost in capitals") << QByteArray("http://LOCALHOST:9");
    QTest::newRow("127.0.0.1") << QByteArray("http://127.0.0.1:3000");
    QTest::newRow("IPv6 loopback") << QByteArray("http://[::1]:6274");
    QTest::newRow("loopback without a port") << QByteArray("http://localhost");
    QTest::newRow("a site the user allowed") << QByteArray("http://localhost:6274");
}

// A browser page served from this computer (an inspector) drives the server with the token, as
// MCP's reference servers let it; pages of other sites stay refused (refusals).
void TstMcpHttpServer::pagesServedFromLoopback()
{
    QFETCH(QByteArray, origin);
    startServer();
    const RawHttpClient::Response response = exchange(
        RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth, "Origin: " + origin}));
    QCOMPARE(response.status, 200);
    QCOMPARE(m_counted, 1);
}

void TstMcpHttpServer::refusals_data()
{
    QTest::addColumn<QByteArray>("request"); // %PORT% and %AUTH% replaced
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("error");

    const QByteArray body = call(1, "count");
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const auto post = [&](const QByteArray &headers) {
        return "POST /mcp HTTP/1.1\r\n" + headers + length + "\r\n" + body;
    };
    const QByteArray host = "Host: 127.0.0.1:%PORT%\r\n";
    const QByteArray json = "Content-Type: application/json\r\n";
    const QByteArray auth = "%AUTH%\r\n";

    QTest::newRow("no Authorization") << post(host + json) << 401 << QByteArray("unauthorized");
    QTest::newRow("bearer in lower case")
        << post(host + json + "Authorization: bearer " + kToken.toUtf8() + "\r\n") << 401
        << QByteArray("unauthorized");
    QTest::newRow("two blanks") << post(host + json + "Authorization: Bearer  " + kToken.toUtf8()
        + "\r\n") << 401 << QByteArray("unauthorized");
    QTest::newRow("wrong token") << post(
        host + json + "Authorization: Bearer " + QByteArray(kToken.size(), 'x') + "\r\n")
                                 << 401 << QByteArray("unauthorized");
    QTest::newRow("token cut short")
        << post(host + json + "Authorization: Bearer " + kToken.toUtf8().chopped(1) + "\r\n") << 401
        << QByteArray("unauthorized");
    QTest::newRow("two Authorization fields")
        << post(host + json + auth + auth) << 401 << QByteArray("unauthorized");
    QTest::newRow("no Content-Type")
        << post(host + auth) << 415 << QByteArray("Content-Type must be application/json");
    QTest::newRow("text/plain") << post(host + auth + "Content-Type: text/plain\r\n") << 415
                                << QByteArray("Content-Type must be application/json");
    QTest::newRow("form") << post(
        host + auth + "Content-Type: application/x-www-form-urlencoded\r\n")
                          << 415 << QByteArray("Content-Type must be application/json");
    QTest::newRow("cross-site text/plain POST")
        << post(host + "Origin: https://evil.example\r\nContent-Type: text/plain\r\n") << 403
        << QByteArray("forbidden origin");
    QTest::newRow("foreign Origin with token and JSON")
        << post(host + json + auth + "Origin: http://evil.example\r\n") << 403
        << QByteArray("forbidden origin");
    QTest::newRow("Origin of a loopback look-alike")
        << post(host + json + auth + "Origin: http://127.0.0.1.evil.example\r\n") << 403
        << QByteArray("forbidden origin");
    QTest::newRow("Origin null") << post(host + json + auth + "Origin: null\r\n") << 403
                                 << QByteArray("forbidden origin");
    QTest::newRow("loopback Origin without the token")
        << post(host + json + "Origin: http://localhost:8888\r\n") << 401
        << QByteArray("unauthorized");
    QTest::newRow("loopback Origin by https")
        << post(host + json + auth + "Origin: https://127.0.0.1:8888\r\n") << 403
        << QByteArray("forbidden origin");
    QTest::newRow("loopback Origin, then a foreign one") << post(host + json + auth
        + "Origin: http://localhost:8888\r\n" + "Origin: http://evil.example\r\n")
                                                         << 403 << QByteArray("forbidden origin");
    QTest::newRow("foreign Origin, then a loopback one") << post(host + json + auth
        + "Origin: http://evil.example\r\n" + "Origin: http://localhost:8888\r\n")
                                                         << 403 << QByteArray("forbidden origin");
    QTest::newRow("Origin of localhost with user info")
        << post(host + json + auth + "Origin: http://evil.example@localhost:8888\r\n") << 403
        << QByteArray("forbidden origin");
    QTest::newRow("the allowed Origin by https")
        << post(host + json + auth + "Origin: https://localhost:6274\r\n") << 403
        << QByteArray("forbidden origin");
    QTest::newRow("DNS rebinding Host") << post("Host: evil.example:%PORT%\r\n" + json + auth)
                                        << 403 << QByteArray("forbidden host");
    QTest::newRow("no Host") << post(json + auth) << 403 << QByteArray("forbidden host");
    QTest::newRow("Host of a loopback look-alike")
        << post("Host: 127.0.0.1.evil.example:%PORT%\r\n" + json + auth) << 403
        << QByteArray("forbidden host");
    QTest::newRow("Host with user info") << post("Host: me@localhost:%PORT%\r\n" + json + auth)
                                         << 403 << QByteArray("forbidden host");
    QTest::newRow("Host with a port that is no number")
        << post("Host: localhost:http\r\n" + json + auth) << 403 << QByteArray("forbidden host");
    QTest::newRow("two Hosts") << post(host + host + json + auth) << 403
                               << QByteArray("forbidden host");
    QTest::newRow("GET") << QByteArray(
        "GET /mcp HTTP/1.1\r\n" + host + auth + "Accept: text/event-stream\r\n\r\n")
                         << 405 << QByteArray("method not allowed");
    QTest::newRow("DELETE") << QByteArray("DELETE /mcp HTTP/1.1\r\n" + host + auth + "\r\n") << 405
                            << QByteArray("method not allowed");
    QTest::newRow("OPTIONS (no CORS)")
        << QByteArray("OPTIONS /mcp HTTP/1.1\r\n" + host + "Origin: http://localhost:6274\r\n\r\n")
        << 405 << QByteArray("method not allowed");
    QTest::newRow("another path") << QByteArray(
        "POST /mcp/x HTTP/1.1\r\n" + host + json + auth + length + "\r\n" + body)
                                  << 404 << QByteArray("not found");
    QTest::newRow("body over 1 MiB")
        << QByteArray(
               "POST /mcp HTTP/1.1\r\n" + host + json + auth + "Content-Length: 1048577\r\n\r\n")
        << 413 << QByteArray("request body larger than the server takes");
    QTest::newRow("chunked body") << QByteArray("POST /mcp HTTP/1.1\r\n" + host + json + auth
        + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body
        + "\r\n0\r\n\r\n") << 411 << QByteArray("a request body needs a Content-Length");
    QTest::newRow("two different lengths") << post(host + json + auth + "Content-Length: 3\r\n")
                                           << 400 << QByteArray("malformed Content-Length");
    QTest::newRow("negative length")
        << QByteArray("POST /mcp HTTP/1.1\r\n" + host + json + auth + "Content-Length: -5\r\n\r\n")
        << 400 << QByteArray("malformed Content-Length");
    QTest::newRow("head over 16 KiB")
        << post(host + json + auth + "X-Filler: " + QByteArray(17 * 1024, 'f') + "\r\n") << 431
        << QByteArray("request head too large");
    QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << 400
                              << QByteArray("malformed request head");
}

void TstMcpHttpServer::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, error);
    startServer();
    request.replace("%PORT%", QByteArray::number(m_port)).replace("%AUTH%", kAuth);
    auto client = connectClient();
    client->send(request);
    QVERIFY(client->waitForResponses(1));
    const RawHttpClient::Response response = client->takeResponse();
    QCOMPARE(response.status, status);
    QCOMPARE(response.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(response.headers.value("connection"), QByteArray("close"));
    QCOMPARE(response.body, "{\"error\":\"" + error + "\"}");
    if (status == 401)
        QCOMPARE(response.headers.value("www-authenticate"), QByteArray("Bearer"));
    if (status == 405)
        QCOMPARE(response.headers.value("allow"), QByteArray("POST"));
    QCOMPARE(m_counted, 0);
    // The server serves the next client as before.
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth})).status, 200);
    QCOMPARE(m_counted, 1);
}

void TstMcpHttpServer::answers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("json"); // a prefix when it ends in "..."

    QTest::newRow("ping") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") << 200
                          << QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{}})");
    QTest::newRow("empty batch")
        << QByteArray("[]") << 400
        << QByteArray(
               R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
    QTest::newRow("initialized notification")
        << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << 202
        << QByteArray();
    QTest::newRow("batch of a ping and a notification")
        << QByteArray(
               R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"}])")
        << 200 << QByteArray(R"([{"id":"a","jsonrpc":"2.0","result":{}}])");
    QTest::newRow("batch of notifications")
        << QByteArray(R"([{"jsonrpc":"2.0","method":"x"},{"jsonrpc":"2.0","method":"y"}])") << 202
        << QByteArray();
    QTest::newRow("batch of tool calls")
        << QByteArray("[" + call(1, "echo", R"({"n":1})") + "," + call(2, "nothing") + "]") << 200
        << QByteArray(
               R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"result\":{\"n\":1}}","type":"text"}],"isError":false,"structuredContent":{"ok":true,"result":{"n":1}}}},{"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nothing","type":"text"}],"isError":true}}])");
    QTest::newRow("unknown method")
        << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"resources/read"})") << 200
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: resources/read"},"id":7,"jsonrpc":"2.0"})");
    QTest::newRow("a client's reply nobody waits for")
        << QByteArray(R"({"jsonrpc":"2.0","id":"morva-9","result":{"action":"accept"}})") << 202
        << QByteArray();
    QTest::newRow("a reply with a number id is no reply of ours")
        << QByteArray(R"({"jsonrpc":"2.0","id":9,"result":{}})") << 200
        << QByteArray(
               R"({"error":{"code":-32601,"message":"Method not found: "},"id":9,"jsonrpc":"2.0"})");
    QTest::newRow("not JSON") << QByteArray("{\"jsonrpc\":") << 400
                              << QByteArray(
                                     R"({"error":{"code":-32700,"message":"Parse error: ...)");
    QTest::newRow("empty body") << QByteArray() << 400
                                << QByteArray(
                                       R"({"error":{"code":-32700,"message":"Parse error: ...)");
}

void TstMcpHttpServer::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, json);
    startServer();
    const RawHttpClient::Response response
        = exchange(RawHttpClient::post("/mcp", m_port, body, {kAuth}));
    QCOMPARE(response.status, status);
    if (json.isEmpty()) {
        QCOMPARE(response.body, QByteArray());
        QCOMPARE(response.headers.value("content-length"), QByteArray("0"));
        return;
    }
    QCOMPARE(response.headers.value("content-type"), QByteArray("application/json"));
    if (json.endsWith("..."))
        QVERIFY2(response.body.startsWith(json.chopped(3)), response.body.constData());
    else
        QCOMPARE(response.body, json);
}

void TstMcpHttpServer::lineEnds_data()
{
    QTest::addColumn<QByteArray>("request"); // %PORT% and %AUTH% replaced
    QTest::addColumn<bool>("earlyGate");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("counted");

    const QByteArray body = call(1, "count");
    // A POST of body whose field lines end in eol, the last one in lastEol, then the blank line.
    const auto post
        = [&body](const QByteArray &eol, const QByteArray &lastEol, const QByteArray &blank,
              bool token, const QByteArray &lead = QByteArray(),
              const QByteArray &extra = QByteArray()) {
              QList<QByteArray> lines{
                  "POST /mcp HTTP/1.1", "Host: 127.0.0.1:%PORT%", "Content-Type: application/json"};
              if (token)
                  lines << "%AUTH%";
              if (!extra.isEmpty())
                  lines << extra;
              lines << "Content-Length: " + QByteArray::number(body.size());
              QByteArray text = lead;
              for (qsizetype i = 0; i < lines.size(); ++i)
                  text += lines.at(i) + (i + 1 == lines.size() ? lastEol : eol);
              return text + blank + body;
          };
    const QByteArray crlf = "\r\n";
    struct Shape
    {
        const char *name;
        QByteArray eol, lastEol, blank, lead, extra;
        bool wellFormed; // the gate serves it
        bool
            serverAnswers; // the HTTP server alone reads it as a request (it may wait for ever otherwise)
    };
    const QList<Shape> shapes{
        {"CRLF", crlf, crlf, crlf, {}, {}, true, true},
        {"bare LF lines, CRLF blank line", "\n", "\n", crlf, {}, {}, false, true},
        {"only the last field line LF", crlf, "\n", crlf, {}, {}, false, true},
        {"LF/LF", "\n", "\n", "\n", {}, {}, false, true},
        {"CRLF lines, LF blank line", crlf, crlf, "\n", {}, {}, false, true},
        {"bare CR", "\r", "\r", "\r", {}, {}, false, false},
        {"CR CR LF", "\r\r\n", "\r\r\n", "\r\r\n", {}, {}, false, false},
        {"leading blank lines", crlf, crlf, crlf, "\r\n\r\n", {}, true, true},
        {"leading blank lines before an LF head", "\n", "\n", crlf, "\r\n\r\n", {}, false, true},
        {"leading lone LF", crlf, crlf, crlf, "\n", {}, false, true},
        {"folded field", crlf, crlf, crlf, {}, "X-Folded: a\r\n b", false, true},
    };
    for (const Shape &shape : shapes) {
        for (const bool token : {false, true}) {
            const QByteArray request
                = post(shape.eol, shape.lastEol, shape.blank, token, shape.lead, shape.extra);
            // With the gate: served only well formed and with the token.
            const int gated = !shape.wellFormed ? 400 : token ? 200 : 401;
            QTest::addRow("%s, %s token", shape.name, token ? "with" : "no")
                << request << true << gated << int(gated == 200);
            // The route alone, on whatever the HTTP server made of the bytes: the token decides.
            if (shape.serverAnswers)
                QTest::addRow("%s, %s token, route alone", shape.name, token ? "with" : "no")
                    << request << false << (token ? 200 : 401) << int(token);
        }
    }
    // A field name the HTTP server drops the whole head for: it sees no Host, no token, no length.
    for (const bool gate : {true, false}) {
        QTest::addRow("field name with a blank%s", gate ? "" : ", route alone")
            << post(crlf, crlf, crlf, true, {}, "Bad Name: 1") << gate << (gate ? 400 : 403) << 0;
    }
    // Two Origins, a page of this computer's and a foreign one, in either order: never the one
    // that suits.
    for (const bool gate : {true, false}) {
        for (const bool loopbackFirst : {true, false}) {
            const QByteArray loopback = "Origin: http://localhost:5173";
            const QByteArray foreign = "Origin: http://evil.example";
            QTest::addRow("two Origins, %s first%s", loopbackFirst ? "loopback" : "foreign",
                gate ? "" : ", route alone")
                << post(crlf, crlf, crlf, true, {},
                       loopbackFirst ? loopback + crlf + foreign : foreign + crlf + loopback)
                << gate << 403 << 0;
        }
    }
    // The reproduction of the bypass: a foreign page's text/plain POST with LF line ends.
    const QByteArray bypass
        = "POST /mcp HTTP/1.1\nHost: evil.example\nOrigin: http://evil.example\nContent-Type: "
          "text/plain\n"
          "Content-Length: 40\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
    QTest::newRow("LF head of a foreign page") << bypass << true << 400 << 0;
    QTest::newRow("LF head of a foreign page, route alone") << bypass << false << 403 << 0;
}

void TstMcpHttpServer::lineEnds()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, earlyGate);
    QFETCH(int, status);
    QFETCH(int, counted);
    startServer(kToken, {}, earlyGate);
    request.replace("%PORT%", QByteArray::number(m_port)).replace("%AUTH%", kAuth);
    auto client = connectClient();
    client->send(request);
    QVERIFY(client->waitForResponses(1));
    const RawHttpClient::Response response = client->takeResponse();
    QCOMPARE(response.status, status);
    QCOMPARE(m_counted, counted);
    if (status != 200) {
        QCOMPARE(response.headers.value("connection"), QByteArray("close"));
        QTRY_VERIFY(client->wasClosed());
        QVERIFY(client->responses().isEmpty());
    }
}

void TstMcpHttpServer::pipelinedRequestBeforeARefusal_data()
{
    QTest::addColumn<QByteArray>("second"); // %PORT% and %AUTH% replaced
    QTest::addColumn<int>("status"); // of the second; 0: none, the connection stays

    const QByteArray body = call(2, "count");
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size());
    const QByteArray host = "Host: 127.0.0.1:%PORT%";
    const QByteArray json = "Content-Type: application/json";
    QTest::newRow("served") << QByteArray("POST /mcp HTTP/1.1\r\n" + host + "\r\n" + json
        + "\r\n%AUTH%\r\n" + length + "\r\n\r\n" + body)
                            << 200;
    QTest::newRow("no token") << QByteArray(
        "POST /mcp HTTP/1.1\r\n" + host + "\r\n" + json + "\r\n" + length + "\r\n\r\n" + body)
                              << 401;
    QTest::newRow("LF head") << QByteArray(
        "POST /mcp HTTP/1.1\n" + host + "\n" + json + "\n%AUTH%\n" + length + "\n\r\n" + body)
                             << 400;
    QTest::newRow("CR CR LF head")
        << QByteArray("POST /mcp HTTP/1.1\r\r\n" + host + "\r\r\n\r\r\n") << 400;
    QTest::newRow("another path") << QByteArray("GET /other HTTP/1.1\r\n" + host + "\r\n\r\n")
                                  << 404;
    QTest::newRow("head over the bound")
        << QByteArray("POST /mcp HTTP/1.1\r\nX-Filler: " + QByteArray(20 * 1024, 'f')) << 431;
}

void TstMcpHttpServer::pipelinedRequestBeforeARefusal()
{
    QFETCH(QByteArray, second);
    QFETCH(int, status);
    startServer();
    second.replace("%PORT%", QByteArray::number(m_port)).replace("%AUTH%", kAuth);
    // A slow first request, so that the second is judged long before the first is answered; a
    // third one after it, which a refusal ends before it is read.
    const QByteArray first
        = RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"first"})"), {kAuth});
    const QByteArray third = RawHttpClient::post("/mcp", m_port, call(3, "count"), {kAuth});
    auto client = connectClient();
    client->send(first + second + third); // one write: one segment on loopback
    const int expected = status == 200 ? 3 : 2;
    QVERIFY(client->waitForResponses(expected));
    const QList<RawHttpClient::Response> responses = client->responses();
    QCOMPARE(responses.size(), expected);
    QCOMPARE(responses.at(0).status, 200);
    QCOMPARE(parse(responses.at(0).body).value("id").toInt(), 1);
    QCOMPARE(responses.at(1).status, status);
    if (status == 200) {
        QCOMPARE(m_counted, 2);
        QVERIFY(client->isConnected());
        return;
    }
    QCOMPARE(responses.at(1).headers.value("connection"), QByteArray("close"));
    QTRY_VERIFY(client->wasClosed());
    QCOMPARE(client->responses().size(), 2);
    QCOMPARE(m_counted, 0);
    QCOMPARE(m_events, (QStringList{"first start", "first end"}));
}

void TstMcpHttpServer::connectionTimes_data()
{
    QTest::addColumn<QByteArray>("sent"); // %PORT% and %AUTH% replaced
    QTest::addColumn<int>("lowerBoundMs");
    QTest::addColumn<bool>("answered");

    const McpConnectionLimits limits = shortLimits();
    const QByteArray body = call(1, "count");
    const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Type: "
                            "application/json\r\n%AUTH%\r\n";
    QTest::newRow("silent new connection") << QByteArray() << limits.headMs << false;
    QTest::newRow("head cut short") << QByteArray(head) << limits.headMs << false;
    QTest::newRow("body stalled") << QByteArray(
        head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(10))
                                  << limits.bodyStallMs << false;
    QTest::newRow("idle after an answer") << QByteArray(
        head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body)
                                          << limits.idleMs << true;
}

void TstMcpHttpServer::connectionTimes()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, lowerBoundMs);
    QFETCH(bool, answered);
    startServer(kToken, shortLimits());
    // Started before anything the server times from (its accept, its last byte, its answer).
    QElapsedTimer clock;
    clock.start();
    auto client = connectClient();
    if (!sent.isEmpty())
        client->send(sent.replace("%PORT%", QByteArray::number(m_port)).replace("%AUTH%", kAuth));
    QTRY_VERIFY_WITH_TIMEOUT(client->wasClosed(), 30000);
    const qint64 elapsed = clock.elapsed();
    qInfo("closed after %lld ms", elapsed);
    QVERIFY2(elapsed >= lowerBoundMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(client->responses().size(), answered ? 1 : 0);
    QTRY_COMPARE(m_server->clientCount(), 0);
}

void TstMcpHttpServer::answerLongerThanTheIdleTime()
{
    // A job may run far longer than a connection may idle: its client still gets the answer.
    startServer(kToken, shortLimits());
    m_slowMs = 3 * shortLimits().idleMs;
    auto client = connectClient();
    client->send(
        RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"long"})"), {kAuth}));
    QVERIFY(client->waitForResponses(1, 30000));
    QCOMPARE(client->takeResponse().status, 200);
    QCOMPARE(m_events, (QStringList{"long start", "long end"}));
}

void TstMcpHttpServer::slowConnectionsMakeRoom()
{
    // No head runs out of time here, however slowly a loaded machine brings the clients in: room
    // is made for newcomers only.
    McpConnectionLimits limits;
    limits.headMs = 600000;
    startServer(kToken, limits);
    // A hundred connections each sending a head a byte at a time, never finishing it: each its own
    // head from its own start, then its one header's value for ever (never the text's terminating
    // NUL, which the gate rightly refuses). A client that came late does not start mid-head: the
    // line end it met there would make a request line the gate rightly refuses.
    static const QByteArray head = QByteArrayLiteral("POST /mcp HTTP/1.1\r\nX-Slow: ");
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    std::vector<int> sentOf; // bytes of the head each client has sent
    QTimer drip;
    int dripped = 0;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        ++dripped;
        for (std::size_t k = 0; k < slow.size(); ++k) {
            if (!slow[k]->isConnected())
                continue;
            const int at = sentOf[k]++;
            slow[k]->send(QByteArray(1, at < head.size() ? head.at(at) : 'x'));
        }
    });
    drip.start(200);
    // Each client is let in before the next comes, so the server took them in the order they
    // came, whatever a loaded machine does to the accepts.
    const int maxConnections = limits.maxConnections;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(connectClient());
        slow.back()->send(head.left(1));
        sentOf.push_back(1);
        QTRY_COMPARE(m_server->clientsInRequest(), qMin(i + 1, maxConnections));
    }
    QTRY_VERIFY(m_server->clientCount() <= maxConnections);
    // The heads that stayed go on coming in, a byte at a time.
    const int drippedThen = dripped;
    QTRY_VERIFY(dripped >= drippedThen + 2);
    // A real client still gets its answer, long before any head time runs out.
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth})).status, 200);
    QCOMPARE(m_counted, 1);
    const auto closed = [&] {
        return std::count_if(
            slow.begin(), slow.end(), [](const auto &client) { return client->wasClosed(); });
    };
    QTRY_VERIFY2(closed() >= 100 - maxConnections, qPrintable(QString::number(closed())));
    // The oldest made room first.
    QTRY_VERIFY(slow.front()->wasClosed());
    QVERIFY(m_server->clientCount() <= maxConnections);
}

void TstMcpHttpServer::everyConnectionWaitingFor503()
{
    McpConnectionLimits limits;
    limits.maxConnections = 2;
    startServer(kToken, limits);
    auto first = connectClient();
    auto second = connectClient();
    auto third = std::unique_ptr<RawHttpClient>();
    m_duringSlow = [&] {
        m_duringSlow = nullptr;
        second->send(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth}));
        QTRY_COMPARE(m_server->requestsWaiting(), 1);
        // Both wait for an answer: neither is closed for a newcomer, who hears so at once.
        third = std::make_unique<RawHttpClient>();
        third->connectTo(QHostAddress(QHostAddress::LocalHost), m_port);
        QTRY_COMPARE(third->responses().size(), 1);
    };
    first->send(RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"busy"})"), {kAuth}));
    QVERIFY(first->waitForResponses(1));
    QVERIFY(second->waitForResponses(1));
    QCOMPARE(first->takeResponse().status, 200);
    QCOMPARE(second->takeResponse().status, 200);
    QVERIFY(third);
    QCOMPARE(third->responses().size(), 1);
    const RawHttpClient::Response refused = third->takeResponse();
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.body, QByteArray(R"({"error":"too many connections"})"));
    QTRY_VERIFY(third->wasClosed());
}

void TstMcpHttpServer::refusedUploadIsNotRead()
{
    startServer();
    const qint64 total = 500LL * 1024 * 1024;
    const qint64 before = processusage::residentBytes();
    // No token: refused at the head, and the connection closed without reading the body.
    BlockingUpload upload(m_port, uploadHead(m_port, total), total);
    QTRY_VERIFY_WITH_TIMEOUT(upload.done(), 60000);
    const qint64 grown = processusage::residentBytes() - before;
    qInfo("sent %lld bytes before the server closed; resident memory grew by %lld KiB",
        upload.sent(), grown / 1024);
    QVERIFY(upload.closedByServer());
    QVERIFY2(upload.sent() < total, "the server took the whole refused upload");
    if (!processusage::sanitizedBuild)
        QVERIFY2(grown < 10 * 1024 * 1024, qPrintable(QString::number(grown)));
    QCOMPARE(m_counted, 0);
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth})).status, 200);
}

void TstMcpHttpServer::connectionEndsAfterItsLastRequest_data()
{
    // The requests sent at once (%PORT% and %AUTH% replaced); the statuses of the answers; whether
    // the last answer says "Connection: close" and the server then closes the connection.
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("closes");
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const auto post = [&ping](const QByteArray &version, const QByteArray &fields,
                          const QByteArray &body = QByteArray()) {
        const QByteArray sent = body.isEmpty() ? ping : body;
        return "POST /mcp " + version
            + "\r\nHost: 127.0.0.1:%PORT%\r\nContent-Type: application/json\r\n%AUTH%\r\n" + fields
            + "Content-Length: " + QByteArray::number(sent.size()) + "\r\n\r\n" + sent;
    };
    QTest::newRow("HTTP/1.1 is kept alive") << post("HTTP/1.1", "") << QList<int>{200} << false;
    QTest::newRow("Connection: close")
        << post("HTTP/1.1", "Connection: close\r\n") << QList<int>{200} << true;
    QTest::newRow("close among other options")
        << post("HTTP/1.1", "Connection: Keep-Alive, CLOSE\r\n") << QList<int>{200} << true;
    QTest::newRow("HTTP/1.0") << post("HTTP/1.0", "") << QList<int>{200} << true;
    QTest::newRow("HTTP/1.0 asking to be kept alive")
        << post("HTTP/1.0", "Connection: keep-alive\r\n") << QList<int>{200} << true;
    QTest::newRow("a notification, then close") << post("HTTP/1.1", "Connection: close\r\n",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})")
                                                << QList<int>{202} << true;
    QTest::newRow("health by HTTP/1.0")
        << QByteArray("GET /health HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n\r\n") << QList<int>{200}
        << true;
    QTest::newRow("two kept alive, the second closes")
        << post("HTTP/1.1", "") + post("HTTP/1.1", "Connection: close\r\n") << QList<int>{200, 200}
        << true;
    QTest::newRow("nothing after the one that closes is served")
        << post("HTTP/1.1", "Connection: close\r\n") + post("HTTP/1.1", "") << QList<int>{200}
        << true;
}

// A client that asks for the connection to end after its request (or speaks HTTP/1.0) gets its
// answer, told "Connection: close", and the connection ends then, not at the idle time.
void TstMcpHttpServer::connectionEndsAfterItsLastRequest()
{
    QFETCH(QByteArray, requests);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closes);
    McpConnectionLimits limits;
    limits.idleMs = 3600 * 1000; // only the request's own end closes it in time
    startServer(kToken, limits);
    requests.replace("%PORT%", QByteArray::number(m_port)).replace("%AUTH%", kAuth);
    auto client = connectClient();
    client->send(requests);
    QVERIFY(client->waitForResponses(int(statuses.size())));
    if (closes)
        QTRY_VERIFY_WITH_TIMEOUT(client->wasClosed(), 30000);
    const QList<RawHttpClient::Response> responses = client->responses();
    QCOMPARE(responses.size(), statuses.size());
    for (qsizetype i = 0; i < responses.size(); ++i) {
        QCOMPARE(responses.at(i).status, statuses.at(i));
        const bool last = i + 1 == responses.size();
        QCOMPARE(responses.at(i).headers.value("connection"),
            last && closes ? QByteArray("close") : QByteArray());
    }
    if (closes) {
        QTRY_COMPARE(m_server->clientCount(), 0);
        return;
    }
    // Kept alive: the next request on it is served.
    client->send(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth}));
    QVERIFY(client->waitForResponses(int(statuses.size()) + 1));
    QCOMPARE(client->responses().last().status, 200);
    QVERIFY(!client->wasClosed());
}

void TstMcpHttpServer::reportsAsAnEventStream_data()
{
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<QByteArray>("meta"); // the call's "_meta"
    QTest::addColumn<QStringList>(
        "events"); // each event's method, "answer" for the reply; none: JSON
    QTest::newRow("stream, progress asked")
        << QByteArray("application/json, text/event-stream")
        << QByteArray(R"({"progressToken":"p1"})")
        << QStringList{QStringLiteral("notifications/progress"),
               QStringLiteral("notifications/message"), QStringLiteral("answer")};
    QTest::newRow("stream, no progress token")
        << QByteArray("text/event-stream, application/json") << QByteArray("{}")
        << QStringList{QStringLiteral("notifications/message"), QStringLiteral("answer")};
    QTest::newRow("JSON only: notifications dropped")
        << QByteArray("application/json") << QByteArray(R"({"progressToken":"p1"})")
        << QStringList();
}

// A tool's notifications go, before its answer, as events of one stream to a client that takes
// an event stream, and the connection then ends (the stream has no length); a client that takes
// only JSON gets the answer alone and keeps its connection.
void TstMcpHttpServer::reportsAsAnEventStream()
{
    QFETCH(QByteArray, accept);
    QFETCH(QByteArray, meta);
    QFETCH(QStringList, events);
    McpConnectionLimits limits;
    limits.idleMs = 3600 * 1000; // only the stream's end closes it in time
    startServer(kToken, limits);
    const QByteArray body
        = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"report","_meta":)"
        + meta + "}}";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    QVERIFY(socket.waitForConnected(morvatest::waitBound(30000)));
    socket.write(RawHttpClient::post("/mcp", m_port, body, {kAuth, "Accept: " + accept}));
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
    const auto headEnd = [&received] { return received.indexOf("\r\n\r\n"); };
    if (events.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(headEnd() > 0 && received.endsWith("}}"), 30000);
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(received.toLower().contains("content-type: application/json"));
        const QJsonObject reply = QJsonDocument::fromJson(received.mid(headEnd() + 4)).object();
        QCOMPARE(reply.value("id").toInt(), 7);
        QCOMPARE(reply.value("result").toObject().value("isError"), QJsonValue(false));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 30000);
    received += socket.readAll();
    const QByteArray head = received.left(headEnd()).toLower();
    QVERIFY2(head.startsWith("http/1.1 200"), head.constData());
    QVERIFY(head.contains("content-type: text/event-stream"));
    QVERIFY(head.contains("connection: close"));
    QVERIFY(!head.contains("content-length"));
    QVERIFY2(
        received.endsWith("\n\n"), received.right(200).constData()); // nothing after the answer
    QStringList seen;
    QJsonObject progress;
    QJsonObject message;
    for (const QByteArray &block : received.mid(headEnd() + 4).split('\n')) {
        if (!block.startsWith("data: "))
            continue;
        const QJsonObject item = QJsonDocument::fromJson(block.mid(6)).object();
        const QString method = item.value("method").toString();
        seen << (method.isEmpty() ? QStringLiteral("answer") : method);
        if (method == QLatin1String("notifications/progress"))
            progress = item.value("params").toObject();
        if (method == QLatin1String("notifications/message"))
            message = item.value("params").toObject();
        if (method.isEmpty()) {
            QCOMPARE(item.value("id").toInt(), 7);
            QCOMPARE(item.value("result").toObject().value("isError"), QJsonValue(false));
        }
    }
    QCOMPARE(seen, events);
    if (!progress.isEmpty()) {
        QCOMPARE(progress,
            QJsonObject(
                {{"progressToken", "p1"}, {"progress", 1}, {"total", 2}, {"message", "half"}}));
    }
    QCOMPARE(message, QJsonObject({{"level", "info"}, {"logger", "morva"}, {"data", "working"}}));
    QTRY_COMPARE(m_server->clientCount(), 0);
}

// A client that goes away while its tool waits for its reply: the tool is told at once, and the
// requests behind the call are answered long before the question's own time runs out.
void TstMcpHttpServer::clientGoneWhileItsToolAsks()
{
    startServer();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    QVERIFY(socket.waitForConnected(morvatest::waitBound(30000)));
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
    socket.write(RawHttpClient::post(
        "/mcp", m_port, call(1, "asks"), {kAuth, "Accept: application/json, text/event-stream"}));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("\"method\":\"elicitation/create\""), 30000);
    QVERIFY(m_events.isEmpty());
    socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(m_events,
        QStringList{
            QStringLiteral(R"({"error":{"code":-32603,"message":"the client went away"}})")},
        30000);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth})).status, 200);
    QCOMPARE(m_counted, 1);
}

// Two clients' calls ask them a question each; the one that goes away abandons its own question
// only: the other's reply still reaches its tool, and its call is answered.
void TstMcpHttpServer::goneClientAbandonsOnlyItsOwnQuestions()
{
    startServer();
    KeptBytes gone(m_port);
    KeptBytes staying(m_port);
    QVERIFY(gone.connected() && staying.connected());
    const QList<QByteArray> fields{kAuth, "Accept: application/json, text/event-stream"};
    gone.socket.write(RawHttpClient::post("/mcp", m_port, call(1, "asks"), fields));
    staying.socket.write(RawHttpClient::post("/mcp", m_port, call(2, "asks"), fields));
    QTRY_VERIFY(gone.received.contains("\"method\":\"elicitation/create\""));
    QTRY_VERIFY(staying.received.contains("\"method\":\"elicitation/create\""));
    const QRegularExpressionMatch asked
        = QRegularExpression(QStringLiteral("\"id\":\"(morva-[0-9]+)\""))
              .match(QString::fromUtf8(staying.received));
    QVERIFY(asked.hasMatch());

    gone.socket.abort();
    QTRY_COMPARE(m_events,
        QStringList{
            QStringLiteral(R"({"error":{"code":-32603,"message":"the client went away"}})")});
    const QByteArray reply = R"({"jsonrpc":"2.0","id":")" + asked.captured(1).toUtf8()
        + R"(","result":{"action":"accept"}})";
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, reply, {kAuth})).status, 202);
    QTRY_COMPARE(m_events.size(), 2);
    QCOMPARE(m_events.at(1), QStringLiteral(R"({"result":{"action":"accept"}})"));
    QTRY_COMPARE(staying.socket.state(), QAbstractSocket::UnconnectedState);
    staying.received += staying.socket.readAll();
    QVERIFY2(staying.received.contains("\"id\":2,\"jsonrpc\":\"2.0\",\"result\""),
        staying.received.right(300).constData());
}

// Each handshake names a new session; a request may carry it, an unknown or forgotten one gets 404
// (its client then starts anew), and a request without one is served as before.
void TstMcpHttpServer::sessionsNamedByTheHandshake()
{
    startServer();
    const QByteArray initialize
        = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
    const auto handshake = [&] {
        const RawHttpClient::Response response
            = exchange(RawHttpClient::post("/mcp", m_port, initialize, {kAuth}));
        return response.status == 200 ? response.headers.value("mcp-session-id") : QByteArray();
    };
    const auto ping = [&](const QByteArray &session) {
        QList<QByteArray> fields{kAuth};
        if (!session.isEmpty())
            fields << "Mcp-Session-Id: " + session;
        return exchange(RawHttpClient::post("/mcp", m_port, call(2, "count"), fields));
    };
    const QByteArray first = handshake();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                 .match(QString::fromLatin1(first))
                 .hasMatch(),
        first.constData());
    QCOMPARE(ping(first).status, 200);
    QCOMPARE(ping(QByteArray()).status, 200);
    const RawHttpClient::Response unknown = ping(QByteArray(32, 'a'));
    QCOMPARE(unknown.status, 404);
    QCOMPARE(unknown.body, QByteArray(R"({"error":"unknown session"})"));
    QCOMPARE(m_counted, 2);

    QByteArray newest;
    for (int i = 0; i < McpHttpTransport::MaxSessions; ++i) {
        newest = handshake();
        QVERIFY(newest != first);
    }
    QCOMPARE(ping(first).status, 404);
    QCOMPARE(ping(newest).status, 200);
}

void TstMcpHttpServer::keptAliveConnection()
{
    startServer();
    auto client = connectClient();
    // The headers a streamable-HTTP client sends after the handshake are taken as they come.
    const QList<QByteArray> headers{kAuth, "Accept: application/json, text/event-stream",
        "MCP-Protocol-Version: 2025-06-18", "Origin: http://localhost:6274"};
    client->send(RawHttpClient::post(
        "/mcp", m_port, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})", headers));
    client->send(RawHttpClient::post(
        "/mcp", m_port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", headers));
    QVERIFY(client->waitForResponses(2));
    // A body the client makes wait for "100 Continue".
    const QByteArray body = call(3, "echo", R"({"k":"v"})");
    client->send("POST /mcp HTTP/1.1\r\nHost: localhost:" + QByteArray::number(m_port) + "\r\n"
        + kAuth
        + "\r\nContent-Type: application/json; charset=utf-8\r\nExpect: "
          "100-continue\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n");
    QTRY_COMPARE(client->interimCount(), 1);
    client->send(body);
    QVERIFY(client->waitForResponses(3));
    const QList<RawHttpClient::Response> responses = client->responses();
    QCOMPARE(responses.at(0).status, 200);
    QCOMPARE(
        parse(responses.at(0).body).value("result").toObject().value("protocolVersion").toString(),
        QStringLiteral("2025-06-18"));
    QCOMPARE(responses.at(1).status, 202);
    QCOMPARE(responses.at(2).status, 200);
    QCOMPARE(parse(responses.at(2).body)
                 .value("result")
                 .toObject()
                 .value("structuredContent")
                 .toObject()
                 .value("result")
                 .toObject(),
        (QJsonObject{{"k", "v"}}));
    QVERIFY(client->isConnected());
    QCOMPARE(m_server->clientCount(), 1);
}

void TstMcpHttpServer::bodyOver100MegabytesRefused()
{
    startServer();
    const qint64 before = processusage::residentBytes();
    const qint64 total = 100LL * 1024 * 1024;
    // The answer comes as soon as the headers are read; the client keeps sending for as long as
    // the server reads, and then the server closes.
    BlockingUpload upload(m_port, uploadHead(m_port, total, kAuth + "\r\n"), total);
    QTRY_VERIFY_WITH_TIMEOUT(upload.done(), 120000);
    QCOMPARE(upload.status(), 413);
    QVERIFY(upload.closedByServer() || upload.sent() >= total);
    const qint64 grown = processusage::residentBytes() - before;
    qInfo("streamed %lld bytes; resident memory grew by %lld KiB", upload.sent(), grown / 1024);
    if (!processusage::sanitizedBuild)
        QVERIFY2(grown < 20 * 1024 * 1024, qPrintable(QString::number(grown)));
    QCOMPARE(m_counted, 0);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth})).status, 200);
}

// A tool that waits inside its own call holds the thread: a request arriving meanwhile starts once
// it returned, never inside its wait.
void TstMcpHttpServer::noRequestStartsInsideAnothersWait()
{
    startServer();
    m_slowMs = 600;
    auto first = connectClient();
    auto second = connectClient();
    // The second arrives while the first waits in its event loop: it must wait its turn, not run
    // inside the first's wait.
    m_duringSlow = [&] {
        m_duringSlow = nullptr;
        second->send(
            RawHttpClient::post("/mcp", m_port, call(2, "slow", R"({"tag":"second"})"), {kAuth}));
    };
    first->send(
        RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"first"})"), {kAuth}));
    QVERIFY(second->waitForResponses(1));
    QVERIFY(first->waitForResponses(1, 0));
    QCOMPARE(m_events, (QStringList{"first start", "first end", "second start", "second end"}));
    QCOMPARE(parse(first->takeResponse().body).value("id").toInt(), 1);
    QCOMPARE(parse(second->takeResponse().body).value("id").toInt(), 2);
}

// Sixteen clients ping, one after another and all at once, while another client's call is under
// way: every ping is answered within 100 ms, and the call is still under way afterwards.
void TstMcpHttpServer::pingsAnsweredWhileALongCallRuns()
{
    startServer();
    auto longCall = connectClient();
    longCall->send(
        RawHttpClient::post("/mcp", m_port, call(1, "hold", R"({"tag":"long"})"), {kAuth}));
    QTRY_COMPARE(m_held.size(), 1);
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < 16; ++i)
        clients.push_back(connectClient());
    const QByteArray ping = RawHttpClient::post(
        "/mcp", m_port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {kAuth});
    // 100 ms on the machine the suite was written for; a suite run on a machine loaded beyond it
    // stretches the bound with its waits.
    const qint64 bound = 100 * morvatest::waitFactor();
    const auto answered = [](RawHttpClient &client) {
        const RawHttpClient::Response response = client.takeResponse();
        return response.status == 200
            && parse(response.body)
            == QJsonObject({{"jsonrpc", "2.0"}, {"id", 2}, {"result", QJsonObject()}});
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto &client : clients) {
            QElapsedTimer clock;
            clock.start();
            client->send(ping);
            QVERIFY(client->waitForResponses(1));
            QVERIFY2(clock.elapsed() <= bound, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(answered(*client));
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (const auto &client : clients)
        client->send(ping);
    for (const auto &client : clients)
        QVERIFY(client->waitForResponses(1));
    QVERIFY2(clock.elapsed() <= bound, qPrintable(QString::number(clock.elapsed())));
    for (const auto &client : clients)
        QVERIFY(answered(*client));

    QVERIFY(longCall->responses().isEmpty());
    QCOMPARE(m_server->requestsInFlight(), 1);
    release(0);
    QVERIFY(longCall->waitForResponses(1));
    const RawHttpClient::Response response = longCall->takeResponse();
    QCOMPARE(response.status, 200);
    QCOMPARE(parse(response.body)
                 .value("result")
                 .toObject()
                 .value("structuredContent")
                 .toObject()
                 .value("result"),
        QJsonValue("long"));
}

void TstMcpHttpServer::cancelledCallStopsUnanswered_data()
{
    QTest::addColumn<bool>("byClosing"); // else by notifications/cancelled
    QTest::addColumn<bool>("stream"); // the call reports first, as an event stream
    QTest::newRow("notifications/cancelled") << false << false;
    QTest::newRow("notifications/cancelled, event stream") << false << true;
    QTest::newRow("connection closed") << true << false;
    QTest::newRow("connection closed, event stream") << true << true;
}

// Clients without a session share no ids: one cannot cancel another's call by naming its id.
void TstMcpHttpServer::sessionlessCancelReachesOnlyItsConnection()
{
    startServer();
    KeptBytes client(m_port);
    QVERIFY(client.connected());
    client.socket.write(
        RawHttpClient::post("/mcp", m_port, call(5, "hold", R"({"tag":"job"})"), {kAuth}));
    QTRY_COMPARE(m_held.size(), 1);
    const QByteArray body
        = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})";
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, body, {kAuth})).status, 202);
    QVERIFY(!m_held.at(0).cancellation->isCancelled());
    client.socket.abort();
    QTRY_COMPARE(m_events, QStringList{"job stopped: the client went away"});
}

// A call its client cancels, by notifications/cancelled of its session or by closing its
// connection: its cancellation says why, its work stops, and no JSON-RPC answer goes for it (the
// request is answered 202 without a body, or its event stream ends). A cancellation of another
// session, or of an id not under way, changes nothing.
void TstMcpHttpServer::cancelledCallStopsUnanswered()
{
    QFETCH(bool, byClosing);
    QFETCH(bool, stream);
    startServer();
    const QByteArray session = openSession();
    QVERIFY(!session.isEmpty());
    QList<QByteArray> fields{kAuth, "Mcp-Session-Id: " + session};
    if (stream)
        fields << "Accept: application/json, text/event-stream";
    KeptBytes client(m_port);
    QVERIFY(client.connected());
    QTcpSocket &socket = client.socket;
    QByteArray &received = client.received;
    socket.write(RawHttpClient::post("/mcp", m_port,
        call(5, "hold", stream ? R"({"tag":"job","report":true})" : R"({"tag":"job"})"), fields));
    QTRY_COMPARE(m_held.size(), 1);
    if (stream)
        QTRY_VERIFY(received.contains("notifications/message"));

    const auto cancel = [&](const QByteArray &of, const QByteArray &requestId) {
        const QByteArray body
            = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)"
            + requestId + R"(,"reason":"the user stopped it"}})";
        return exchange(RawHttpClient::post("/mcp", m_port, body, {kAuth, "Mcp-Session-Id: " + of}))
            .status;
    };
    QCOMPARE(cancel(openSession(), "5"), 202);
    QCOMPARE(cancel(session, "6"), 202);
    QCOMPARE(cancel(session, "\"5\""), 202);
    QVERIFY(!m_held.at(0).cancellation->isCancelled());
    const QByteArray before = received;

    if (byClosing) {
        socket.abort();
        QTRY_COMPARE(m_events, QStringList{"job stopped: the client went away"});
    } else {
        QCOMPARE(cancel(session, "5"), 202);
        QTRY_COMPARE(m_events, QStringList{"job stopped: the user stopped it"});
    }
    QTRY_COMPARE(m_server->requestsInFlight(), 0);
    if (byClosing)
        return;
    if (stream) {
        // The stream ends without the answer's event.
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        received += socket.readAll();
        QCOMPARE(received, before);
        return;
    }
    QTRY_VERIFY(received.endsWith("\r\n\r\n"));
    QVERIFY2(received.startsWith("HTTP/1.1 202"), received.constData());
    QVERIFY(received.toLower().contains("content-length: 0\r\n"));
    QCOMPARE(received.count("HTTP/1.1"), 1);
    // The connection serves its next request.
    received.clear();
    socket.write(RawHttpClient::post("/mcp", m_port, call(6, "count"), fields));
    QTRY_VERIFY(received.endsWith("}}"));
    QVERIFY(received.startsWith("HTTP/1.1 200"));
    QCOMPARE(m_counted, 1);
}

void TstMcpHttpServer::progressInTheOrderSent_data()
{
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<QByteArray>("meta"); // the call's "_meta"
    QTest::addColumn<bool>("reported"); // the progress reaches the client
    QTest::newRow("event stream, progress token")
        << QByteArray("application/json, text/event-stream")
        << QByteArray(R"({"progressToken":"t-1"})") << true;
    QTest::newRow("event stream, no progress token")
        << QByteArray("application/json, text/event-stream") << QByteArray("{}") << false;
    QTest::newRow("JSON only") << QByteArray("application/json")
                               << QByteArray(R"({"progressToken":"t-1"})") << false;
}

// A tool that works on a thread of its own reports fifty steps and then answers: a client that
// asked for progress and takes an event stream gets every step, in the order sent, before the
// answer; any other gets the answer alone, as JSON.
void TstMcpHttpServer::progressInTheOrderSent()
{
    QFETCH(QByteArray, accept);
    QFETCH(QByteArray, meta);
    QFETCH(bool, reported);
    startServer();
    const int steps = 50;
    KeptBytes client(m_port);
    QVERIFY(client.connected());
    QTcpSocket &socket = client.socket;
    QByteArray &received = client.received;
    socket.write(RawHttpClient::post("/mcp", m_port,
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"steps","arguments":{"count":)"
            + QByteArray::number(steps) + R"(},"_meta":)" + meta + "}}",
        {kAuth, "Accept: " + accept}));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("\r\n\r\n"), 30000);
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (!reported) {
        QTRY_VERIFY(received.endsWith("}}"));
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(received.left(headEnd).toLower().contains("content-type: application/json"));
        QCOMPARE(parse(received.mid(headEnd + 4)).value("id").toInt(), 3);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 30000);
    received += socket.readAll();
    QVERIFY(received.left(headEnd).toLower().contains("content-type: text/event-stream"));
    QList<double> progress;
    QJsonObject answer;
    for (const QByteArray &line : received.mid(headEnd + 4).split('\n')) {
        if (!line.startsWith("data: "))
            continue;
        const QJsonObject item = parse(line.mid(6));
        QVERIFY2(answer.isEmpty(), "an event after the answer");
        if (item.value("method") == QJsonValue("notifications/progress")) {
            const QJsonObject params = item.value("params").toObject();
            QCOMPARE(params.value("progressToken"), QJsonValue("t-1"));
            QCOMPARE(params.value("total").toInt(), steps);
            QCOMPARE(params.value("message").toString().toInt(), params.value("progress").toInt());
            progress << params.value("progress").toDouble();
        } else {
            answer = item;
        }
    }
    QList<double> expected;
    for (int i = 1; i <= steps; ++i)
        expected << i;
    QCOMPARE(progress, expected);
    QCOMPARE(answer.value("id").toInt(), 3);
    QCOMPARE(answer.value("result").toObject().value("isError"), QJsonValue(false));
}

// At most four requests of a session and thirty-two in all are under way; beyond either the
// request is answered 503 with Retry-After and a JSON-RPC error, and nothing runs. Others are
// served meanwhile; a cancellation is never refused, and its call's place is free once its tool
// stopped.
void TstMcpHttpServer::boundsAnswer503WithRetryAfter()
{
    startServer();
    const QByteArray session = openSession();
    const QList<QByteArray> ofSession{kAuth, "Mcp-Session-Id: " + session};
    std::vector<std::unique_ptr<RawHttpClient>> holding;
    const auto holdOn = [&](int id, const QList<QByteArray> &fields) {
        holding.push_back(connectClient());
        holding.back()->send(
            RawHttpClient::post("/mcp", m_port, call(id, "hold", R"({"tag":"t"})"), fields));
    };
    const auto checkRefused = [](const RawHttpClient::Response &refused, int id) {
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.headers.value("retry-after"),
            QByteArray::number(McpRequestQueue::RetryAfterSeconds));
        const QJsonObject body = parse(refused.body);
        QCOMPARE(body.value("jsonrpc"), QJsonValue("2.0"));
        QCOMPARE(body.value("id"), QJsonValue(id));
        QCOMPARE(body.value("error").toObject().value("code").toInt(), McpRpcError::ServerBusy);
    };

    for (int i = 1; i <= McpRequestQueue::DefaultPerSession; ++i)
        holdOn(i, ofSession);
    QTRY_COMPARE(m_held.size(), McpRequestQueue::DefaultPerSession);
    checkRefused(exchange(RawHttpClient::post("/mcp", m_port, call(99, "count"), ofSession)), 99);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_counted, 0);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(7, "count"), {kAuth})).status, 200);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(8, "count"),
                          {kAuth, "Mcp-Session-Id: " + openSession()}))
                 .status,
        200);

    for (int i = McpRequestQueue::DefaultPerSession; i < McpRequestQueue::DefaultTotal; ++i)
        holdOn(100 + i, {kAuth});
    QTRY_COMPARE(m_held.size(), McpRequestQueue::DefaultTotal);
    QCOMPARE(m_server->requestsInFlight(), McpRequestQueue::DefaultTotal);
    checkRefused(exchange(RawHttpClient::post("/mcp", m_port, call(200, "count"), {kAuth})), 200);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_counted, 2);

    const QByteArray cancel
        = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})";
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, cancel, ofSession)).status, 202);
    QTRY_COMPARE(m_server->requestsInFlight(), McpRequestQueue::DefaultTotal - 1);
    QCOMPARE(
        exchange(RawHttpClient::post("/mcp", m_port, call(201, "count"), ofSession)).status, 200);
    QCOMPARE(m_counted, 3);
}

// One client (one name in its handshakes) with eight sessions of four long calls each gets half
// the places and is refused the rest, and another client is served beside it: its cheap requests
// at once, and a long call of its own; with every place held (the rest by session-less
// connections), cheap requests are still answered and only a call that needs a place is refused.
void TstMcpHttpServer::fairShare_data()
{
    QTest::addColumn<bool>("everyPlaceHeld");
    QTest::addColumn<bool>("ofTheGreedy"); // sent in a session of the greedy client itself
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("takesAPlace"); // a long call admitted, answered once released

    const QByteArray ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    const QByteArray list = R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})";
    const QByteArray hello
        = R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
    const QByteArray note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    const QByteArray longCall = call(5, "hold", R"({"tag":"other"})");
    QTest::newRow("ping") << false << false << ping << 200 << false;
    QTest::newRow("tools/list") << false << false << list << 200 << false;
    QTest::newRow("initialize") << false << false << hello << 200 << false;
    QTest::newRow("notification") << false << false << note << 202 << false;
    QTest::newRow("long call") << false << false << longCall << 200 << true;
    QTest::newRow("greedy client's ping") << false << true << ping << 200 << false;
    QTest::newRow("greedy client's next call") << false << true << longCall << 503 << false;
    QTest::newRow("ping, every place held") << true << false << ping << 200 << false;
    QTest::newRow("tools/list, every place held") << true << false << list << 200 << false;
    QTest::newRow("long call, every place held") << true << false << longCall << 503 << false;
}

void TstMcpHttpServer::fairShare()
{
    QFETCH(bool, everyPlaceHeld);
    QFETCH(bool, ofTheGreedy);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, takesAPlace);
    startServer();
    const int share = McpRequestQueue::DefaultTotal / 2;

    std::vector<std::unique_ptr<RawHttpClient>> greedy;
    QByteArray greedySession;
    for (int s = 0; s < 8; ++s) {
        greedySession = openSessionOf("greedy");
        QVERIFY(!greedySession.isEmpty());
        for (int c = 0; c < McpRequestQueue::DefaultPerSession; ++c) {
            greedy.push_back(connectClient());
            greedy.back()->send(RawHttpClient::post("/mcp", m_port,
                call(100 + 10 * s + c, "hold", R"({"tag":"greedy"})"),
                {kAuth, "Mcp-Session-Id: " + greedySession}));
        }
    }
    // Half the places held, every other call refused with its Retry-After.
    QTRY_COMPARE(m_held.size(), share);
    int refused = 0;
    QTRY_VERIFY((refused = int(std::count_if(greedy.begin(), greedy.end(), [](const auto &client) {
        return !client->responses().isEmpty();
    }))) == int(greedy.size()) - share);
    for (const auto &client : greedy) {
        if (client->responses().isEmpty())
            continue;
        const RawHttpClient::Response response = client->takeResponse();
        QCOMPARE(response.status, 503);
        QCOMPARE(response.headers.value("retry-after"),
            QByteArray::number(McpRequestQueue::RetryAfterSeconds));
    }
    QCOMPARE(m_server->requestsInFlight(), share);

    // Session-less connections, each a client of its own, take every place left.
    std::vector<std::unique_ptr<RawHttpClient>> rest;
    if (everyPlaceHeld) {
        for (int c = share; c < McpRequestQueue::DefaultTotal; ++c) {
            rest.push_back(connectClient());
            rest.back()->send(RawHttpClient::post(
                "/mcp", m_port, call(300 + c, "hold", R"({"tag":"rest"})"), {kAuth}));
        }
        QTRY_COMPARE(m_held.size(), McpRequestQueue::DefaultTotal);
    }

    // The other client, in a session of its own (a handshake needs none).
    const bool handshake = body.contains("\"initialize\"");
    const QByteArray session
        = ofTheGreedy ? greedySession : (handshake ? QByteArray() : openSessionOf("other"));
    QList<QByteArray> fields{kAuth};
    if (!session.isEmpty())
        fields << "Mcp-Session-Id: " + session;
    auto other = connectClient();
    const int heldBefore = int(m_held.size());
    other->send(RawHttpClient::post("/mcp", m_port, body, fields));
    if (takesAPlace) {
        QTRY_COMPARE(int(m_held.size()), heldBefore + 1);
        QCOMPARE(m_held.last().tag, QStringLiteral("other"));
        QVERIFY(other->responses().isEmpty());
        release(int(m_held.size()) - 1);
    }
    QVERIFY(other->waitForResponses(1));
    const RawHttpClient::Response response = other->takeResponse();
    QCOMPARE(response.status, status);
    if (status == 200)
        QCOMPARE(parse(response.body).value("id"), QJsonValue(5));
    if (status == 503)
        QCOMPARE(parse(response.body).value("error").toObject().value("code").toInt(),
            McpRpcError::ServerBusy);
    if (handshake)
        QVERIFY(!response.headers.value("mcp-session-id").isEmpty());
    QCOMPARE(int(m_held.size()), heldBefore + (takesAPlace ? 1 : 0));
}

void TstMcpHttpServer::clientGoneWhileWaiting()
{
    startServer();
    auto busy = connectClient();
    auto gone = connectClient();
    m_duringSlow = [&] {
        m_duringSlow = nullptr;
        gone->send(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth}));
        QTRY_COMPARE(m_server->requestsWaiting(), 1);
        gone->socket().abort();
        busy->socket().abort(); // the answer being made has nowhere to go either
    };
    busy->send(RawHttpClient::post("/mcp", m_port, call(0, "slow", R"({"tag":"busy"})"), {kAuth}));
    QTRY_COMPARE(m_events, (QStringList{"busy start", "busy end"}));
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth})).status, 200);
}

void TstMcpHttpServer::stopFromInsideAWaitingTool()
{
    startServer();
    m_duringSlow = [this] { m_server->stop(); };
    auto client = connectClient();
    client->send(
        RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"stopped"})"), {kAuth}));
    QTRY_COMPARE(m_events, (QStringList{"stopped start", "stopped end"}));
    QTRY_VERIFY(client->wasClosed());
    QVERIFY(!m_server->isRunning());
    m_duringSlow = nullptr;
    QVERIFY(m_server->start());
    m_port = m_server->boundPort();
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth})).status, 200);
}

void TstMcpHttpServer::newTokenEndsOpenConnections()
{
    startServer();
    auto client = connectClient();
    client->send(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth}));
    QVERIFY(client->waitForResponses(1));
    QVERIFY(client->isConnected());
    m_server->setBearerToken(QStringLiteral("the-new-one"));
    QTRY_VERIFY(client->wasClosed());
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(2, "count"), {kAuth})).status, 401);
    QCOMPARE(exchange(RawHttpClient::post(
                          "/mcp", m_port, call(3, "count"), {"Authorization: Bearer the-new-one"}))
                 .status,
        200);
    QCOMPARE(m_counted, 2);
}

void TstMcpHttpServer::ipv6Loopback()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        QSKIP("no IPv6 loopback on this machine");
    probe.close();
    startServer();
    RawHttpClient client;
    QVERIFY(client.connectTo(QHostAddress(QHostAddress::LocalHostIPv6), m_port));
    QByteArray request = RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth});
    request.replace("Host: 127.0.0.1", "Host: [::1]");
    client.send(request);
    QVERIFY(client.waitForResponses(1));
    QCOMPARE(client.takeResponse().status, 200);
}

void TstMcpHttpServer::backgroundService()
{
    McpServerConfig config;
    config.bearerToken = kToken;
    McpServer server(config, McpToolRegistry());
    BackgroundService &service = server;
    QCOMPARE(service.state(), BackgroundService::State::Stopped);
    QCOMPARE(service.address(), QString());
    QTcpServer probe; // a free port, as the services page would give one
    QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 port = probe.serverPort();
    probe.close();
    service.requestStart(port);
    QCOMPARE(service.state(), BackgroundService::State::Listening);
    QCOMPARE(service.address(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
    QCOMPARE(service.clientCount(), 0);
    RawHttpClient client;
    QVERIFY(client.connectTo(QHostAddress(QHostAddress::LocalHost), port));
    QTRY_COMPARE(service.clientCount(), 1);
    service.requestStop();
    QCOMPARE(service.state(), BackgroundService::State::Stopped);
    QCOMPARE(service.clientCount(), 0);
    QTRY_VERIFY(client.wasClosed());
}

void TstMcpHttpServer::tenClientsFiftyCallsEach()
{
    startServer();
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int c = 0; c < 10; ++c)
        clients.push_back(connectClient());
    // Each client sends its fifty calls one after another on its kept-alive connection, all ten
    // at once.
    std::vector<int> sent(10, 0);
    const auto sendNext = [&](int c) {
        const int id = c * 1000 + sent[c]++;
        clients[c]->send(RawHttpClient::post(
            "/mcp", m_port, call(id, "echo", "{\"id\":" + QByteArray::number(id) + "}"), {kAuth}));
    };
    for (int c = 0; c < 10; ++c)
        sendNext(c);
    QDeadlineTimer deadline(morvatest::waitBound(60000));
    QSet<int> seen;
    while (!deadline.hasExpired() && seen.size() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int c = 0; c < 10; ++c) {
            while (!clients[c]->responses().isEmpty()) {
                const RawHttpClient::Response response = clients[c]->takeResponse();
                QCOMPARE(response.status, 200);
                const QJsonObject reply = parse(response.body);
                const int id = reply.value("id").toInt();
                QCOMPARE(id / 1000, c);
                QCOMPARE(reply.value("result")
                             .toObject()
                             .value("structuredContent")
                             .toObject()
                             .value("result")
                             .toObject()
                             .value("id")
                             .toInt(),
                    id);
                QVERIFY2(!seen.contains(id), qPrintable(QString::number(id)));
                seen.insert(id);
                if (sent[c] < 50)
                    sendNext(c);
            }
        }
    }
    QCOMPARE(seen.size(), 500);
}

void TstMcpHttpServer::configFromSettingsAndSecretStore()
{
    SettingsFolder folder;
    MemorySecretStore::Installed store;
    {
        QSettings ini(folder.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("mcp/enabled"), true);
        ini.setValue(QStringLiteral("mcp/httpPort"), 14000);
        ini.setValue(QStringLiteral("mcp/bearerToken"), QStringLiteral("from-the-old-ini"));
    }
    McpServerConfig config = McpServerConfig::fromSettings();
    QVERIFY(config.enabled);
    QCOMPARE(config.port, quint16(14000));
    QCOMPARE(config.bindHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(config.endpointPath, QStringLiteral("/mcp"));
    QCOMPARE(config.allowedOrigins, QStringList()); // no browser page by default
    QCOMPARE(config.bearerToken, QStringLiteral("from-the-old-ini"));
    QCOMPARE(
        store->secrets().value(McpAccess::tokenSecretName()), QStringLiteral("from-the-old-ini"));
    QVERIFY(!folder.read(QStringLiteral("morva.ini")).contains("bearerToken"));

    // None anywhere: one is made, stored, and the same one comes back.
    QVERIFY(store->remove(McpAccess::tokenSecretName()));
    const QString made = McpServerConfig::fromSettings().bearerToken;
    QVERIFY(made.size() >= 40);
    QCOMPARE(store->secrets().value(McpAccess::tokenSecretName()), made);
    QCOMPARE(McpServerConfig::fromSettings().bearerToken, made);
    const QString renewed = McpAccess::newToken();
    QVERIFY(renewed != made);
    QCOMPARE(McpServerConfig::fromSettings().bearerToken, renewed);
    QVERIFY(!folder.read(QStringLiteral("morva.ini")).contains(renewed.toUtf8()));

    // Browser origins the user allowed, as a list or as one text.
    {
        QSettings ini(folder.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("mcp/allowedOrigins"),
            QStringList{"http://localhost:6274", "https://tools.example"});
    }
    QCOMPARE(McpServerConfig::fromSettings().allowedOrigins,
        (QStringList{"http://localhost:6274", "https://tools.example"}));
    {
        QSettings ini(folder.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("mcp/allowedOrigins"),
            QStringLiteral("http://localhost:6274 https://tools.example"));
    }
    QCOMPARE(McpServerConfig::fromSettings().allowedOrigins,
        (QStringList{"http://localhost:6274", "https://tools.example"}));

    // A store that cannot answer: the server still gets a token, for this run only.
    store->setFailure(QStringLiteral("keyring locked"));
    const QString transient = McpServerConfig::fromSettings().bearerToken;
    QVERIFY(transient.size() >= 40);
    QVERIFY(transient != renewed);
}

QTEST_GUILESS_MAIN(TstMcpHttpServer)
#include "tst_mcphttpserver.moc"
