// The MCP server over real sockets on 127.0.0.1 with an ephemeral port: start and stop, the
// listen failures, health, every refusal of the gate (token, Host, Origin, Content-Type, method,
// path, body and head bounds) with the body of a refused request never reaching a tool, the JSON-RPC
// answers with their statuses, a kept-alive connection, a 100 MB body refused while the process
// stays small, requests answered one at a time in order while a tool waits in its own event loop,
// the bounded queue, clients that go away, a stop from inside a waiting tool, a new token, and the
// configuration from the settings and the secret store.

#include "remote/mcpaccess.h"
#include "remote/mcphttptransport.h"
#include "remote/mcpserver.h"

#include "memorysecretstore.h"
#include "processusage.h"
#include "rawhttpclient.h"
#include "settingsfolder.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kToken = QStringLiteral("s3cret-token_0123456789");
const QByteArray kAuth = "Authorization: Bearer " + kToken.toUtf8();

QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray call(int id, const char *tool, const QByteArray &arguments = "{}")
{
    return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\""
        + tool + "\",\"arguments\":" + arguments + "}}";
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
    void refusals_data();
    void refusals();
    void answers_data();
    void answers();
    void keptAliveConnection();
    void bodyOver100MegabytesRefused();
    void oneRequestAtATimeInOrder();
    void queueIsBounded();
    void clientGoneWhileWaiting();
    void stopFromInsideAWaitingTool();
    void newTokenEndsOpenConnections();
    void ipv6Loopback();
    void backgroundService();
    void tenClientsFiftyCallsEach();
    void configFromSettingsAndSecretStore();

private:
    // A server on 127.0.0.1 with an ephemeral port and the test's tools; started.
    void startServer(const QString &token = kToken);
    std::unique_ptr<RawHttpClient> connectClient();
    // One request on a new connection; its response.
    RawHttpClient::Response exchange(const QByteArray &request);

    std::unique_ptr<McpServer> m_server;
    quint16 m_port = 0;
    int m_counted = 0;
    int m_slowMs = 300;
    QStringList m_events;
    std::function<void()> m_duringSlow;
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
    m_server.reset();
}

