// The cost of the MCP server against the HTTP server it is built on: one client on a kept-alive
// connection sends a tools/call of morva_api_state again and again (each after the answer to the
// last), then the same request body to a bare Qt HttpServer route that answers it back, on the
// same thread and loopback. Prints the mean round trip of each, their ratio "mcp/echo ratio"
// (target <= 1.5), and the time of the request handler alone for the same call. Client and servers
// share one thread, so that thread's processor time per round trip ("cpu") is the work of both
// sides without the waits a busy machine adds; its ratio is printed beside the wall-clock one.
//
// usage: mcp_bench [requests per run, default 2000]

#include "execution/ediabaslibraryloader.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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
// connection; the mean round trip in microseconds.
Trips roundTrips(quint16 port, const QByteArray &request, int count)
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
            if (++done == count) {
                loop.quit();
                return;
            }
            socket.write(request);
        }
    });
    timer.start();
    const qint64 cpuStart = threadCpuNs();
    socket.write(request);
    loop.exec();
    const double micros = double(timer.nsecsElapsed()) / 1000.0 / count;
    const double cpuMicros = double(threadCpuNs() - cpuStart) / 1000.0 / count;
    return failed ? Trips() : Trips{micros, cpuMicros};
}

QByteArray post(const QByteArray &path, quint16 port, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nAuthorization: Bearer " + kToken
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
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
    McpServer server(config);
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
    if (mcp.micros < 0 || bare.micros < 0) {
        std::fprintf(stderr, "a request was not answered with 200\n");
        return 1;
    }

    const QJsonObject parsed = QJsonDocument::fromJson(body).object();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        server.handler().handle(parsed);
    const double handler = double(timer.nsecsElapsed()) / 1000.0 / count;

    std::printf("tool: %s, %d requests on one kept-alive connection\n", tool.constData(), count);
    std::printf("mcp round trip:   %8.1f us (cpu %.1f us)\n", mcp.micros, mcp.cpuMicros);
    std::printf("echo round trip:  %8.1f us (cpu %.1f us)\n", bare.micros, bare.cpuMicros);
    std::printf("mcp/echo ratio:   %8.2f   (target <= 1.5; cpu %.2f)\n", mcp.micros / bare.micros,
        mcp.cpuMicros / bare.cpuMicros);
    std::printf("handler alone:    %8.1f us\n", handler);
    std::printf("ping (no tool):   %8.1f us against %.1f us echo, ratio %.2f (cpu %.2f)\n",
        mcpPing.micros, echoPing.micros, mcpPing.micros / echoPing.micros,
        mcpPing.cpuMicros / echoPing.cpuMicros);
    return 0;
}
