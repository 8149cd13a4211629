// The MCP server as the program runs it: made and started on the window's thread (the test's),
// then moved to a thread of its own. While the window's thread blocks and handles no event at
// all, a client on a thread of its own sends each request of the table over a real connection on
// 127.0.0.1: every one is answered, so no part of serving it (the gate, the handler, a tool called
// through the command bus, an answer coming back from a worker thread, the health probe) needs the
// window's thread. A tool's own handler runs on the server's thread. The server is shut down from
// the window's thread however the test ends.

#include "remote/mcpscriptingtools.h"
#include "remote/mcpserver.h"
#include "scripting/outsideactionlog.h"
#include "waitbound.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

const QByteArray kToken = "thread-test-token";

struct Answer
{
    int status = 0; // 0: none came
    QByteArray body;
};

// One request on a connection of its own, waited for with blocking calls on the calling thread.
Answer exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(morvatest::waitBound(30000)))
        return {};
    socket.write(request);
    QByteArray received;
    while (socket.waitForReadyRead(morvatest::waitBound(30000))) {
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        const QByteArray head = received.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qint64 length = at < 0
            ? 0
            : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (received.size() >= end + 4 + length)
            return Answer{received.mid(9, 3).toInt(), received.mid(end + 4, length)};
    }
    return {};
}

QByteArray post(quint16 port, const QByteArray &body)
{
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Type: application/json\r\n"
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Stops the server on its thread and waits for that thread, whatever way the test leaves.
struct ServerEnd
{
    McpServer *server = nullptr;
    ~ServerEnd()
    {
        if (server && !server->shutDown(morvatest::waitBound(10000)))
            qWarning("the server's thread did not end");
    }
};

} // namespace

class TstMcpServerThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servedWhileTheWindowThreadWaits_data();
    void servedWhileTheWindowThreadWaits();
};

void TstMcpServerThread::initTestCase()
{
    // The record of outside actions lives on the window's thread, as in the program.
    QVERIFY(OutsideActionLog::instance()->thread() == QThread::currentThread());
}

void TstMcpServerThread::servedWhileTheWindowThreadWaits_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body"); // empty: a GET
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answered"); // a text the answer holds

    QTest::newRow("handshake") << QByteArray("/mcp")
                               << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
                                             R"("params":{"protocolVersion":"2025-06-18"}})")
                               << 200 << QByteArray("\"protocolVersion\"");
    QTest::newRow("ping") << QByteArray("/mcp")
                          << QByteArray(R"({"jsonrpc":"2.0","id":2,"method":"ping"})") << 200
                          << QByteArray("\"result\":{}");
    QTest::newRow("tools/list") << QByteArray("/mcp")
                                << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})")
                                << 200 << QByteArray("morva_get_loaded_dll");
    QTest::newRow("a tool through the command bus")
        << QByteArray("/mcp")
        << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":"tools/call",)"
                      R"("params":{"name":"morva_get_loaded_dll","arguments":{}}})")
        << 200 << QByteArray("\"structuredContent\"");
    QTest::newRow("a tool answering from a worker thread")
        << QByteArray("/mcp")
        << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call",)"
                      R"("params":{"name":"elsewhere","arguments":{}}})")
        << 200 << QByteArray("\"worked\":true");
    QTest::newRow("notification") << QByteArray(
        "/mcp") << QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})")
                                  << 202 << QByteArray();
    QTest::newRow("health") << QByteArray("/health") << QByteArray() << 200 << QByteArray("ok");
}

void TstMcpServerThread::servedWhileTheWindowThreadWaits()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answered);

    McpToolRegistry registry;
    registerScriptingTools(registry);
    // Its handler notes the thread it was called on; its work runs on a thread of its own, which
    // answers.
    auto calledOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    McpTool elsewhere{
        QStringLiteral("elsewhere"), QString(), QJsonObject(), McpToolSafety::Read, nullptr};
    elsewhere.returnsAtOnce = true;
    elsewhere.handler = [calledOn](const QJsonObject &, const McpToolCall &, McpTool::Reply reply) {
        calledOn->store(QThread::currentThread());
        std::thread([reply] {
            reply(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("worked"), true}});
        }).detach();
    };
    registry.registerTool(elsewhere);

    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = QString::fromLatin1(kToken);
    ServerEnd end{new McpServer(config, std::move(registry))};
    QVERIFY(end.server->start());
    end.server->moveToWorkerThread();
    QThread *serverThread = end.server->thread();
    QVERIFY(serverThread != QThread::currentThread());
    const quint16 port = end.server->boundPort();

    const QByteArray request = body.isEmpty()
        ? "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n"
        : post(port, body);
    std::future<Answer> answer
        = std::async(std::launch::async, [port, request] { return exchange(port, request); });
    // The window's thread waits here and handles nothing until the answer came.
    QVERIFY(answer.wait_for(std::chrono::milliseconds(morvatest::waitBound(60000)))
        == std::future_status::ready);
    const Answer got = answer.get();
    QCOMPARE(got.status, status);
    QVERIFY2(got.body.contains(answered), got.body.left(400).constData());
    if (QByteArray(QTest::currentDataTag()).contains("worker"))
        QCOMPARE(calledOn->load(), serverThread);
}

QTEST_GUILESS_MAIN(TstMcpServerThread)
#include "tst_mcpserverthread.moc"
