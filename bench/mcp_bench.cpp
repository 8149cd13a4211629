// The cost of the MCP server as the program runs it: moved to a thread of its own, its tools
// called through the command bus, its clients on other threads.
//
// - "mcp/echo ratio" (target <= 1.5): one client on a kept-alive connection sends a tools/call of
//   morva_api_state again and again (each after the answer to the last); then the same body to a
//   bare Qt HttpServer route that answers it back, on a thread of its own as the MCP server is.
//   The mean round trips and their ratio; beside them a ping (no tool) against the same echo.
// - "handler alone": the request handler given the same call, one after another (each after the
//   answer to the last, so none is ever refused for the bus's bound): the handler and the bus's
//   hop to its pool and back, without HTTP.
// - "ping during a long call" (target median <= 10 ms): one client's call of a tool that answers
//   only from a timer ten minutes later is under way while another client pings again and again;
//   the long call then ends by its client's notifications/cancelled (answered 202, no body).
// - Session traffic: today's day file holds a session of 5,000 executions; clients call
//   morva_get_session for 1,000 samples, each again as soon as its answer came. One client, then
//   16 at once, for the same time: "16 clients to 1 client throughput" (target >= 3). Meanwhile a
//   prober on a thread of its own asks "/health" every 10 ms: "health during session traffic p99
//   ms" (target <= 20).
//
// usage: mcp_bench [requests per run, default 2000] [seconds per traffic run, default 4]

#include "benchdayfile.h"
#include "execution/ediabaslibraryloader.h"
#include "logging/sessiondatabase.h"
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
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QByteArray kToken = "bench-token";
constexpr int SessionExecutions = 5000;
constexpr int SamplesPerAnswer = 1000;
constexpr int TrafficClients = 16;
constexpr int HealthEveryMs = 10;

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
    double cpuMicros = -1; // this thread's processor time per round trip (the client's)
};

// Takes whole HTTP answers (by Content-Length) off the front of buffer; each with its status.
template <typename OnAnswer> void takeAnswers(QByteArray &buffer, OnAnswer onAnswer)
{
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end).toLower();
        const qsizetype lengthAt = head.indexOf("content-length:");
        const qsizetype lineEnd = head.indexOf("\r\n", lengthAt);
        const qint64 length = lengthAt < 0
            ? 0
            : head.mid(lengthAt + 15, (lineEnd < 0 ? head.size() : lineEnd) - lengthAt - 15)
                  .trimmed()
                  .toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        const bool ok = buffer.startsWith("HTTP/1.1 200");
        buffer.remove(0, end + 4 + length);
        onAnswer(ok);
    }
}

// Sends the request, waits for its whole answer, count times on one connection; the mean round
// trip. each, when given, gets every round trip in microseconds.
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
        takeAnswers(buffer, [&](bool ok) {
            failed |= !ok;
            if (each)
                each->push_back(double(trip.nsecsElapsed()) / 1000.0);
            trip.start();
            if (++done == count) {
                loop.quit();
                return;
            }
            socket.write(request);
        });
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

// A bare HTTP server that answers a POST with its body, on a thread of its own.
class EchoThread : public QThread
{
public:
    quint16 port()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_started; });
        return m_port;
    }

protected:
    void run() override
    {
        QHttpServer echo;
        echo.route(QStringLiteral("/echo"), QHttpServerRequest::Method::Post,
            [](const QHttpServerRequest &request) {
                return QHttpServerResponse(QByteArrayLiteral("application/json"), request.body());
            });
        QTcpServer listener;
        const bool listening = listener.listen(QHostAddress(QHostAddress::LocalHost), 0);
        if (listening)
            echo.bind(&listener);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_port = listening ? listener.serverPort() : 0;
            m_started = true;
        }
        m_ready.notify_all();
        if (listening)
            exec();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    quint16 m_port = 0;
};

