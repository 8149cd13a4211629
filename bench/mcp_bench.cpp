// The cost of the MCP server against the HTTP server it is built on: one client on a kept-alive
// connection sends a tools/call of morva_api_state again and again (each after the answer to the
// last), then the same request body to a bare Qt HttpServer route that answers it back, on the
// same thread and loopback. Prints the mean round trip of each, their ratio "mcp/echo ratio"
// (target <= 1.5), and the time of the request handler alone for the same call. Client and servers
// share one thread, so that thread's processor time per round trip ("cpu") is the work of both
// sides without the waits a busy machine adds; its ratio is printed beside the wall-clock one.
// Then "ping during a long call": one client's call of a tool that answers only from a timer a
// minute later (it never holds the thread) is under way while another client pings again and
// again; the median, 95th percentile and longest ping round trip (target median <= 10 ms), and
// the long call ended by the client's notifications/cancelled (answered 202 without a body).
//
// usage: mcp_bench [requests per run, default 2000]

#include "execution/ediabaslibraryloader.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcpscriptingtools.h"
#include "remote/mcpserver.h"
#include "remote/mcptoolregistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QByteArray kToken = "bench-token";

// The processor time of the calling thread, in nanoseconds.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Trips
{
    double micros = -1; // wall clock per round trip; -1 when an answer was not 200
    double cpuMicros = -1; // this thread's processor time per round trip
};

// Sends the request, waits for its whole answer (by Content-Length), count times on one
// connection; the mean round trip in microseconds. each, when given, gets every round trip.
Trips roundTrips(
    quint16 port, const QByteArray &request, int count, std::vector<double> *each = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    loop.exec();
    QByteArray buffer;
    int done = 0;
    bool failed = false;
    QElapsedTimer timer;
    QElapsedTimer trip;
    QObject::connect(&socket, &QIODevice::readyRead, &loop, [&] {
        buffer += socket.readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const qsizetype lengthAt = buffer.toLower().indexOf("content-length:");
            const qsizetype lineEnd = buffer.indexOf("\r\n", lengthAt);
            const qint64 length = lengthAt < 0
                ? 0
                : buffer.mid(lengthAt + 15, lineEnd - lengthAt - 15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            failed |= !buffer.startsWith("HTTP/1.1 200");
            buffer.remove(0, end + 4 + length);
            if (each)
                each->push_back(double(trip.nsecsElapsed()) / 1000.0);
            trip.start();
            if (++done == count) {
                loop.quit();
                return;
            }
            socket.write(request);
        }
    });
    timer.start();
    trip.start();
    const qint64 cpuStart = threadCpuNs();
    socket.write(request);
    loop.exec();
    const double micros = double(timer.nsecsElapsed()) / 1000.0 / count;
    const double cpuMicros = double(threadCpuNs() - cpuStart) / 1000.0 / count;
    return failed ? Trips() : Trips{micros, cpuMicros};
}

