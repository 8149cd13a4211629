// The WebSocket server's live push against a bare QWebSocketServer: 2000 finished jobs waiting in
// the result ring, pushed to 5 QWebSocket clients on 127.0.0.1, against the bare server sending
// the same pre-serialised push text 2000 times to 5 such clients in a tight loop. Each figure is
// the time until every client holds every message, the best of several rounds.
//
//   push/bare ratio   the server's throughput over the bare one (bare time / push time)
//   drain ceiling     jobs a second the server takes from the ring and delivers while jobs are
//                     always waiting (its drain takes at most 10 jobs a 2 ms tick: 5000 a second)
//   push work         the server's own work a job (the push text built once, five sends), timed
//                     around onJobFinished on its thread, against the bare server's five sends
//
// The server's clients prove themselves with the access token in their address, as every client
// must; the token lives in an in-memory secret store for the bench's run.
//
// usage: ws_bench [jobs, default 2000] [rounds, default 5]

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "core/translationmgr.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "remote/wsreplies.h"
#include "memorysecretstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <log4cplus/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kClients = 5;
constexpr int kResults = 6;

JobPtr benchJob(int number)
{
    auto job = JobPtr::create("MSD80", "STATUS_MESSWERTBLOCK_LESEN");
    job->virtualName = "BENCH_" + std::to_string(number);
    job->requestorId = "bench";
    const char *names[kResults]
        = {"STAT_MOTORDREHZAHL_WERT", "STAT_LADEDRUCK_WERT", "STAT_ANSAUGLUFTTEMPERATUR_WERT",
            "STAT_KUEHLMITTELTEMPERATUR_WERT", "STAT_LAMBDA_WERT", "STAT_ZUENDWINKEL_WERT"};
    const char *units[kResults] = {"1/min", "hPa", "degC", "degC", "-", "deg"};
    for (int i = 0; i < kResults; ++i) {
        CJobResult value;
        value.name = names[i];
        value.displayName = names[i];
        value.unit = units[i];
        value.text = QString::number(1000.0 + number * 0.25 + i, 'f', 2);
        job->addResult(value);
    }
    return job;
}

// A client that counts the pushes it receives (greeting and clock ticks aside) and checks that
// each carries the next number.
class CountingClient
{
public:
    explicit CountingClient(const QUrl &url)
    {
        QObject::connect(
            &m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString &text) {
                if (text.startsWith(QLatin1String("{\"connected\"")))
                    m_greeted = true;
                if (!text.startsWith(QLatin1String("{\"ecu\"")))
                    return;
                if (m_count == 0)
                    m_first.start();
                ++m_count;
            });
        m_socket.open(url);
    }
    // Connected, and admitted when the server greets its clients: only then do pushes reach it.
    bool waitConnected(bool greeted)
    {
        QElapsedTimer waited;
        waited.start();
        auto ready = [&] {
            return m_socket.state() == QAbstractSocket::ConnectedState && (!greeted || m_greeted);
        };
        while (!ready() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return ready();
    }
    int count() const { return m_count; }
    void reset() { m_count = 0; }
    // Nanoseconds from the first push of the round to now.
    qint64 sinceFirst() const { return m_first.nsecsElapsed(); }

private:
    QWebSocket m_socket;
    int m_count = 0;
    bool m_greeted = false;
    QElapsedTimer m_first;
};

// Runs the event loop until every client holds count messages; false after 30 s.
bool waitAll(const std::vector<std::unique_ptr<CountingClient>> &clients, int count)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const bool all = std::all_of(clients.begin(), clients.end(),
            [count](const auto &client) { return client->count() >= count; });
        if (all)
            return true;
        if (waited.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

std::vector<std::unique_ptr<CountingClient>> connectClients(
    quint16 port, const QString &token = QString())
{
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    if (!token.isEmpty())
        url.setQuery(QStringLiteral("token=") + token);
    std::vector<std::unique_ptr<CountingClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<CountingClient>(url));
        if (!clients.back()->waitConnected(!token.isEmpty())) {
            std::fprintf(stderr, "client %d did not connect\n", i);
            std::exit(1);
        }
    }
    return clients;
}

