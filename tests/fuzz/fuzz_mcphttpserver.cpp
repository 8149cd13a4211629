// Raw request bytes, cut at form feeds into the pieces that arrive one after another, sent over a
// loopback socket to MCP servers running in this process with Qt's own HTTP parser behind them:
// one with the early gate and one with the route's check alone, both with a token no input can
// know, and one whose token ("token") inputs may carry, with a 4 KiB body bound. Without the token
// no answer may be a success (the health probe's "ok" aside), whatever shape the bytes have; and
// no tool ever gets arguments from a body over the bound.

#include "fuzzsupport.h"

#include "remote/mcpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace {

constexpr qint64 BodyBound = 4096;

struct Servers
{
    McpServer *gated = nullptr;
    McpServer *routeAlone = nullptr;
    McpServer *known = nullptr;
};

Servers g_servers;
qsizetype g_largestArguments = 0;

McpServer *startServer(const QString &token, bool earlyGate)
{
    McpToolRegistry registry;
    registry.registerTool(McpTool{QStringLiteral("probe"), QString(), QJsonObject(),
        McpToolSafety::Read, [](const QJsonObject &arguments) {
            g_largestArguments = qMax(
                g_largestArguments, QJsonDocument(arguments).toJson(QJsonDocument::Compact).size());
            return QJsonObject{{QStringLiteral("ok"), true}};
        }});
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = token;
    config.earlyGate = earlyGate;
    config.limits.headMs = 200;
    config.limits.bodyStallMs = 200;
    config.limits.idleMs = 200;
    config.limits.closeWaitMs = 200;
    config.limits.maxBodyBytes = BodyBound;
    auto *server = new McpServer(config, std::move(registry));
    fuzz::check(server->start());
    return server;
}

// The status lines of what came back (responses are not split by length: a status line is any
// "HTTP/1.1 nnn" at a line start), each with whether it is the health probe's answer.
struct Status
{
    int code;
    bool health;
};

QList<Status> statuses(const QByteArray &received)
{
    QList<Status> found;
    qsizetype at = 0;
    while ((at = received.indexOf("HTTP/1.1 ", at)) >= 0) {
        if (at == 0 || received.at(at - 1) == '\n') {
            const int code = received.mid(at + 9, 3).toInt();
            const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
            const QByteArray head = headEnd < 0 ? received.mid(at) : received.mid(at, headEnd - at);
            const bool health
                = head.contains("Content-Type: text/plain"); // only the probe answers text
            found.append(Status{code, health});
        }
        at += 9;
    }
    return found;
}

// Sends the pieces to the server one after another and collects what comes back until the server
// closes or is quiet for a while.
QByteArray exchange(McpServer *server, const QList<QByteArray> &pieces)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server->boundPort());
    if (!socket.waitForConnected(1000))
        return QByteArray();
    QByteArray received;
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 5 && socket.state() == QAbstractSocket::ConnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            received += socket.readAll();
        }
    }
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    while (total.elapsed() < 400 && quiet.elapsed() < 40
        && socket.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const QByteArray more = socket.readAll();
        if (!more.isEmpty())
            quiet.restart();
        received += more;
    }
    received += socket.readAll();
    socket.abort();
    // The server's side goes in its own time; let it before the next input.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return received;
}

QString unknowableToken()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36)
        + QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    g_servers.gated = startServer(unknowableToken(), true);
    g_servers.routeAlone = startServer(unknowableToken(), false);
    g_servers.known = startServer(QStringLiteral("token"), true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> pieces = fuzz::parts(fuzz::bytes(data, size), 4);
    for (McpServer *server : {g_servers.gated, g_servers.routeAlone}) {
        for (const Status &status : statuses(exchange(server, pieces)))
            fuzz::check(status.code < 200 || status.code >= 300 || status.health);
    }
    g_largestArguments = 0;
    exchange(g_servers.known, pieces);
    fuzz::check(g_largestArguments <= BodyBound);
    return 0;
}
