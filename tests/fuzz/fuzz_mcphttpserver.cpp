// Raw request bytes, cut at form feeds into the pieces that arrive one after another, sent over a
// loopback socket to MCP servers running in this process with Qt's own HTTP parser behind them:
// one with the early gate and one with the route's check alone, both with a token no input can
// know, and one whose token ("token") inputs may carry, with a 4 KiB body bound. Without the token
// no answer may be a success (the health probe's "ok" aside), whatever shape the bytes have; and
// no tool ever gets arguments from a body over the bound.

#include "fuzzsupport.h"

#include "remote/mcpserver.h"

#include <QAbstractEventDispatcher>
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
        McpToolSafety::Read, McpTool::answeringNow([](const QJsonObject &arguments) {
            g_largestArguments = qMax(
                g_largestArguments, QJsonDocument(arguments).toJson(QJsonDocument::Compact).size());
            return QJsonObject{{QStringLiteral("ok"), true}};
        })});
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

// Runs what is ready on this thread until nothing is. The servers live in this process and the
// loopback hands written bytes to the other end at once, so when this returns each server has
// read what was sent and written its answer, and the client holds it. Only what a server would do
// at one of its time-outs is left undone.
void settle()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (int pass = 0; pass < 100000 && dispatcher->processEvents(QEventLoop::AllEvents); ++pass) {
    }
}

// Sends the pieces to the server one after another, each once the server has dealt with the one
// before, and collects what comes back.
QByteArray exchange(McpServer *server, const QList<QByteArray> &pieces)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server->boundPort());
    // literal wait: a fuzz target runs unstretched; libFuzzer's per-input time-out ends a hang
    if (!socket.waitForConnected(1000))
        return QByteArray();
    QByteArray received;
    for (const QByteArray &piece : pieces) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(piece);
        socket.flush();
        settle();
        received += socket.readAll();
    }
    received += socket.readAll();
    socket.abort();
    // The server's side goes before the next input.
    settle();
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