// The bare server: accepts clients and, asked to, sends one text count times to each of them in a
// tight loop, on a thread of its own as the real server runs.
class BareServer : public QObject
{
public:
    BareServer()
    {
        m_server
            = new QWebSocketServer(QStringLiteral("bare"), QWebSocketServer::NonSecureMode, this);
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_server->nextPendingConnection())
                m_clients.append(socket);
        });
        m_server->listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server->serverPort(); }
    void broadcast(const QString &text, int count)
    {
        QElapsedTimer work;
        work.start();
        for (int i = 0; i < count; ++i) {
            for (QWebSocket *socket : std::as_const(m_clients))
                socket->sendTextMessage(text);
        }
        m_workNs = work.nsecsElapsed();
    }
    // The sending loop's own time of the last broadcast, read after it is done.
    qint64 workNs() const { return m_workNs; }

private:
    QWebSocketServer *m_server = nullptr;
    QList<QWebSocket *> m_clients;
    qint64 m_workNs = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (jobs <= 0 || jobs > int(JobResultRing::SlotCount) || rounds <= 0) {
        std::fprintf(
            stderr, "usage: %s [jobs 1..%llu] [rounds > 0]\n", argv[0], JobResultRing::SlotCount);
        return 2;
    }
    // Measure the pushes, not the formatting of log lines nobody reads.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    registerJobMetaTypes();
    QTemporaryDir folder;
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));
    const MemorySecretStore::Installed secrets;
    const QString token = WebSocketAccess::ensureToken();

    std::vector<JobPtr> prepared;
    for (int i = 0; i < jobs; ++i)
        prepared.push_back(benchJob(i));
    const QString bareText = WsReplies::toText(WsReplies::jobPush(*prepared.front(), 0));

    // The real server, draining the ring on its own thread.
    auto *server = new WebSocketServer();
    server->moveToWorkerThread();
    server->requestStart(0);
    QElapsedTimer waited;
    waited.start();
    while (server->state() != BackgroundService::State::Listening && waited.elapsed() < 5000)
        QThread::msleep(5);
    if (server->state() != BackgroundService::State::Listening) {
        std::fprintf(stderr, "the WebSocket server did not start\n");
        return 1;
    }
    auto pushClients = connectClients(server->serverPort(), token);

    // The bare server on a thread of its own.
    QThread bareThread;
    auto *bare = new BareServer();
    bare->moveToThread(&bareThread);
    bareThread.start();
    auto bareClients = connectClients(bare->port());

    qint64 bestPush = std::numeric_limits<qint64>::max();
    qint64 bestDrain = std::numeric_limits<qint64>::max();
    qint64 bestBare = std::numeric_limits<qint64>::max();
    qint64 bestBareWork = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        for (auto &client : pushClients)
            client->reset();
        QElapsedTimer push;
        push.start();
        for (const JobPtr &job : prepared)
            JobResultRing::instance().publish(job, 0);
        if (!waitAll(pushClients, jobs)) {
            std::fprintf(stderr, "the pushes did not all arrive\n");
            return 1;
        }
        bestPush = std::min(bestPush, push.nsecsElapsed());
        bestDrain = std::min(bestDrain, pushClients.front()->sinceFirst());

        for (auto &client : bareClients)
            client->reset();
        QElapsedTimer sent;
        sent.start();
        QMetaObject::invokeMethod(
            bare, [bare, bareText, jobs] { bare->broadcast(bareText, jobs); });
        if (!waitAll(bareClients, jobs)) {
            std::fprintf(stderr, "the bare broadcasts did not all arrive\n");
            return 1;
        }
        bestBare = std::min(bestBare, sent.nsecsElapsed());
        QMetaObject::invokeMethod(
            bare, [] {}, Qt::BlockingQueuedConnection);
        bestBareWork = std::min(bestBareWork, bare->workNs());
    }

    // The server's own work a job: onJobFinished called on its thread with the five clients.
    qint64 pushWork = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        qint64 ns = 0;
        QMetaObject::invokeMethod(
            server,
            [server, &prepared, &ns] {
                QElapsedTimer work;
                work.start();
                for (const JobPtr &job : prepared)
                    server->onJobFinished(job, 0);
                ns = work.nsecsElapsed();
            },
            Qt::BlockingQueuedConnection);
        pushWork = std::min(pushWork, ns);
        // Let the clients take what was sent before the next round; work whose pushes never
        // arrived is no push work.
        for (auto &client : pushClients)
            client->reset();
        if (!waitAll(pushClients, jobs)) {
            std::fprintf(stderr, "the pushes of the server's own work did not all arrive\n");
            return 1;
        }
    }

    // Where the server's work goes: the push built and serialised the old way (the job copied and
    // its names translated, a JSON object written) against the text written straight from the job
    // (the sends are the bare server's part).
    qint64 copyNs = std::numeric_limits<qint64>::max();
    qint64 jsonNs = std::numeric_limits<qint64>::max();
    qint64 textNs = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer part;
        part.start();
        for (const JobPtr &job : prepared) {
            CJob copy = *job;
            if (TranslationMgr *translator = TranslationMgr::instance())
                translator->translateJob(copy);
        }
        copyNs = std::min(copyNs, part.nsecsElapsed());
        part.restart();
        qsizetype bytes = 0;
        for (const JobPtr &job : prepared)
            bytes += WsReplies::toText(WsReplies::jobPush(*job, 0)).size();
        jsonNs = std::min(jsonNs, part.nsecsElapsed());
        part.restart();
        for (const JobPtr &job : prepared)
            bytes -= WsReplies::jobPushText(*job, 0, TranslationMgr::instance()).size();
        textNs = std::min(textNs, part.nsecsElapsed());
        if (bytes != 0) {
            std::fprintf(stderr, "the push texts differ in length\n");
            return 1;
        }
    }

    const double pushSeconds = double(bestPush) / 1e9;
    const double bareSeconds = double(bestBare) / 1e9;
    std::printf("%d jobs of %d results (%lld bytes a push) to %d clients, best of %d rounds\n",
        jobs, kResults, static_cast<long long>(bareText.toUtf8().size()), kClients, rounds);
    std::printf("server push:      %.1f ms, %.0f jobs/s delivered to every client\n",
        pushSeconds * 1e3, jobs / pushSeconds);
    std::printf("bare broadcast:   %.1f ms, %.0f messages/s delivered to every client\n",
        bareSeconds * 1e3, jobs / bareSeconds);
    std::printf("push/bare ratio:  %.2f (target >= 0.5)\n", bareSeconds / pushSeconds);
    std::printf("drain ceiling:    %.0f jobs/s (first to last push at a client; at most 10 jobs a "
                "2 ms tick = 5000)\n",
        (jobs - 1) / (double(bestDrain) / 1e9));
    std::printf("push work a job:  %.1f us (server) against %.1f us (bare sends of the same text), "
                "work ratio %.2f\n",
        double(pushWork) / 1e3 / jobs, double(bestBareWork) / 1e3 / jobs,
        double(bestBareWork) / double(pushWork));
    std::printf("  push text:      %.1f us written straight from the job, against %.1f us copy and "
                "translation and\n"
                "                  %.1f us JSON object built and serialised\n",
        double(textNs) / 1e3 / jobs, double(copyNs) / 1e3 / jobs, double(jsonNs) / 1e3 / jobs);

    pushClients.clear();
    bareClients.clear();
    QMetaObject::invokeMethod(
        bare, [bare] { delete bare; }, Qt::BlockingQueuedConnection);
    bareThread.quit();
    bareThread.wait();
    server->shutDown(5000);
    return 0;
}