// Runs the event loop until done() holds; false, said on stderr, when a minute passed first: a
// wait that never ends would leave the bench hanging without a figure or a word.
bool waitFor(const char *what, const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000) {
            std::fprintf(stderr, "mcp_bench: no figure: %s within a minute\n", what);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

QByteArray post(
    const QByteArray &path, quint16 port, const QByteArray &body, const QByteArray &session = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer " + kToken
        + (session.isEmpty() ? QByteArray() : "\r\nMcp-Session-Id: " + session)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

// A call of a tool that answers from a timer of "ms" milliseconds, or at once when it is
// cancelled: work under way that never holds the server's thread.
struct Hold
{
    McpTool::Reply reply;
    QTimer timer;
};

McpTool holdTool(std::vector<std::shared_ptr<Hold>> *holds)
{
    McpTool tool{QStringLiteral("bench_hold"), QStringLiteral("Answers after ms milliseconds"),
        QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}, McpToolSafety::Read,
        nullptr};
    tool.handler = [holds](const QJsonObject &arguments, const McpToolCall &call,
                       McpTool::Reply reply) {
        auto hold = std::make_shared<Hold>();
        hold->reply = std::move(reply);
        const auto answer = [weak = std::weak_ptr<Hold>(hold)] {
            if (const std::shared_ptr<Hold> held = weak.lock(); held && held->reply)
                std::exchange(held->reply, {})(QJsonObject{{QStringLiteral("ok"), true}});
        };
        QObject::connect(&hold->timer, &QTimer::timeout, answer);
        call.cancellation->onCancelled([answer] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), answer, Qt::QueuedConnection);
        });
        hold->timer.setSingleShot(true);
        hold->timer.start(arguments.value(QStringLiteral("ms")).toInt(60000));
        holds->push_back(std::move(hold));
    };
    return tool;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(share * double(values.size()))));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    // The EDIABAS stand-in bound as the program binds it at start (build/bin/ediabaslib).
    const EdiabasLibraryLoader::Result loaded = EdiabasLibraryLoader::loadAtStartup(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    if (!loaded.loaded)
        std::fprintf(stderr, "EDIABAS library not loaded: %s\n", qPrintable(loaded.errorText));

    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = QString::fromLatin1(kToken);
    McpToolRegistry registry;
    registerScriptingTools(registry);
    std::vector<std::shared_ptr<Hold>> holds;
    registry.registerTool(holdTool(&holds));
    McpServer server(config, std::move(registry));
    if (!server.start()) {
        std::fprintf(stderr, "the MCP server did not start\n");
        return 1;
    }
    QByteArray tool = "morva_api_state";
    if (!server.registry().find(QString::fromLatin1(tool))) {
        // Until the EDIABAS tools are part of the build: another read-only tool of the server.
        tool = "morva_get_loaded_dll";
    }
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")"
        + tool + R"(","arguments":{}}})";

    QHttpServer echo;
    echo.route(QStringLiteral("/echo"), QHttpServerRequest::Method::Post,
        [](const QHttpServerRequest &request) {
            return QHttpServerResponse(QByteArrayLiteral("application/json"), request.body());
        });
    QTcpServer echoListener;
    if (!echoListener.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        std::fprintf(stderr, "the echo server did not start\n");
        return 1;
    }
    echo.bind(&echoListener);

    // The transport alone: a ping, which calls no tool, against the same echo.
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const Trips mcpPing
        = roundTrips(server.boundPort(), post("/mcp", server.boundPort(), ping), count);
    const Trips echoPing = roundTrips(
        echoListener.serverPort(), post("/echo", echoListener.serverPort(), ping), count);

    const QByteArray mcpRequest = post("/mcp", server.boundPort(), body);
    const QByteArray echoRequest = post("/echo", echoListener.serverPort(), body);
    roundTrips(server.boundPort(), mcpRequest, count / 10); // warm-up
    roundTrips(echoListener.serverPort(), echoRequest, count / 10);
    const Trips mcp = roundTrips(server.boundPort(), mcpRequest, count);
    const Trips bare = roundTrips(echoListener.serverPort(), echoRequest, count);
    if (mcp.micros < 0 || bare.micros < 0 || mcpPing.micros < 0 || echoPing.micros < 0) {
        std::fprintf(stderr, "a request was not answered with 200\n");
        return 1;
    }

    const QJsonObject parsed = QJsonDocument::fromJson(body).object();
    int handled = 0;
    // A call the server could not make (a JSON-RPC error: no such tool, say) has no figure. A tool
    // that ran and answered isError (the EDIABAS state read while the interface is not set up) is
    // timed as it answered, and said so beside the figures.
    QJsonObject failure;
    QJsonObject toolError;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        server.handler().handleLater(
            parsed, [&handled, &failure, &toolError](const QJsonObject &reply) {
                ++handled;
                const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
                if (result.isEmpty() && failure.isEmpty())
                    failure = reply;
                else if (result.value(QStringLiteral("isError")).toBool() && toolError.isEmpty())
                    toolError = result;
            });
    if (!waitFor("the handler did not answer every call", [&] { return handled >= count; }))
        return 1;
    const double handler = double(timer.nsecsElapsed()) / 1000.0 / count;
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s was not called: %s\n", tool.constData(),
            QJsonDocument(failure).toJson(QJsonDocument::Compact).constData());
        return 1;
    }

    std::printf("tool: %s, %d requests on one kept-alive connection\n", tool.constData(), count);
    if (!toolError.isEmpty())
        std::printf("note: the tool answered isError, and that answer is what is timed: %s\n",
            QJsonDocument(toolError.value(QStringLiteral("structuredContent")).toObject())
                .toJson(QJsonDocument::Compact)
                .constData());
    std::printf("mcp round trip:   %8.1f us (cpu %.1f us)\n", mcp.micros, mcp.cpuMicros);
    std::printf("echo round trip:  %8.1f us (cpu %.1f us)\n", bare.micros, bare.cpuMicros);
    std::printf("mcp/echo ratio:   %8.2f   (target <= 1.5; cpu %.2f)\n", mcp.micros / bare.micros,
        mcp.cpuMicros / bare.cpuMicros);
    std::printf("handler alone:    %8.1f us\n", handler);
    std::printf("ping (no tool):   %8.1f us against %.1f us echo, ratio %.2f (cpu %.2f)\n",
        mcpPing.micros, echoPing.micros, mcpPing.micros / echoPing.micros,
        mcpPing.cpuMicros / echoPing.cpuMicros);
    std::fflush(stdout);

    // A call is cancelled by a notification of its own session: a session is opened for it.
    QByteArray session;
    {
        QTcpSocket opening;
        QByteArray answer;
        QObject::connect(&opening, &QIODevice::readyRead, [&] { answer += opening.readAll(); });
        opening.connectToHost(QHostAddress(QHostAddress::LocalHost), server.boundPort());
        opening.write(post("/mcp", server.boundPort(),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"));
        if (!waitFor("the session was not opened", [&] { return answer.contains("\r\n\r\n"); }))
            return 1;
        const qsizetype at = answer.toLower().indexOf("mcp-session-id:");
        if (at < 0) {
            std::fprintf(stderr, "mcp_bench: no figure: initialize opened no session\n");
            return 1;
        }
        session = answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15).trimmed();
    }

    // Ping during a long call: the call is under way before the first ping goes.
    QTcpSocket longCall;
    longCall.connectToHost(QHostAddress(QHostAddress::LocalHost), server.boundPort());
    QByteArray longAnswer;
    QObject::connect(&longCall, &QIODevice::readyRead, [&] { longAnswer += longCall.readAll(); });
    longCall.write(post("/mcp", server.boundPort(),
        R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"bench_hold","arguments":{"ms":600000}}})",
        session));
    if (!waitFor("the long call did not start", [&] { return !holds.empty(); }))
        return 1;
    std::vector<double> pings;
    const Trips during
        = roundTrips(server.boundPort(), post("/mcp", server.boundPort(), ping), count, &pings);
    const bool stillUnderway = longAnswer.isEmpty() && server.requestsInFlight() == 1;
    if (during.micros < 0 || !stillUnderway) {
        std::fprintf(stderr, "ping during a long call: a ping failed or the call ended early\n");
        return 1;
    }
    std::printf("ping during a long call: median %.1f us, p95 %.1f us, max %.1f us over %d "
                "pings (target median <= 10 ms)\n",
        percentile(pings, 0.5), percentile(pings, 0.95), percentile(pings, 1.0), int(pings.size()));
    std::fflush(stdout);

    // The cancellation is answered 202, which roundTrips counts as not 200.
    const Trips cancel = roundTrips(server.boundPort(),
        post("/mcp", server.boundPort(),
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"long","reason":"done"}})",
            session),
        1);
    if (cancel.micros >= 0) {
        std::fprintf(stderr, "the cancellation was answered 200, not 202\n");
        return 1;
    }
    // No JSON-RPC answer goes for a cancelled call: its request is answered 202 without a body.
    if (!waitFor("the cancelled long call's request was not closed",
            [&] { return longAnswer.contains("\r\n\r\n"); }))
        return 1;
    if (!longAnswer.startsWith("HTTP/1.1 202")) {
        std::fprintf(stderr, "mcp_bench: the cancelled call was answered: %s\n",
            longAnswer.left(longAnswer.indexOf("\r\n")).constData());
        return 1;
    }
    std::printf(
        "long call cancelled: %s\n", longAnswer.left(longAnswer.indexOf("\r\n")).constData());
    return 0;
}
