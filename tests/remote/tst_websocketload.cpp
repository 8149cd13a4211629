// The WebSocket server under load from real clients on 127.0.0.1: five QWebSocket clients while
// 2000 jobs are published at 1000 a second, a thousand pings from each, a client flooding
// runjobonce, a client that stops reading, and twenty that never read, held to the bound of all
// clients' unsent data together. Every loop is bounded in count and time.

#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "execution/qrunnerthread.h"
#include "execution/serialportfactory.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "fakeediabasapi.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "runneronthread.h"
#include "sanitizers.h"
#include "settingsfolder.h"
#include "waitbound.h"
#include "wstestclient.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

const char *const Token = "load-test-token";
// An idle time beyond any run of these tests: clients that stop reading are cut for their backlog,
// which is what the tests show, never for their silence.
constexpr int NeverIdleMs = 24 * 3600 * 1000;

// Resident memory of this process in KiB (Linux), 0 when unknown.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

JobPtr numberedJob(int number, int results = 1, int valueSize = 8)
{
    auto job = JobPtr::create("MSD80", QStringLiteral("STATUS_%1").arg(number).toStdString());
    for (int i = 0; i < results; ++i) {
        CJobResult value;
        value.name = "STAT_" + std::to_string(i);
        value.displayName = value.name;
        value.text = QString(valueSize, QLatin1Char('7'));
        job->addResult(value);
    }
    return job;
}

// The frames a WebSocket server sends (never masked), read from raw bytes.
struct Frame
{
    int opcode = 0;
    QByteArray payload;
};

// Takes whole frames off the front of buffer.
QList<Frame> takeFrames(QByteArray &buffer)
{
    QList<Frame> frames;
    for (;;) {
        if (buffer.size() < 2)
            return frames;
        const auto b0 = quint8(buffer[0]);
        const auto b1 = quint8(buffer[1]);
        qsizetype header = 2;
        quint64 length = b1 & 0x7f;
        if (length == 126) {
            if (buffer.size() < 4)
                return frames;
            length = (quint64(quint8(buffer[2])) << 8) | quint8(buffer[3]);
            header = 4;
        } else if (length == 127) {
            if (buffer.size() < 10)
                return frames;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(buffer[i]);
            header = 10;
        }
        if (quint64(buffer.size() - header) < length)
            return frames;
        frames.append(Frame{b0 & 0x0f, buffer.mid(header, qsizetype(length))});
        buffer.remove(0, header + qsizetype(length));
    }
}

// The raw head of a WebSocket handshake with the token in its address.
QByteArray handshake()
{
    return QByteArray("GET /?token=") + Token
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Waits until client received count texts besides the clock ticks (which keep coming while a
// long flood is answered, and are no answer); false when they do not come in time.
bool waitForAnswers(WsTestClient &client, int count, int timeoutMs)
{
    const auto answers = [&client] {
        return std::count_if(client.received().cbegin(), client.received().cend(),
            [](const QString &text) { return !WsTestClient::isTick(text); });
    };
    return QTest::qWaitFor([&] { return answers() >= count; }, morvatest::waitBound(timeoutMs));
}

} // namespace

class TstWebSocketLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fiveClientsReceiveEveryPushInOrder();
    void thousandPingsThousandPongs();
    void runJobOnceFloodIsCapped();
    void clientThatStopsReadingIsClosedAtTheBound();
    void twentyClientsThatNeverReadStayWithinTheTotalBound();

private:
    // now: the server's clock of idle clients and one-shot deadlines (none: the real one).
    void startServer(
        const WebSocketServer::Limits &limits = {}, std::function<qint64()> now = nullptr);

    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    WebSocketServer *m_server = nullptr;
    quint16 m_port = 0;
    FakeEdiabasApi m_api;
};

void TstWebSocketLoad::initTestCase()
{
    registerJobMetaTypes();
    FakeEdiabasApi::Run ready;
    ready.sets = {{{"STAT_A_WERT", 8, 12.5}}};
    m_api.script("*", "*", {ready});
}

void TstWebSocketLoad::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    QVERIFY((*m_store)->set(WebSocketAccess::tokenSecretName(), QLatin1String(Token)));
    WebSocketAccess::forgetKeptToken();
}

void TstWebSocketLoad::cleanup()
{
    // Everything goes whatever the shut-down says: the next test starts from nothing of this one.
    const bool shutDown = !m_server || m_server->shutDown(5000);
    m_server = nullptr;
    m_store.reset();
    m_settings.reset();
    QVERIFY(shutDown);
}