// A call of a tool that answers from a timer of "ms" milliseconds, or at once when it is
// cancelled: work under way that never holds the server's thread. Its timers live on the
// server's thread, where the tool is called.
McpTool holdTool(std::atomic<int> *started)
{
    McpTool tool{QStringLiteral("bench_hold"), QStringLiteral("Answers after ms milliseconds"),
        QJsonObject{{QStringLiteral("type"), QStringLiteral("object")}}, McpToolSafety::Read,
        nullptr};
    tool.returnsAtOnce = true;
    tool.handler
        = [started](const QJsonObject &arguments, const McpToolCall &call, McpTool::Reply reply) {
              auto *timer = new QTimer;
              timer->setSingleShot(true);
              auto answer = std::make_shared<McpTool::Reply>(std::move(reply));
              const auto end = [answer, timer] {
                  if (*answer)
                      std::exchange(*answer, {})(QJsonObject{{QStringLiteral("ok"), true}});
                  timer->deleteLater();
              };
              QObject::connect(timer, &QTimer::timeout, timer, end);
              call.cancellation->onCancelled(
                  [timer, end] { QMetaObject::invokeMethod(timer, end, Qt::QueuedConnection); });
              timer->start(arguments.value(QStringLiteral("ms")).toInt(60000));
              started->fetch_add(1);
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

// Today's day file in folder: one session of SessionExecutions executions of three results.
bool writeDayFile(const QString &folder)
{
    SessionDatabase::setFolder(folder);
    return benchdayfile::write(SessionDatabase::dayFilePath(), QStringLiteral("MSD80"), 1,
        SessionExecutions, [](int) { return 1; });
}

// Asks "/health" every HealthEveryMs on a connection of its own, from a thread of its own, and
// keeps every round trip in milliseconds, until stopped.
class HealthProber
{
public:
    explicit HealthProber(quint16 port)
        : m_thread([this, port] { run(port); })
    {
    }
    ~HealthProber() { stop(); }

    std::vector<double> stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_trips;
    }
    bool failed() const { return m_failed; }

private:
    void run(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        if (!socket.waitForConnected(10000)) {
            m_failed = true;
            return;
        }
        const QByteArray request
            = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
        QByteArray buffer;
        while (!m_stop.load()) {
            QElapsedTimer trip;
            trip.start();
            socket.write(request);
            bool answered = false;
            while (!answered) {
                if (!socket.waitForReadyRead(10000)) {
                    m_failed = true;
                    return;
                }
                buffer += socket.readAll();
                takeAnswers(buffer, [&](bool ok) {
                    m_failed |= !ok;
                    answered = true;
                });
            }
            m_trips.push_back(double(trip.nsecsElapsed()) / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(HealthEveryMs));
        }
    }

    std::atomic<bool> m_stop{false};
    bool m_failed = false;
    std::vector<double> m_trips;
    std::thread m_thread;
};

// Clients on kept-alive connections of their own, each sending request again as soon as its last
// answer came, for ms; the answers per second of all together (-1 when one was not 200).
double throughput(quint16 port, const QByteArray &request, int clients, int ms)
{
    struct Client
    {
        QTcpSocket socket;
        QByteArray buffer;
    };
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_unique<Client>());
        all.back()->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    if (!waitFor("the traffic's clients did not connect", [&] {
            return std::all_of(all.begin(), all.end(), [](const std::unique_ptr<Client> &c) {
                return c->socket.state() == QAbstractSocket::ConnectedState;
            });
        }))
        return -1;
    qint64 answers = 0;
    bool failed = false;
    bool sending = true;
    int outstanding = 0;
    for (const std::unique_ptr<Client> &client : all) {
        Client *c = client.get();
        QObject::connect(&c->socket, &QIODevice::readyRead, &c->socket, [&, c] {
            c->buffer += c->socket.readAll();
            takeAnswers(c->buffer, [&](bool ok) {
                failed |= !ok;
                --outstanding;
                if (!sending)
                    return;
                ++answers;
                ++outstanding;
                c->socket.write(request);
            });
        });
    }
    QElapsedTimer clock;
    clock.start();
    for (const std::unique_ptr<Client> &client : all) {
        ++outstanding;
        client->socket.write(request);
    }
    waitFor("the traffic did not run", [&] { return clock.elapsed() >= ms; });
    sending = false;
    const double perSecond = double(answers) * 1000.0 / double(clock.elapsed());
    // The calls still under way end before the next run begins.
    if (!waitFor("the traffic's last calls were not answered", [&] { return outstanding == 0; }))
        return -1;
    return failed ? -1 : perSecond;
}