void TstMcpHttpServer::startServer(const QString &token)
{
    McpToolRegistry registry;
    registry.registerTool(McpTool{QStringLiteral("echo"), QString(), QJsonObject(), McpToolSafety::Read,
                                  [](const QJsonObject &args) {
                                      return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), args}};
                                  }});
    registry.registerTool(McpTool{QStringLiteral("count"), QString(), QJsonObject(), McpToolSafety::Read,
                                  [this](const QJsonObject &) {
                                      ++m_counted;
                                      return QJsonObject{{QStringLiteral("ok"), true}};
                                  }});
    // Waits in its own event loop, as a job run does between its polls.
    registry.registerTool(McpTool{QStringLiteral("slow"), QString(), QJsonObject(), McpToolSafety::Read,
                                  [this](const QJsonObject &args) {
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
                                  }});
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = token;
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
                         QRegularExpression(QStringLiteral("^\\[McpHttpTransport\\] TCP listen failed on 127\\.0\\.0\\.1:%1 - ")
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
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[McpHttpTransport\\] refusing to listen on 0\\.0\\.0\\.0 without a bearer token")));
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    QVERIFY(!open.start());

    config.bindHost = QStringLiteral("not-an-address");
    McpServer named(config, McpToolRegistry());
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] bind host is not a numeric address: not-an-address");
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    QVERIFY(!named.start());

    // With a token it listens there, and any Host may ask, but only with the token.
    config.bindHost = QStringLiteral("0.0.0.0");
    config.bearerToken = kToken;
    McpServer guarded(config, McpToolRegistry());
    QVERIFY(guarded.start());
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
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("POST"), QByteArray("HEAD"), QByteArray("DELETE")}) {
        const RawHttpClient::Response response = exchange(RawHttpClient::request(method, "/health", m_port));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.headers.value("content-type"), QByteArray("text/plain"));
        if (method != "HEAD")
            QCOMPARE(response.body, QByteArray("ok"));
    }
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
        << post(host + json + "Authorization: bearer " + kToken.toUtf8() + "\r\n") << 401 << QByteArray("unauthorized");
    QTest::newRow("two blanks") << post(host + json + "Authorization: Bearer  " + kToken.toUtf8() + "\r\n") << 401
                                << QByteArray("unauthorized");
    QTest::newRow("wrong token") << post(host + json + "Authorization: Bearer " + QByteArray(kToken.size(), 'x') + "\r\n")
                                 << 401 << QByteArray("unauthorized");
    QTest::newRow("token cut short") << post(host + json + "Authorization: Bearer " + kToken.toUtf8().chopped(1) + "\r\n")
                                     << 401 << QByteArray("unauthorized");
    QTest::newRow("two Authorization fields") << post(host + json + auth + auth) << 401 << QByteArray("unauthorized");
    QTest::newRow("no Content-Type") << post(host + auth) << 415 << QByteArray("Content-Type must be application/json");
    QTest::newRow("text/plain") << post(host + auth + "Content-Type: text/plain\r\n") << 415
                                << QByteArray("Content-Type must be application/json");
    QTest::newRow("form") << post(host + auth + "Content-Type: application/x-www-form-urlencoded\r\n") << 415
                          << QByteArray("Content-Type must be application/json");
    QTest::newRow("cross-site text/plain POST") << post(host + "Origin: https://evil.example\r\nContent-Type: text/plain\r\n")
                                                << 403 << QByteArray("forbidden origin");
    QTest::newRow("foreign Origin with token and JSON") << post(host + json + auth + "Origin: http://evil.example\r\n") << 403
                                                        << QByteArray("forbidden origin");
    QTest::newRow("Origin of a loopback look-alike")
        << post(host + json + auth + "Origin: http://127.0.0.1.evil.example\r\n") << 403 << QByteArray("forbidden origin");
    QTest::newRow("Origin null") << post(host + json + auth + "Origin: null\r\n") << 403 << QByteArray("forbidden origin");
    QTest::newRow("DNS rebinding Host") << post("Host: evil.example:%PORT%\r\n" + json + auth) << 403
                                        << QByteArray("forbidden host");
    QTest::newRow("no Host") << post(json + auth) << 403 << QByteArray("forbidden host");
    QTest::newRow("two Hosts") << post(host + host + json + auth) << 403 << QByteArray("forbidden host");
    QTest::newRow("GET") << QByteArray("GET /mcp HTTP/1.1\r\n" + host + auth + "Accept: text/event-stream\r\n\r\n") << 405
                         << QByteArray("method not allowed");
    QTest::newRow("DELETE") << QByteArray("DELETE /mcp HTTP/1.1\r\n" + host + auth + "\r\n") << 405
                            << QByteArray("method not allowed");
    QTest::newRow("OPTIONS (no CORS)") << QByteArray("OPTIONS /mcp HTTP/1.1\r\n" + host + "Origin: http://localhost:3000\r\n\r\n")
                                       << 405 << QByteArray("method not allowed");
    QTest::newRow("another path") << QByteArray("POST /mcp/x HTTP/1.1\r\n" + host + json + auth + length + "\r\n" + body) << 404
                                  << QByteArray("not found");
    QTest::newRow("body over 1 MiB") << QByteArray("POST /mcp HTTP/1.1\r\n" + host + json + auth + "Content-Length: 1048577\r\n\r\n")
                                     << 413 << QByteArray("request body larger than the server takes");
    QTest::newRow("chunked body") << QByteArray("POST /mcp HTTP/1.1\r\n" + host + json + auth + "Transfer-Encoding: chunked\r\n\r\n"
                                                + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n")
                                  << 411 << QByteArray("a request body needs a Content-Length");
    QTest::newRow("two different lengths") << post(host + json + auth + "Content-Length: 3\r\n") << 400
                                           << QByteArray("malformed Content-Length");
    QTest::newRow("negative length") << QByteArray("POST /mcp HTTP/1.1\r\n" + host + json + auth + "Content-Length: -5\r\n\r\n")
                                     << 400 << QByteArray("malformed Content-Length");
    QTest::newRow("head over 16 KiB") << post(host + json + auth + "X-Filler: " + QByteArray(17 * 1024, 'f') + "\r\n") << 431
                                      << QByteArray("request head too large");
    QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n") << 400 << QByteArray("malformed request head");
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
    QTest::newRow("empty batch") << QByteArray("[]") << 202 << QByteArray();
    QTest::newRow("initialized notification") << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") << 202
                                              << QByteArray();
    QTest::newRow("batch of a ping and a notification")
        << QByteArray(R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"}])")
        << 200 << QByteArray(R"([{"id":"a","jsonrpc":"2.0","result":{}}])");
    QTest::newRow("batch of notifications") << QByteArray(R"([{"jsonrpc":"2.0","method":"x"},{"jsonrpc":"2.0","method":"y"}])")
                                            << 202 << QByteArray();
    QTest::newRow("batch of tool calls")
        << QByteArray("[" + call(1, "echo", R"({"n":1})") + "," + call(2, "nothing") + "]") << 200
        << QByteArray(R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"result\":{\"n\":1}}","type":"text"}],"isError":false,"structuredContent":{"ok":true,"result":{"n":1}}}},{"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: nothing","type":"text"}],"isError":true}}])");
    QTest::newRow("unknown method") << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"resources/read"})") << 200
                                    << QByteArray(R"({"error":{"code":-32601,"message":"Method not found: resources/read"},"id":7,"jsonrpc":"2.0"})");
    QTest::newRow("not JSON") << QByteArray("{\"jsonrpc\":") << 400
                              << QByteArray(R"({"error":{"code":-32700,"message":"Parse error: ...)");
    QTest::newRow("empty body") << QByteArray() << 400 << QByteArray(R"({"error":{"code":-32700,"message":"Parse error: ...)");
}