void TstWebSocketLoad::startServer(
    const WebSocketServer::Limits &limits, std::function<qint64()> now)
{
    m_server = new WebSocketServer();
    m_server->setLimits(limits);
    if (now)
        m_server->setIdleClockForTesting(std::move(now));
    m_server->moveToWorkerThread();
    m_server->requestStart(0);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    m_port = m_server->serverPort();
}

void TstWebSocketLoad::fiveClientsReceiveEveryPushInOrder()
{
    startServer();
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<WsTestClient>());
        QVERIFY(clients.back()->open(WsTestClient::url(m_port, QLatin1String(Token))));
    }
    QTRY_COMPARE(m_server->clientCount(), 5);

    // 2000 jobs at 1000 a second from a thread of their own, as a runner publishes.
    constexpr int Jobs = 2000;
    std::atomic<bool> published{false};
    std::thread publisher([&published] {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < Jobs; ++i) {
            // literal wait: the publisher's rate of 1000 jobs a second is the load measured
            std::this_thread::sleep_until(begin + std::chrono::microseconds(1000 * i));
            JobResultRing::instance().publish(numberedJob(i), 0);
        }
        published.store(true);
    });
    bool all = true;
    for (auto &client : clients)
        all = client->waitForPushes(Jobs, 30000) && all;
    publisher.join();
    QVERIFY(published.load());
    QVERIFY(all);
    for (auto &client : clients) {
        const QList<QJsonObject> pushes = client->pushes();
        QCOMPARE(pushes.size(), Jobs);
        for (int i = 0; i < Jobs; ++i)
            QCOMPARE(pushes.at(i).value(QStringLiteral("jobname")).toString(),
                QStringLiteral("STATUS_%1").arg(i));
    }
}

void TstWebSocketLoad::thousandPingsThousandPongs()
{
    startServer();
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<WsTestClient>());
        QVERIFY(clients.back()->open(WsTestClient::url(m_port, QLatin1String(Token))));
    }
    constexpr int Pings = 1000;
    for (int n = 0; n < Pings; ++n) {
        for (auto &client : clients)
            client->send(QStringLiteral("{\"cmd\":\"ping\",\"requestId\":\"%1\"}").arg(n));
    }
    for (auto &client : clients) {
        QVERIFY(waitForAnswers(*client, 1 + Pings, 30000));
        QStringList expected{client->received().first()};
        for (int n = 0; n < Pings; ++n)
            expected << QStringLiteral("{\"pong\":true,\"requestId\":\"%1\"}").arg(n);
        QStringList pongs = client->received();
        pongs.removeIf([](const QString &text) { return WsTestClient::isTick(text); });
        QCOMPARE(pongs, expected);
    }
}