// Everything a client measures, on a thread of its own: the program's window thread (this
// process's main thread) keeps running its loop meanwhile, with whatever the server leaves there.
int measure(McpServer *server, const McpToolRegistry &registry, std::atomic<int> &holdsStarted,
    int count, int trafficMs)
{
    const quint16 port = server->boundPort();
    QByteArray tool = "morva_api_state";
    if (!server->registry().find(QString::fromLatin1(tool))) {
        // Until the EDIABAS tools are part of the build: another read-only tool of the server.
        tool = "morva_get_loaded_dll";
    }
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")"
        + tool + R"(","arguments":{}}})";

    EchoThread echo;
    echo.start();
    const quint16 echoPort = echo.port();
    if (echoPort == 0) {
        std::fprintf(stderr, "the echo server did not start\n");
        return 1;
    }
    const auto finish = [&](int code) {
        echo.quit();
        echo.wait();
        return code;
    };

    // The transport alone: a ping, which calls no tool, against the same echo.
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const Trips mcpPing = roundTrips(port, post("/mcp", port, ping), count);
    const Trips echoPing = roundTrips(echoPort, post("/echo", echoPort, ping), count);

    const QByteArray mcpRequest = post("/mcp", port, body);
    const QByteArray echoRequest = post("/echo", echoPort, body);
    roundTrips(port, mcpRequest, count / 10); // warm-up
    roundTrips(echoPort, echoRequest, count / 10);
    const Trips mcp = roundTrips(port, mcpRequest, count);
    const Trips bare = roundTrips(echoPort, echoRequest, count);
    if (mcp.micros < 0 || bare.micros < 0 || mcpPing.micros < 0 || echoPing.micros < 0) {
        std::fprintf(stderr, "a request was not answered with 200\n");
        return finish(1);
    }

    // The handler of its own on this thread, given the calls one after another: a call refused
    // for the bus's bound (BUSY) would time a refusal, and fails the figure.
    QObject handlerHome;
    McpRequestHandler handler(&registry);
    handler.setHome(&handlerHome);
    const QJsonObject parsed = QJsonDocument::fromJson(body).object();
    int handled = 0;
    QJsonObject failure;
    QJsonObject toolError;
    QElapsedTimer timer;
    std::function<void()> next = [&] {
        handler.handleLater(parsed, [&](const QJsonObject &reply) {
            const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
            if (result.isEmpty() && failure.isEmpty())
                failure = reply;
            else if (result.value(QStringLiteral("isError")).toBool() && toolError.isEmpty())
                toolError = result;
            if (++handled < count)
                QMetaObject::invokeMethod(&handlerHome, next, Qt::QueuedConnection);
        });
    };
    timer.start();
    next();
    if (!waitFor("the handler did not answer every call", [&] { return handled >= count; }))
        return finish(1);
    const double handlerMicros = double(timer.nsecsElapsed()) / 1000.0 / count;
    const QByteArray errorCode = toolError.value(QStringLiteral("structuredContent"))
                                     .toObject()
                                     .value(QStringLiteral("error"))
                                     .toObject()
                                     .value(QStringLiteral("code"))
                                     .toVariant()
                                     .toByteArray();
    if (!failure.isEmpty() || errorCode == "BUSY") {
        std::fprintf(stderr, "%s was not called: %s\n", tool.constData(),
            QJsonDocument(failure.isEmpty() ? toolError : failure)
                .toJson(QJsonDocument::Compact)
                .constData());
        return finish(1);
    }

    std::printf("tool: %s, %d requests on one kept-alive connection, server and echo each on a "
                "thread of their own\n",
        tool.constData(), count);
    if (!toolError.isEmpty())
        std::printf("note: the tool answered isError, and that answer is what is timed: %s\n",
            QJsonDocument(toolError.value(QStringLiteral("structuredContent")).toObject())
                .toJson(QJsonDocument::Compact)
                .constData());
    std::printf("mcp round trip:   %8.1f us (client cpu %.1f us)\n", mcp.micros, mcp.cpuMicros);
    std::printf("echo round trip:  %8.1f us (client cpu %.1f us)\n", bare.micros, bare.cpuMicros);
    std::printf("mcp/echo ratio:   %8.2f   (target <= 1.5)\n", mcp.micros / bare.micros);
    std::printf(
        "handler alone:    %8.1f us (one call after another, through the bus)\n", handlerMicros);
    std::printf("ping (no tool):   %8.1f us against %.1f us echo, ratio %.2f\n", mcpPing.micros,
        echoPing.micros, mcpPing.micros / echoPing.micros);
    std::fflush(stdout);

    // A call is cancelled by a notification of its own session: a session is opened for it.
    QByteArray session;
    {
        QTcpSocket opening;
        QByteArray answer;
        QObject::connect(&opening, &QIODevice::readyRead, [&] { answer += opening.readAll(); });
        opening.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        opening.write(post("/mcp", port,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"mcp_bench"}}})"));
        if (!waitFor("the session was not opened", [&] { return answer.contains("\r\n\r\n"); }))
            return finish(1);
        const qsizetype at = answer.toLower().indexOf("mcp-session-id:");
        if (at < 0) {
            std::fprintf(stderr, "mcp_bench: no figure: initialize opened no session\n");
            return finish(1);
        }
        session = answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15).trimmed();
    }

    // Ping during a long call: the call is under way before the first ping goes.
    {
        QTcpSocket longCall;
        longCall.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QByteArray longAnswer;
        QObject::connect(
            &longCall, &QIODevice::readyRead, [&] { longAnswer += longCall.readAll(); });
        longCall.write(post("/mcp", port,
            R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"bench_hold","arguments":{"ms":600000}}})",
            session));
        if (!waitFor("the long call did not start", [&] { return holdsStarted.load() > 0; }))
            return finish(1);
        std::vector<double> pings;
        const Trips during = roundTrips(port, post("/mcp", port, ping), count, &pings);
        const bool stillUnderway = longAnswer.isEmpty() && server->requestsInFlight() == 1;
        if (during.micros < 0 || !stillUnderway) {
            std::fprintf(
                stderr, "ping during a long call: a ping failed or the call ended early\n");
            return finish(1);
        }
        std::printf("ping during a long call: median %.1f us, p95 %.1f us, max %.1f us over %d "
                    "pings (target median <= 10 ms)\n",
            percentile(pings, 0.5), percentile(pings, 0.95), percentile(pings, 1.0),
            int(pings.size()));
        std::fflush(stdout);

        // The cancellation is answered 202, which roundTrips counts as not 200.
        const Trips cancel = roundTrips(port,
            post("/mcp", port,
                R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"long","reason":"done"}})",
                session),
            1);
        if (cancel.micros >= 0) {
            std::fprintf(stderr, "the cancellation was answered 200, not 202\n");
            return finish(1);
        }
        // No JSON-RPC answer goes for a cancelled call: its request is answered 202 without a
        // body.
        if (!waitFor("the cancelled long call's request was not closed",
                [&] { return longAnswer.contains("\r\n\r\n"); }))
            return finish(1);
        if (!longAnswer.startsWith("HTTP/1.1 202")) {
            std::fprintf(stderr, "mcp_bench: the cancelled call was answered: %s\n",
                longAnswer.left(longAnswer.indexOf("\r\n")).constData());
            return finish(1);
        }
        std::printf(
            "long call cancelled: %s\n", longAnswer.left(longAnswer.indexOf("\r\n")).constData());
    }

    // Session traffic: one client, then sixteen, while the prober asks for "/health".
    const QByteArray sessionCall = post("/mcp", port,
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"morva_get_session","arguments":{"ecu":"MSD80","job":"STATUS_1","limit":)"
            + QByteArray::number(SamplesPerAnswer) + "}}}");
    {
        // The answer is what the figure says it is: the samples asked for.
        QTcpSocket probe;
        QByteArray answer;
        QObject::connect(&probe, &QIODevice::readyRead, [&] { answer += probe.readAll(); });
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        probe.write(sessionCall);
        bool whole = false;
        if (!waitFor("the session call was not answered", [&] {
                QByteArray copy = answer;
                takeAnswers(copy, [&](bool) { whole = true; });
                return whole;
            }))
            return finish(1);
        const QJsonObject reply
            = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        const int samples = reply.value(QStringLiteral("result"))
                                .toObject()
                                .value(QStringLiteral("structuredContent"))
                                .toObject()
                                .value(QStringLiteral("result"))
                                .toObject()
                                .value(QStringLiteral("count"))
                                .toInt();
        if (samples != SamplesPerAnswer) {
            std::fprintf(stderr, "mcp_bench: morva_get_session answered %d samples: %s\n", samples,
                answer.left(600).constData());
            return finish(1);
        }
        std::printf("session answer: %d samples, %lld bytes\n", samples,
            qint64(answer.size() - answer.indexOf("\r\n\r\n") - 4));
    }
    const double one = throughput(port, sessionCall, 1, trafficMs);
    HealthProber prober(port);
    const double many = throughput(port, sessionCall, TrafficClients, trafficMs);
    const std::vector<double> health = prober.stop();
    if (one <= 0 || many <= 0 || prober.failed() || health.empty()) {
        std::fprintf(stderr, "mcp_bench: no traffic figure (a call or a health probe failed)\n");
        return finish(1);
    }
    std::printf("session calls, 1 client:   %8.1f per s\n", one);
    std::printf("session calls, %d clients: %8.1f per s\n", TrafficClients, many);
    std::printf("16 clients to 1 client throughput: %.2f (target >= 3)\n", many / one);
    std::printf("health during session traffic: median %.2f ms, max %.2f ms over %d probes\n",
        percentile(health, 0.5), percentile(health, 1.0), int(health.size()));
    std::printf(
        "health during session traffic p99 ms: %.2f (target <= 20)\n", percentile(health, 0.99));
    return finish(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int trafficMs = (argc > 2 ? std::atoi(argv[2]) : 4) * 1000;
    // The EDIABAS stand-in bound as the program binds it at start (build/bin/ediabaslib).
    const EdiabasLibraryLoader::Result loaded = EdiabasLibraryLoader::loadAtStartup(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    if (!loaded.loaded)
        std::fprintf(stderr, "EDIABAS library not loaded: %s\n", qPrintable(loaded.errorText));
    QTemporaryDir dayFolder;
    if (!dayFolder.isValid() || !writeDayFile(dayFolder.path()))
        return 1;

    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = QString::fromLatin1(kToken);
    McpToolRegistry registry;
    registerScriptingTools(registry);
    std::atomic<int> holdsStarted{0};
    registry.registerTool(holdTool(&holdsStarted));
    // As the program runs it: started here, then moved to its own thread.
    auto *server = new McpServer(config, registry);
    if (!server->start()) {
        std::fprintf(stderr, "the MCP server did not start\n");
        return 1;
    }
    server->moveToWorkerThread();
    int code = 1;
    QThread *client = QThread::create([&] {
        code = measure(server, registry, holdsStarted, count, trafficMs);
        QMetaObject::invokeMethod(
            &app, [&app] { app.quit(); }, Qt::QueuedConnection);
    });
    client->start();
    app.exec();
    client->wait();
    delete client;
    if (!server->shutDown(10000))
        std::fprintf(stderr, "mcp_bench: the server's thread did not end\n");
    return code;
}