void TstMcpHttpServer::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, json);
    startServer();
    const RawHttpClient::Response response = exchange(RawHttpClient::post("/mcp", m_port, body, {kAuth}));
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

void TstMcpHttpServer::keptAliveConnection()
{
    startServer();
    auto client = connectClient();
    // The headers a streamable-HTTP client sends after the handshake are taken as they come.
    const QList<QByteArray> headers{kAuth, "Accept: application/json, text/event-stream", "MCP-Protocol-Version: 2025-06-18",
                                    "Origin: http://localhost:6274"};
    client->send(RawHttpClient::post("/mcp", m_port, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})", headers));
    client->send(RawHttpClient::post("/mcp", m_port, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", headers));
    QVERIFY(client->waitForResponses(2));
    // A body the client makes wait for "100 Continue".
    const QByteArray body = call(3, "echo", R"({"k":"v"})");
    client->send("POST /mcp HTTP/1.1\r\nHost: localhost:" + QByteArray::number(m_port) + "\r\n" + kAuth
                 + "\r\nContent-Type: application/json; charset=utf-8\r\nExpect: 100-continue\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n");
    QTRY_COMPARE(client->interimCount(), 1);
    client->send(body);
    QVERIFY(client->waitForResponses(3));
    const QList<RawHttpClient::Response> responses = client->responses();
    QCOMPARE(responses.at(0).status, 200);
    QCOMPARE(parse(responses.at(0).body).value("result").toObject().value("protocolVersion").toString(), QStringLiteral("2025-06-18"));
    QCOMPARE(responses.at(1).status, 202);
    QCOMPARE(responses.at(2).status, 200);
    QCOMPARE(parse(responses.at(2).body).value("result").toObject().value("structuredContent").toObject().value("result").toObject(),
             (QJsonObject{{"k", "v"}}));
    QVERIFY(client->isConnected());
    QCOMPARE(m_server->clientCount(), 1);
}

void TstMcpHttpServer::bodyOver100MegabytesRefused()
{
    startServer();
    const qint64 before = processusage::residentBytes();
    auto client = connectClient();
    const qint64 total = 100LL * 1024 * 1024;
    client->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n" + kAuth
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
    client->streamFiller(total);
    QVERIFY(client->waitForResponses(1));
    QCOMPARE(client->takeResponse().status, 413);
    // The client keeps sending for as long as the server reads; then the server closes.
    QTRY_VERIFY_WITH_TIMEOUT(client->wasClosed() || client->streamed() >= total, 30000);
    const qint64 grown = processusage::residentBytes() - before;
    qInfo("streamed %lld bytes; resident memory grew by %lld KiB", client->streamed(), grown / 1024);
    if (!processusage::sanitizedBuild)
        QVERIFY2(grown < 20 * 1024 * 1024, qPrintable(QString::number(grown)));
    QCOMPARE(m_counted, 0);
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth})).status, 200);
}