void TstWebSocketLoad::runJobOnceFloodIsCapped()
{
    // The real runner, paused, so nothing comes back while the flood goes on.
    RunnerOnThread runnerOnThread(m_api, true);
    QRunnerThread *runner = runnerOnThread.runner();
    // The server's clock stands still: however long a slow machine takes over the flood, no
    // one-shot reaches its deadline and frees its place (the caps are what is shown here).
    startServer({}, [] { return qint64(1000); });
    m_server->setRunnerThread(runner);
    const WebSocketServer::Limits limits = m_server->limits();

    WsTestClient client;
    QVERIFY(client.open(WsTestClient::url(m_port, QLatin1String(Token))));
    auto flood = [&client](int from, int count, bool sameId) {
        for (int n = from; n < from + count; ++n) {
            client.send(QStringLiteral("{\"cmd\":\"runjobonce\",\"prg\":\"MSD80\",\"job\":"
                                       "\"IDENT\",\"socketId\":%1,\"requestId\":\"%2\"}")
                            .arg(client.socketId())
                            .arg(sameId ? QStringLiteral("same") : QString::number(n)));
        }
    };
    auto count = [&client](const char *prefix) {
        int found = 0;
        for (const QString &text : client.received())
            found += text.startsWith(QLatin1String(prefix)) ? 1 : 0;
        return found;
    };

    flood(0, 1000, false);
    QVERIFY(waitForAnswers(client, 1 + 1000, 30000));
    const qint64 before = residentKiB();
#ifndef MORVA_TSAN
    const int more = 5000;
#else
    // Memory is not measured there (below): fewer of them show the caps as well, in a time an
    // instrumented run on a loaded machine has.
    const int more = 500;
#endif
    flood(1000, more, false);
    QVERIFY(waitForAnswers(client, 1 + 1000 + more, 60000));
    const qint64 after = residentKiB();
    QCOMPARE(count("{\"ack\":\"runJobOnce\""), limits.maxPendingPerClient);
    QCOMPARE(count("{\"code\":\"TOO_MANY_PENDING\""), 1000 + more - limits.maxPendingPerClient);
    QCOMPARE(m_server->pendingOneShotCount(), limits.maxPendingPerClient);
    QCOMPARE(m_server->oneShotsInFlight(), limits.maxPendingPerClient);
#ifndef MORVA_TSAN
    // 5000 more requests, and memory does not follow them. Under ThreadSanitizer every byte has
    // its shadow and every call through the bus its history, and the figure says nothing.
    QVERIFY2(after - before < 16 * 1024,
        qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
#else
    Q_UNUSED(before);
    Q_UNUSED(after);
#endif

    // Another client sending one request id again and again keeps one pending entry, but every
    // request goes to the runner: those are capped by what waits for the runner.
    WsTestClient same;
    QVERIFY(same.open(WsTestClient::url(m_port, QLatin1String(Token))));
    for (int n = 0; n < 500; ++n) {
        same.send(QStringLiteral("{\"cmd\":\"runjobonce\",\"prg\":\"MSD80\",\"job\":\"IDENT\","
                                 "\"socketId\":%1,\"requestId\":\"same\"}")
                      .arg(same.socketId()));
    }
    QVERIFY(waitForAnswers(same, 1 + 500, 30000));
    auto countOf = [](const WsTestClient &c, const char *prefix) {
        int found = 0;
        for (const QString &text : c.received())
            found += text.startsWith(QLatin1String(prefix)) ? 1 : 0;
        return found;
    };
    const int sameAcked = limits.maxOneShotsInFlight - limits.maxPendingPerClient;
    QCOMPARE(countOf(same, "{\"ack\":\"runJobOnce\""), sameAcked);
    QCOMPARE(countOf(same, "{\"code\":\"RUNNER_BUSY\""), 500 - sameAcked);
    QCOMPARE(m_server->pendingOneShotCount(), limits.maxPendingPerClient + 1);
    QCOMPARE(m_server->oneShotsInFlight(), limits.maxOneShotsInFlight);

    // Let go, the runner runs exactly what was accepted; the repeated id is answered once.
    runner->unpause();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->oneShotsInFlight(), 0, 30000);
    QCOMPARE(m_server->pendingOneShotCount(), 0);
    QTRY_COMPARE(count("{\"ack\":\"runJobOnceResult\""), limits.maxPendingPerClient);
    QTRY_COMPARE(countOf(same, "{\"ack\":\"runJobOnceResult\""), 1);
    int ran = 0;
    for (const FakeEdiabasApi::Call &call : m_api.calls())
        ran += call.name == "apiJob" ? 1 : 0;
    QCOMPARE(ran, limits.maxOneShotsInFlight);

    QVERIFY(m_server->shutDown(5000));
    m_server = nullptr;
    QVERIFY(runnerOnThread.stop());
}

void TstWebSocketLoad::clientThatStopsReadingIsClosedAtTheBound()
{
    WebSocketServer::Limits limits;
    limits.closeGraceMs = 20000; // time enough to read the backlog and find the close frame
    // The stalled client never sends: at the default idle time of a minute, a slow machine
    // (ThreadSanitizer at several times its cores) can let it go as idle (1001) before its backlog
    // passes the bound.
    limits.idleTimeoutMs = NeverIdleMs;
    startServer(limits);
    LogCapture log(QStringLiteral("websocket"));
    WsTestClient reader;
    QVERIFY(reader.open(WsTestClient::url(m_port, QLatin1String(Token))));

    // A client of raw bytes that stops reading after its greeting.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(stalled.waitForConnected(morvatest::waitBound(5000)));
    stalled.write(handshake());
    QByteArray received;
    QTRY_VERIFY((received += stalled.readAll()).contains("\"connected\":true"));
    QVERIFY(received.startsWith("HTTP/1.1 101"));
    received.remove(0, received.indexOf("\r\n\r\n") + 4);
    QTRY_COMPARE(m_server->clientCount(), 2);
    stalled.setReadBufferSize(4096);

    // Pushes of about 20 KB each until the stalled client's backlog passes the bound, paced by
    // the reading client so that it never lags far behind.
    const int before = reader.pushCount();
    int published = 0;
    while (m_server->clientCount() == 2 && published < 6000) {
        for (int i = 0; i < 20; ++i)
            JobResultRing::instance().publish(numberedJob(published++, 100, 200), 0);
        QVERIFY(reader.waitForPushes(before + published));
    }
    // The server sends its close and waits out the grace for the client's answer, which never
    // comes: only then is the client gone.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->clientCount(), 1, limits.closeGraceMs + 30000);
    QVERIFY(log.lines().contains(
        QStringLiteral("WebSocket client 2 closed: more than %1 bytes not yet sent")
            .arg(limits.maxUnsentBytes)));
    // Pushes after the close go to the reading client only.
    const int publishedBeforeClose = published;
    for (int i = 0; i < 20; ++i)
        JobResultRing::instance().publish(numberedJob(published++, 100, 200), 0);
    // The reading client got everything.
    QVERIFY(reader.waitForPushes(before + published, 60000));

    // Reading again, the stalled client finds the pushes it was sent and then the close, 1008.
    stalled.setReadBufferSize(0);
    Frame close;
    int texts = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        received += stalled.readAll();
        for (const Frame &frame : takeFrames(received)) {
            texts += frame.opcode == 0x1 ? 1 : 0;
            if (frame.opcode == 0x8)
                close = frame;
        }
        return close.opcode == 0x8;
    }()),
        60000);
    QVERIFY(close.payload.size() >= 2);
    QCOMPARE((quint8(close.payload[0]) << 8) | quint8(close.payload[1]), 1008);
    // It was cut off: besides its greeting, at most the pushes published before the close reached it.
    QVERIFY2(texts <= 1 + publishedBeforeClose,
        qPrintable(QStringLiteral("%1 texts, %2 pushes before the close")
                       .arg(texts)
                       .arg(publishedBeforeClose)));
}

void TstWebSocketLoad::twentyClientsThatNeverReadStayWithinTheTotalBound()
{
    // Each of them alone stays under its own bound (8 MiB), twenty together would hold 160 MiB.
    // They never send, and are let go for their backlog only, however long the pushes take.
    WebSocketServer::Limits limits;
    limits.idleTimeoutMs = NeverIdleMs;
    startServer(limits);
    LogCapture log(QStringLiteral("websocket"));
    WsTestClient reader;
    QVERIFY(reader.open(WsTestClient::url(m_port, QLatin1String(Token))));
    constexpr int Stalled = 20;
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < Stalled; ++i) {
        stalled.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &socket = *stalled.back();
        socket.setReadBufferSize(4096);
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(socket.waitForConnected(morvatest::waitBound(5000)));
        socket.write(handshake());
    }
    QTRY_COMPARE(m_server->clientCount(), 1 + Stalled);
    const qint64 before = residentKiB();

    // Pushes of about 100 KB each, paced by the reading client, until three of the stalled ones
    // are gone for the total (or 400 MB went out to each).
    // One job published again and again, so that the ring's copies do not count in the memory.
    const JobPtr big = numberedJob(0, 100, 1000);
    const int pushedBefore = reader.pushCount();
    int published = 0;
    while (m_server->clientCount() > 1 + Stalled - 3 && published < 4000) {
        for (int i = 0; i < 10; ++i, ++published)
            JobResultRing::instance().publish(big, 0);
        QVERIFY(reader.waitForPushes(pushedBefore + published));
    }
    const qint64 after = residentKiB();
    QVERIFY2(m_server->clientCount() <= 1 + Stalled - 3,
        qPrintable(QString::number(m_server->clientCount())));
    // The server's own account: never more than the bound unsent after a send.
    QVERIFY2(m_server->unsentBytesPeak() <= limits.maxTotalUnsentBytes,
        qPrintable(QStringLiteral("%1 bytes").arg(m_server->unsentBytesPeak())));
    QVERIFY(m_server->unsentBytesPeak() > limits.maxTotalUnsentBytes / 2);
    QVERIFY(!log.linesStartingWith(QStringLiteral("WebSocket client "))
                 .filter(QStringLiteral("the unsent data of all clients passed"))
                 .isEmpty());
#ifndef MORVA_TSAN
    // Memory follows the bound, not the clients (generous: the bound and as much again). Under
    // ThreadSanitizer every byte has its shadow, and the figure says nothing.
    QVERIFY2(after - before < 2 * limits.maxTotalUnsentBytes / 1024,
        qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
#else
    Q_UNUSED(before);
    Q_UNUSED(after);
#endif
    // The reading client got everything.
    QCOMPARE(reader.pushCount(), pushedBefore + published);
}

QTEST_GUILESS_MAIN(TstWebSocketLoad)
#include "tst_websocketload.moc"