void TstMcpHttpServer::oneRequestAtATimeInOrder()
{
    startServer();
    m_slowMs = 600;
    auto first = connectClient();
    auto second = connectClient();
    // The second arrives while the first waits in its event loop: it must wait its turn, not run
    // inside the first's wait.
    m_duringSlow = [&] {
        m_duringSlow = nullptr;
        second->send(RawHttpClient::post("/mcp", m_port, call(2, "slow", R"({"tag":"second"})"), {kAuth}));
    };
    first->send(RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"first"})"), {kAuth}));
    QVERIFY(second->waitForResponses(1));
    QVERIFY(first->waitForResponses(1, 0));
    QCOMPARE(m_events, (QStringList{"first start", "first end", "second start", "second end"}));
    QCOMPARE(parse(first->takeResponse().body).value("id").toInt(), 1);
    QCOMPARE(parse(second->takeResponse().body).value("id").toInt(), 2);
}

void TstMcpHttpServer::queueIsBounded()
{
    startServer();
    m_slowMs = 1800;
    auto busy = connectClient();
    std::vector<std::unique_ptr<RawHttpClient>> waiting;
    int refusedWhileBusy = 0;
    m_duringSlow = [&] {
        m_duringSlow = nullptr;
        for (int i = 1; i <= 17; ++i) {
            waiting.push_back(connectClient());
            waiting.back()->send(RawHttpClient::post("/mcp", m_port, call(i, "count"), {kAuth}));
            QTest::qWait(20); // received in this order
        }
        // The seventeenth finds sixteen waiting, and hears so at once.
        waiting.back()->waitForResponses(1, 10000);
        refusedWhileBusy = waiting.back()->responses().size();
    };
    busy->send(RawHttpClient::post("/mcp", m_port, call(0, "slow", R"({"tag":"busy"})"), {kAuth}));
    QVERIFY(busy->waitForResponses(1));
    QCOMPARE(m_events, (QStringList{"busy start", "busy end"}));
    QCOMPARE(refusedWhileBusy, 1);
    QCOMPARE(waiting.back()->takeResponse().status, 503);
    for (int i = 0; i < 16; ++i) {
        QVERIFY(waiting.at(i)->waitForResponses(1));
        const RawHttpClient::Response response = waiting.at(i)->takeResponse();
        QCOMPARE(response.status, 200);
        QCOMPARE(parse(response.body).value("id").toInt(), i + 1);
    }
    QCOMPARE(m_counted, 16);
}

void TstMcpHttpServer::clientGoneWhileWaiting()
{
    startServer();
    auto busy = connectClient();
    auto gone = connectClient();
    m_duringSlow = [&] {
        m_duringSlow = nullptr;
        gone->send(RawHttpClient::post("/mcp", m_port, call(1, "count"), {kAuth}));
        QTest::qWait(30);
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
    client->send(RawHttpClient::post("/mcp", m_port, call(1, "slow", R"({"tag":"stopped"})"), {kAuth}));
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
    QCOMPARE(exchange(RawHttpClient::post("/mcp", m_port, call(3, "count"), {"Authorization: Bearer the-new-one"})).status, 200);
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
        clients[c]->send(RawHttpClient::post("/mcp", m_port, call(id, "echo", "{\"id\":" + QByteArray::number(id) + "}"), {kAuth}));
    };
    for (int c = 0; c < 10; ++c)
        sendNext(c);
    QDeadlineTimer deadline(60000);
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
                QCOMPARE(reply.value("result").toObject().value("structuredContent").toObject().value("result").toObject().value("id").toInt(), id);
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
    QCOMPARE(config.bearerToken, QStringLiteral("from-the-old-ini"));
    QCOMPARE(store->secrets().value(McpAccess::tokenSecretName()), QStringLiteral("from-the-old-ini"));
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

    // A store that cannot answer: the server still gets a token, for this run only.
    store->setFailure(QStringLiteral("keyring locked"));
    const QString transient = McpServerConfig::fromSettings().bearerToken;
    QVERIFY(transient.size() >= 40);
    QVERIFY(transient != renewed);
}

QTEST_GUILESS_MAIN(TstMcpHttpServer)
#include "tst_mcphttpserver.moc"
