#include "remote/websocketserver.h"

#include "core/appsettings.h"
#include "core/jobqueuemanager.h"
#include "core/jobstartparams.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"
#include "core/utf8.h"
#include "execution/qrunnerthread.h"
#include "remote/phonebeacon.h"
#include "remote/websocketaccess.h"
#include "remote/wsmessage.h"
#include "remote/wsreplies.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>
#include <limits>
#include <type_traits>

using morva::toUtf8;

namespace {

const char *const Log = "websocket";
constexpr int TimeIntervalMs = 5000;
constexpr int DrainIntervalMs = 2;
constexpr int DrainBatch = 10;
constexpr int PerfReportMs = 2000;
// How often the server looks for requests of other threads and results of the runner while no
// drain tick runs.
constexpr int ControlIntervalMs = 20;
// A phone not heard for longer than this leaves the list at the next datagram.
constexpr qint64 PhoneMaxAgeMs = 60000;
// A beacon is a few dozen bytes; larger datagrams are not read as beacons.
constexpr qint64 MaxBeaconBytes = 4096;
const char *const DiscoveryGroup = "224.0.0.251";

// At most one refusal line a second: a flood of connections must not flood the log.
constexpr qint64 RefusalLogIntervalMs = 1000;
// How much of a text from outside (an Origin header) the log shows.
constexpr qsizetype LoggedTextChars = 120;

QString hex(const void *pointer)
{
    return QStringLiteral("0x") + QString::number(quintptr(pointer), 16);
}

// Text a client sent, fit for one log line: control characters escaped, cut to a length.
QString printable(const QString &text)
{
    const QString shown = morva::escapeForLog(text.left(LoggedTextChars));
    return text.size() > LoggedTextChars ? shown + QStringLiteral("…") : shown;
}

} // namespace

WebSocketServer::WebSocketServer(QObject *parent)
    : QObject(parent)
    , m_jobManager(new JobQueueManager(this))
    , m_jobPushMetric(QStringLiteral("WebSocketServer::onJobFinished"), PerfReportMs)
    , m_drainMetric(QStringLiteral("WebSocketServer::drainRingBuffer"), PerfReportMs)
    , m_shutDown(std::make_shared<ShutDownState>())
    , m_mailbox(std::make_shared<OneShotMailbox>())
{
    m_mailbox->server = this;
    m_clock.start();
    m_nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

WebSocketServer::~WebSocketServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        m_mailbox->server = nullptr;
        m_mailbox->results.clear();
    }
    QObject::disconnect(m_runnerConnection);
    stop();
    JobResultRing::instance().retire(m_cursor);
    m_cursor = nullptr;
    // Its thread ends with it: only after the whole server is gone does it report its end.
    if (m_ownThread)
        thread()->quit();
}

// ---- other threads --------------------------------------------------------------------------

void WebSocketServer::moveToWorkerThread()
{
    auto *worker = new QThread();
    worker->setObjectName(QStringLiteral("websocket"));
    m_ownThread = true;
    moveToThread(worker);
    connect(worker, &QThread::finished, this, &QObject::deleteLater);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Connected last, so it runs after the others: the last thing the thread does that the owner
    // must see before it deletes the thread object.
    connect(worker, &QThread::finished, worker, [state = m_shutDown] { state->threadEnded.store(true, std::memory_order_release); },
            Qt::DirectConnection);
    // Requests are carried out only once the control timer runs on the new thread.
    auto started = std::make_shared<Latch>();
    connect(worker, &QThread::started, this, &WebSocketServer::onThreadStarted, Qt::DirectConnection);
    connect(worker, &QThread::started, worker, [started] { started->release(); }, Qt::DirectConnection);
    worker->start();
    started->wait(std::chrono::nanoseconds::max());
    MLOG_INFO(Log, "WebSocketServer moved to worker thread");
}

void WebSocketServer::onThreadStarted()
{
    m_controlTimer = new QTimer(this);
    m_controlTimer->setInterval(ControlIntervalMs);
    connect(m_controlTimer, &QTimer::timeout, this, &WebSocketServer::onControlTick);
    m_controlTimer->start();
}

void WebSocketServer::setRunnerThread(QRunnerThread *runner)
{
    QObject::disconnect(m_runnerConnection);
    if (runner) {
        // Direct, into the mailbox that outlives the server: a queued call would hand the result
        // over inside Qt, unseen by thread checkers, and a direct call into the server itself
        // could meet it while it is deleted on its own thread.
        m_runnerConnection = connect(
            runner, &QRunnerThread::oneShotFinished, runner,
            [mailbox = m_mailbox](qulonglong socketId, const QString &requestId, JobPtr job, int result) {
                std::lock_guard<std::mutex> lock(mailbox->mutex);
                if (!mailbox->server)
                    return;
                mailbox->results.append(OneShotResult{socketId, requestId, std::move(job), result});
                mailbox->waiting.store(true, std::memory_order_release);
            },
            Qt::DirectConnection);
    }
    m_runner.store(runner, std::memory_order_release);
}

void WebSocketServer::takeOneShotResults()
{
    QList<OneShotResult> results;
    {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        results.swap(m_mailbox->results);
        m_mailbox->waiting.store(false, std::memory_order_relaxed);
    }
    for (const OneShotResult &finished : results)
        onOneShotFinished(finished.socketId, finished.requestId, finished.job, finished.result);
}

BackgroundService::State WebSocketServer::state() const
{
    return State(m_state.load(std::memory_order_acquire));
}

QString WebSocketServer::address() const
{
    std::lock_guard<std::mutex> lock(m_addressMutex);
    return m_address;
}

int WebSocketServer::clientCount() const
{
    return m_clientCount.load(std::memory_order_acquire);
}

void WebSocketServer::requestStart(quint16 port)
{
    if (QThread::currentThread() == thread())
        return requestOnOwnThread(true, port);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_wanted = Wanted::Start;
    m_requestedPort = port;
    int stopped = int(State::Stopped);
    m_state.compare_exchange_strong(stopped, int(State::Starting), std::memory_order_acq_rel);
    m_requestWaiting.store(true, std::memory_order_release);
}

void WebSocketServer::requestStop()
{
    if (QThread::currentThread() == thread())
        return requestOnOwnThread(false, 0);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_wanted = Wanted::Stop;
    m_requestWaiting.store(true, std::memory_order_release);
}

void WebSocketServer::requestOnOwnThread(bool startIt, quint16 port)
{
    if (startIt)
        start(port);
    else
        stop();
}

bool WebSocketServer::shutDown(int waitMs)
{
    QThread *worker = thread();
    if (worker == QThread::currentThread()) {
        // Never moved to a thread of its own.
        delete this;
        return true;
    }
    const QDeadlineTimer deadline(waitMs);
    const std::shared_ptr<ShutDownState> state = m_shutDown;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_shutDownAsked = true;
        m_requestWaiting.store(true, std::memory_order_release);
    }
    if (!state->stopped.wait(deadline.remainingTimeAsDuration()))
        MLOG_WARN(Log, QStringLiteral("WebSocketServer did not stop within %1 ms").arg(waitMs));
    // The request ends the thread whenever the thread gets to it; from here on the server may be
    // gone at any moment.
    if (!worker->wait(deadline))
        return false;
    if (!state->threadEnded.load(std::memory_order_acquire))
        return false;
    delete worker;
    return true;
}

void WebSocketServer::onControlTick()
{
    if (m_mailbox->waiting.load(std::memory_order_acquire))
        takeOneShotResults();
    if (!m_requestWaiting.load(std::memory_order_acquire))
        return;
    Wanted wanted = Wanted::Nothing;
    quint16 port = 0;
    bool shutDownAsked = false;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        wanted = m_wanted;
        port = m_requestedPort;
        shutDownAsked = m_shutDownAsked;
        m_wanted = Wanted::Nothing;
        m_requestWaiting.store(false, std::memory_order_relaxed);
    }
    if (shutDownAsked) {
        stop();
        m_controlTimer->stop();
        m_shutDown->stopped.release();
        // The destructor then ends the thread.
        deleteLater();
        return;
    }
    if (wanted == Wanted::Start)
        start(port);
    else if (wanted == Wanted::Stop)
        stop();
}

void WebSocketServer::onDrainTick()
{
    if (m_mailbox->waiting.load(std::memory_order_acquire))
        takeOneShotResults();
    drainRingBuffer();
}

void WebSocketServer::Latch::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    changed.notify_all();
}

bool WebSocketServer::Latch::wait(std::chrono::nanoseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (timeout == std::chrono::nanoseconds::max()) {
        changed.wait(lock, [this] { return open; });
        return true;
    }
    return changed.wait_for(lock, timeout, [this] { return open; });
}

// ---- start and stop -------------------------------------------------------------------------

QHostAddress WebSocketServer::bindAddress(const QString &setting)
{
    const QString host = setting.trimmed();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    const QHostAddress address(host);
    if (address.isNull()) {
        MLOG_WARN(Log, QStringLiteral("services/websocket/bindHost \"%1\" is not an address; listening on 127.0.0.1").arg(host));
        return QHostAddress(QHostAddress::LocalHost);
    }
    return address;
}

void WebSocketServer::setAddress(const QHostAddress &host, quint16 port)
{
    QString text;
    if (port != 0) {
        const QString name = host.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(host.toString())
                                                                               : host.toString();
        text = QStringLiteral("ws://%1:%2").arg(name).arg(port);
    }
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_address = text;
}

void WebSocketServer::start(quint16 port)
{
    if (m_listener && m_listener->isListening()) {
        MLOG_WARN(Log, "WebSocketServer::start() called while already listening — ignoring");
        m_state.store(int(State::Listening), std::memory_order_release);
        return;
    }
    MLOG_INFO(Log, QStringLiteral("WebSocketServer::start() attempting port %1").arg(port));

    const AppSettings &settings = AppSettings::instance();
    m_jobSafety = JobSafety::fromSettings();
    m_allowAllJobs = settings.value(SettingsKeys::ServicesWebsocketAllowAllJobs).toBool();
    m_allowedOrigins = WebSocketAccess::parseOrigins(settings.value(SettingsKeys::ServicesWebsocketAllowedOrigins).toString());
    m_tokenGeneration = WebSocketAccess::tokenGeneration();
    const QHostAddress host = bindAddress(settings.value(SettingsKeys::ServicesWebsocketBindHost).toString());

    m_listener = new QTcpServer(this);
    if (!m_listener->listen(host, port)) {
        const quint16 next = quint16(port + 1);
        MLOG_WARN(Log, QStringLiteral("WebSocket server FAILED on port %1, error=%2 — trying %3")
                           .arg(port)
                           .arg(m_listener->errorString())
                           .arg(next));
        qWarning() << "WebSocket server FAILED on port" << port << "— trying" << next;
        if (!m_listener->listen(host, next)) {
            MLOG_ERROR(Log, QStringLiteral("WebSocket server FAILED on both ports: %1").arg(m_listener->errorString()));
            qWarning() << "WebSocket server FAILED on both ports:" << m_listener->errorString();
            m_listener->deleteLater();
            m_listener = nullptr;
            m_state.store(int(State::Stopped), std::memory_order_release);
            return;
        }
    }
    const quint16 bound = m_listener->serverPort();
    MLOG_INFO(Log, QStringLiteral("WebSocket server listening on port %1").arg(bound));
    if (!host.isLoopback()) {
        MLOG_WARN(Log, QStringLiteral("WebSocket server listens on %1 (services/websocket/bindHost): other hosts of the network can "
                                      "reach it; every client needs the access token")
                           .arg(host.toString()));
    }
    // It never listens itself: it reads the handshakes of the connections the listener accepted
    // and counted, and asks onOriginCheck before it answers one.
    m_server = new QWebSocketServer(QStringLiteral("Morva"), QWebSocketServer::NonSecureMode, this);
    connect(m_listener, &QTcpServer::newConnection, this, &WebSocketServer::onTcpConnection);
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketServer::onNewConnection);
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this, &WebSocketServer::onOriginCheck, Qt::DirectConnection);
    connect(m_server, &QWebSocketServer::closed, this, &WebSocketServer::onClosed);

    if (!m_timeTimer) {
        m_timeTimer = new QTimer(this);
        connect(m_timeTimer, &QTimer::timeout, this, &WebSocketServer::sendTimeToClients);
    }
    m_timeTimer->start(TimeIntervalMs);
    if (!m_drainTimer) {
        m_drainTimer = new QTimer(this);
        m_drainTimer->setInterval(DrainIntervalMs);
        connect(m_drainTimer, &QTimer::timeout, this, &WebSocketServer::onDrainTick);
    }
    if (!m_expiryTimer) {
        m_expiryTimer = new QTimer(this);
        m_expiryTimer->setInterval(std::clamp(m_limits.oneShotTimeoutMs / 4, 10, 1000));
        connect(m_expiryTimer, &QTimer::timeout, this, &WebSocketServer::expireOneShots);
    }
    if (!m_sweepTimer) {
        m_sweepTimer = new QTimer(this);
        m_sweepTimer->setInterval(std::clamp(std::min(m_limits.handshakeTimeoutMs, m_limits.idleTimeoutMs) / 4, 10, 1000));
        connect(m_sweepTimer, &QTimer::timeout, this, &WebSocketServer::sweep);
    }
    if (!m_cursor)
        m_cursor = JobResultRing::instance().subscribe();
    m_drainTimer->start();
    m_sweepTimer->start();

    m_boundPort.store(bound, std::memory_order_release);
    setAddress(host, bound);
    m_state.store(int(State::Listening), std::memory_order_release);
    MLOG_INFO(Log, QStringLiteral("WebSocketServer::start() done, server=%1 isListening=%2")
                       .arg(hex(m_server))
                       .arg(m_listener->isListening() ? 1 : 0));
}

void WebSocketServer::stop()
{
    if (m_drainTimer)
        m_drainTimer->stop();
    if (m_timeTimer)
        m_timeTimer->stop();
    if (m_expiryTimer)
        m_expiryTimer->stop();
    if (m_sweepTimer)
        m_sweepTimer->stop();
    const QList<QTcpSocket *> handshaking = m_handshaking.keys();
    m_handshaking.clear();
    for (QTcpSocket *tcp : handshaking) {
        tcp->disconnect(this);
        tcp->abort();
    }
    if (m_server) {
        m_server->disconnect();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Its connections go with it; those past their handshake are closed below and cope with it.
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    const QList<QWebSocket *> awaiting = m_awaitingToken.keys();
    m_awaitingToken.clear();
    for (QWebSocket *socket : awaiting)
        closeAndRelease(socket, QWebSocketProtocol::CloseCodeNormal, QString());
    const QList<QWebSocket *> clients = m_clients;
    m_clients.clear();
    m_socketsById.clear();
    m_idsBySocket.clear();
    m_pendingOneShots.clear();
    updatePendingCount();
    for (QWebSocket *socket : clients)
        closeAndRelease(socket, QWebSocketProtocol::CloseCodeNormal, QString());
    m_boundPort.store(0, std::memory_order_release);
    setAddress(QHostAddress(), 0);
    m_clientCount.store(0, std::memory_order_release);
    countConnections();
    m_state.store(int(State::Stopped), std::memory_order_release);
    emit clientCountChanged(0);
    stopDiscoveryListener();
    MLOG_INFO(Log, "WebSocketServer::stop()");
}

void WebSocketServer::onClosed()
{
}

// ---- clients --------------------------------------------------------------------------------

WebSocketServer::Client *WebSocketServer::clientOf(QWebSocket *socket)
{
    const auto it = m_idsBySocket.find(socket);
    return it == m_idsBySocket.end() ? nullptr : &*it;
}

WebSocketServer::Client *WebSocketServer::clientOf(quint64 socketId)
{
    QWebSocket *socket = m_socketsById.value(socketId);
    return socket ? clientOf(socket) : nullptr;
}

void WebSocketServer::onTcpConnection()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *tcp = m_listener->nextPendingConnection();
        if (!tcp)
            return;
        const int held = int(m_handshaking.size() + m_awaitingToken.size() + m_clients.size());
        if (held >= m_limits.maxClients && !makeRoom()) {
            noteRefusal(QStringLiteral("%1 clients connected already, %2 refused").arg(held).arg(tcp->peerAddress().toString()));
            tcp->abort();
            tcp->deleteLater();
            continue;
        }
        // What a handshake may take; a longer head is never read and times out.
        tcp->setReadBufferSize(m_limits.maxHandshakeBytes);
        m_handshaking.insert(tcp, m_clock.elapsed());
        auto forget = [this, tcp] {
            if (m_handshaking.remove(tcp))
                countConnections();
        };
        connect(tcp, &QAbstractSocket::disconnected, this, forget);
        connect(tcp, &QObject::destroyed, this, forget);
        countConnections();
        m_server->handleConnection(tcp);
    }
}

void WebSocketServer::onOriginCheck(QWebSocketCorsAuthenticator *authenticator)
{
    // Before the handshake is answered: a refused Origin gets 403 and never a WebSocket.
    if (WebSocketAccess::decide(authenticator->origin(), std::nullopt, m_allowedOrigins) == WebSocketAccess::Verdict::RefuseOrigin) {
        authenticator->setAllowed(false);
        noteRefusal(QStringLiteral("Origin \"%1\" is not allowed").arg(printable(authenticator->origin())));
    }
}

void WebSocketServer::onNewConnection()
{
    while (m_server) {
        QWebSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        // Its connection leaves the handshakes; its time runs on from the accept.
        qint64 acceptedMs = m_clock.elapsed();
        for (auto it = m_handshaking.begin(); it != m_handshaking.end(); ++it) {
            QTcpSocket *tcp = it.key();
            if (tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()) {
                acceptedMs = it.value();
                m_handshaking.erase(it);
                tcp->disconnect(this);
                tcp->setReadBufferSize(0);
                break;
            }
        }
        // Ours, not the WebSocket server's: a stop deletes that one and closes the clients itself.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(m_limits.maxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(m_limits.maxMessageBytes);
        connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::processTextMessage);
        connect(socket, &QWebSocket::disconnected, this, &WebSocketServer::socketDisconnected);
        judge(socket, acceptedMs, WebSocketAccess::tokenOfRequest(socket->requestUrl()), QString());
    }
}

void WebSocketServer::judge(QWebSocket *socket, qint64 acceptedMs, const std::optional<QString> &token, const QString &firstMessage)
{
    // Read before the token is checked: a renewal in between only closes this client once more.
    const quint64 generation = WebSocketAccess::tokenGeneration();
    switch (WebSocketAccess::decide(socket->origin(), token, m_allowedOrigins)) {
    case WebSocketAccess::Verdict::Admit: {
        Client client;
        client.id = m_nextSocketId++;
        client.tokenGeneration = generation;
        client.lastTrafficMs = m_clock.elapsed();
        admit(socket, client);
        if (!firstMessage.isEmpty() && WsMessage::parse(firstMessage))
            handleCommand(socket, firstMessage);
        return;
    }
    case WebSocketAccess::Verdict::AwaitToken:
        m_awaitingToken.insert(socket, acceptedMs);
        countConnections();
        return;
    case WebSocketAccess::Verdict::RefuseOrigin:
        refuse(socket, QStringLiteral("Origin \"%1\" is not allowed").arg(printable(socket->origin())));
        return;
    case WebSocketAccess::Verdict::RefuseToken:
        refuse(socket, QStringLiteral("no valid access token"));
        return;
    }
}

void WebSocketServer::admit(QWebSocket *socket, const Client &client)
{
    m_socketsById.insert(client.id, socket);
    m_idsBySocket.insert(socket, client);
    m_clients.append(socket);
    m_clientCount.store(int(m_clients.size()), std::memory_order_release);
    countConnections();
    // What leaves for it and what it sends keep it from being idle.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { touch(socket); });
    connect(socket, &QWebSocket::pong, this, [this, socket] { touch(socket); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] { touch(socket); });
    MLOG_INFO(Log, QStringLiteral("WebSocket client %1 connected from %2%3")
                       .arg(client.id)
                       .arg(socket->peerAddress().toString())
                       .arg(socket->origin().isEmpty() ? QString() : QStringLiteral(", origin \"%1\"").arg(printable(socket->origin()))));
    emit clientCountChanged(int(m_clients.size()));
    sendTo(socket, WsReplies::toText(WsReplies::greeting(client.id)));
}

void WebSocketServer::refuse(QWebSocket *socket, const QString &why)
{
    noteRefusal(QStringLiteral("%1 from %2").arg(why, socket->peerAddress().toString()));
    closeAndRelease(socket, QWebSocketProtocol::CloseCodePolicyViolated, why);
    countConnections();
}

void WebSocketServer::noteRefusal(const QString &why)
{
    ++m_refusalsUnlogged;
    if (m_sinceRefusalLog.isValid() && m_sinceRefusalLog.elapsed() < RefusalLogIntervalMs)
        return;
    MLOG_WARN(Log, QStringLiteral("WebSocket connection refused: %1%2")
                       .arg(why)
                       .arg(m_refusalsUnlogged > 1 ? QStringLiteral(" (%1 refused since the last report)").arg(m_refusalsUnlogged) : QString()));
    m_refusalsUnlogged = 0;
    m_sinceRefusalLog.start();
}

bool WebSocketServer::makeRoom()
{
    QTcpSocket *oldestHandshake = nullptr;
    QWebSocket *oldestWaiting = nullptr;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (auto it = m_handshaking.cbegin(); it != m_handshaking.cend(); ++it) {
        if (it.value() < oldest) {
            oldest = it.value();
            oldestHandshake = it.key();
        }
    }
    for (auto it = m_awaitingToken.cbegin(); it != m_awaitingToken.cend(); ++it) {
        if (it.value() < oldest) {
            oldest = it.value();
            oldestHandshake = nullptr;
            oldestWaiting = it.key();
        }
    }
    if (oldestHandshake) {
        m_handshaking.remove(oldestHandshake);
        noteRefusal(QStringLiteral("%1 closed in its handshake to make room").arg(oldestHandshake->peerAddress().toString()));
        oldestHandshake->abort();
        return true;
    }
    if (oldestWaiting) {
        m_awaitingToken.remove(oldestWaiting);
        refuse(oldestWaiting, QStringLiteral("closed to make room before it sent the access token"));
        return true;
    }
    return false;
}

void WebSocketServer::touch(QWebSocket *socket)
{
    if (Client *client = clientOf(socket))
        client->lastTrafficMs = m_clock.elapsed();
}

void WebSocketServer::sweep()
{
    const qint64 now = m_clock.elapsed();
    // Taken out of their table first: closing them may call back into it.
    auto takeLate = [this, now](auto &table) {
        QList<typename std::decay_t<decltype(table)>::key_type> late;
        for (auto it = table.begin(); it != table.end();) {
            if (now - it.value() >= m_limits.handshakeTimeoutMs) {
                late << it.key();
                it = table.erase(it);
            } else {
                ++it;
            }
        }
        return late;
    };
    for (QTcpSocket *tcp : takeLate(m_handshaking)) {
        noteRefusal(QStringLiteral("no WebSocket handshake within %1 ms from %2").arg(m_limits.handshakeTimeoutMs).arg(tcp->peerAddress().toString()));
        tcp->abort();
    }
    for (QWebSocket *socket : takeLate(m_awaitingToken))
        refuse(socket, QStringLiteral("no access token within %1 ms").arg(m_limits.handshakeTimeoutMs));

    const quint64 generation = WebSocketAccess::tokenGeneration();
    const bool renewed = generation != m_tokenGeneration;
    m_tokenGeneration = generation;
    QList<QPair<QWebSocket *, QString>> closing;
    for (auto it = m_idsBySocket.cbegin(); it != m_idsBySocket.cend(); ++it) {
        if (renewed && it->tokenGeneration != generation)
            closing.append({it.key(), QStringLiteral("the access token was renewed")});
        else if (now - it->lastTrafficMs >= m_limits.idleTimeoutMs)
            closing.append({it.key(), QStringLiteral("no traffic for %1 ms").arg(m_limits.idleTimeoutMs)});
    }
    for (const auto &[socket, why] : closing) {
        const bool idle = why.startsWith(QLatin1String("no traffic"));
        dropClient(socket, idle ? QWebSocketProtocol::CloseCodeGoingAway : QWebSocketProtocol::CloseCodePolicyViolated, why);
    }
    countConnections();
}

void WebSocketServer::countConnections()
{
    m_connectionCount.store(int(m_handshaking.size() + m_awaitingToken.size() + m_clients.size()), std::memory_order_release);
}

void WebSocketServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    if (m_awaitingToken.remove(socket)) {
        socket->deleteLater();
        countConnections();
        return;
    }
    if (const Client *client = clientOf(socket)) {
        const quint64 id = client->id;
        m_idsBySocket.remove(socket);
        m_socketsById.remove(id);
        removePendingOf(id);
    }
    m_clients.removeAll(socket);
    socket->deleteLater();
    m_clientCount.store(int(m_clients.size()), std::memory_order_release);
    countConnections();
    emit clientCountChanged(int(m_clients.size()));
}

void WebSocketServer::closeAndRelease(QWebSocket *socket, quint16 code, const QString &reason)
{
    socket->disconnect(this);
    // Its unsent data still counts against the bound of all clients until it goes.
    m_closing.insert(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_closing.remove(socket); });
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    socket->flush();
    // A client that does not answer the close (or reads nothing) is cut after the grace time.
    QTimer::singleShot(m_limits.closeGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void WebSocketServer::dropClient(QWebSocket *socket, quint16 code, const QString &reason)
{
    quint64 id = 0;
    if (const Client *client = clientOf(socket)) {
        id = client->id;
        m_idsBySocket.remove(socket);
        m_socketsById.remove(id);
        removePendingOf(id);
    }
    m_clients.removeAll(socket);
    MLOG_WARN(Log, QStringLiteral("WebSocket client %1 closed: %2").arg(id).arg(reason));
    closeAndRelease(socket, code, reason);
    m_clientCount.store(int(m_clients.size()), std::memory_order_release);
    countConnections();
    emit clientCountChanged(int(m_clients.size()));
}

bool WebSocketServer::sendTo(QWebSocket *socket, const QString &text)
{
    if (!socket->isValid())
        return true;
    socket->sendTextMessage(text);
    if (socket->bytesToWrite() <= m_limits.maxUnsentBytes)
        return true;
    dropClient(socket, QWebSocketProtocol::CloseCodePolicyViolated,
               QStringLiteral("more than %1 bytes not yet sent").arg(m_limits.maxUnsentBytes));
    return false;
}

void WebSocketServer::broadcast(const QString &text)
{
    // A copy: a client closed for its backlog leaves the list on the way.
    const QList<QWebSocket *> clients = m_clients;
    for (QWebSocket *socket : clients)
        sendTo(socket, text);
    enforceTotalUnsent();
}

void WebSocketServer::enforceTotalUnsent()
{
    auto unsent = [](QWebSocket *socket) { return socket->bytesToWrite(); };
    qint64 total = 0;
    for (QWebSocket *socket : std::as_const(m_clients))
        total += unsent(socket);
    for (QWebSocket *socket : std::as_const(m_closing))
        total += unsent(socket);
    while (total > m_limits.maxTotalUnsentBytes) {
        // The one holding the most goes first, its data at once: it reads nothing anyway.
        QWebSocket *most = nullptr;
        qint64 mostBytes = 0;
        auto weigh = [&](QWebSocket *socket) {
            if (unsent(socket) > mostBytes) {
                mostBytes = unsent(socket);
                most = socket;
            }
        };
        std::for_each(m_clients.cbegin(), m_clients.cend(), weigh);
        std::for_each(m_closing.cbegin(), m_closing.cend(), weigh);
        if (!most)
            break;
        total -= mostBytes;
        if (!m_closing.contains(most))
            dropClient(most, QWebSocketProtocol::CloseCodePolicyViolated,
                       QStringLiteral("the unsent data of all clients passed %1 bytes, %2 of them its own")
                           .arg(m_limits.maxTotalUnsentBytes)
                           .arg(mostBytes));
        most->abort();
    }
    if (total > m_unsentPeak.load(std::memory_order_relaxed))
        m_unsentPeak.store(total, std::memory_order_release);
}

void WebSocketServer::sendText(const QString &text)
{
    broadcast(text);
}

void WebSocketServer::sendTimeToClients()
{
    broadcast(WsReplies::toText(WsReplies::time(QDateTime::currentDateTime())));
}

// ---- pushes ---------------------------------------------------------------------------------

void WebSocketServer::drainRingBuffer()
{
    QElapsedTimer elapsed;
    elapsed.start();
    int count = 0;
    JobPtr job;
    int result = 0;
    while (count < DrainBatch && JobResultRing::instance().read(m_cursor, job, result)) {
        ++count;
        onJobFinished(job, result);
    }
    if (count > 0)
        MLOG_DEBUG(Log, QStringLiteral("drainRingBuffer consumed %1 jobs").arg(count));
    m_drainMetric.record(elapsed.nsecsElapsed());
}

void WebSocketServer::onJobFinished(JobPtr argJob, int result)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (argJob && !m_clients.isEmpty()) {
        CJob copy = *argJob;
        if (TranslationMgr *translator = TranslationMgr::instance())
            translator->translateJob(copy);
        broadcast(WsReplies::toText(WsReplies::jobPush(copy, result)));
    }
    m_jobPushMetric.record(elapsed.nsecsElapsed());
}

// ---- commands -------------------------------------------------------------------------------

void WebSocketServer::reply(QWebSocket *socket, const QJsonObject &object)
{
    sendTo(socket, WsReplies::toText(object));
    enforceTotalUnsent();
}

void WebSocketServer::processTextMessage(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    const auto waiting = m_awaitingToken.find(socket);
    if (waiting != m_awaitingToken.end()) {
        // Its first message: the token, and maybe a command besides.
        const qint64 acceptedMs = waiting.value();
        m_awaitingToken.erase(waiting);
        judge(socket, acceptedMs, WebSocketAccess::tokenOfMessage(message), message);
        return;
    }
    touch(socket);
    handleCommand(socket, message);
}

void WebSocketServer::handleCommand(QWebSocket *socket, const QString &message)
{
    const std::unique_ptr<WsMessage> parsed = WsMessage::parse(message);
    if (!parsed) {
        reply(socket, WsReplies::error(QLatin1String(WsReplies::UnknownCommand), QLatin1String(WsReplies::UnknownCommandMessage)));
        return;
    }
    // Every accepted client proved itself at its handshake; a phone the server connected to did
    // not, and sends the token with each job command.
    const Client *known = clientOf(socket);
    if (!known && parsed->isJobCommand()
        && WebSocketAccess::decide(QString(), parsed->token, m_allowedOrigins) != WebSocketAccess::Verdict::Admit) {
        reply(socket, WsReplies::error(QLatin1String(WsReplies::Unauthorized), QLatin1String(WsReplies::UnauthorizedMessage), parsed->requestId));
        return;
    }
    dispatch(socket, known ? *known : Client(), *parsed);
}

void WebSocketServer::dispatch(QWebSocket *socket, const Client &client, const WsMessage &message)
{
    const QString &requestId = message.requestId;
    switch (message.type) {
    case WsMessage::StartJob: {
        const auto &start = static_cast<const WsStartJobMsg &>(message);
        if (!mayRun(start.job)) {
            reply(socket, WsReplies::error(QLatin1String(WsReplies::JobNotAllowed), QLatin1String(WsReplies::JobNotAllowedMessage), requestId));
            return;
        }
        const JobStartParams params{start.prg, start.job, start.arg, start.virtualName, start.requestorId};
        QString error;
        if (m_jobManager->startJob(params, &error))
            reply(socket, WsReplies::jobAck(QStringLiteral("startJob"), start.prg, start.job, requestId));
        else
            reply(socket, WsReplies::error(QLatin1String(WsReplies::StartFailed), error, requestId));
        return;
    }
    case WsMessage::StopJob: {
        const auto &stopMsg = static_cast<const WsStopJobMsg &>(message);
        QString error;
        if (m_jobManager->stopJob(stopMsg.prg, stopMsg.job, &error))
            reply(socket, WsReplies::jobAck(QStringLiteral("stopJob"), stopMsg.prg, stopMsg.job, requestId));
        else
            reply(socket, WsReplies::error(QLatin1String(WsReplies::StopFailed), error, requestId));
        return;
    }
    case WsMessage::ListJobs:
        reply(socket, WsReplies::jobList(m_jobManager->getManagedJobs(), requestId));
        return;
    case WsMessage::Ping:
        reply(socket, WsReplies::pong(requestId));
        return;
    case WsMessage::RunJobOnce:
        runJobOnce(socket, client, static_cast<const WsRunJobOnceMsg &>(message));
        return;
    default:
        return;
    }
}

bool WebSocketServer::mayRun(const QString &jobName) const
{
    return m_allowAllJobs || m_jobSafety.isReadOnly(jobName);
}

void WebSocketServer::runJobOnce(QWebSocket *socket, const Client &client, const WsRunJobOnceMsg &message)
{
    const QString &requestId = message.requestId;
    auto refuse = [&](const char *code, const char *text) {
        reply(socket, WsReplies::error(QLatin1String(code), QLatin1String(text), requestId));
    };
    if (client.id == 0 || client.id != message.socketId)
        return refuse(WsReplies::InvalidSocketId, WsReplies::InvalidSocketIdMessage);
    QRunnerThread *runner = m_runner.load(std::memory_order_acquire);
    if (!runner)
        return refuse(WsReplies::RunnerNotReady, WsReplies::RunnerNotReadyMessage);
    if (!mayRun(message.job))
        return refuse(WsReplies::JobNotAllowed, WsReplies::JobNotAllowedMessage);
    const QString key = PendingOneShot::key(client.id, requestId);
    const bool replaces = m_pendingOneShots.contains(key);
    if (!replaces && client.pendingOneShots >= m_limits.maxPendingPerClient)
        return refuse(WsReplies::TooManyPending, WsReplies::TooManyPendingMessage);
    if (m_inFlightTotal >= m_limits.maxOneShotsInFlight)
        return refuse(WsReplies::RunnerBusy, WsReplies::RunnerBusyMessage);

    CJob job;
    job.ecuName = toUtf8(message.prg);
    job.jobName = toUtf8(message.job);
    job.argument = toUtf8(message.arg);
    job.requestorId = toUtf8(QStringLiteral("ws-once-%1").arg(client.id));

    m_pendingOneShots.insert(key, PendingOneShot{client.id, requestId, m_clock.elapsed() + m_limits.oneShotTimeoutMs});
    if (!replaces) {
        if (Client *known = clientOf(socket))
            ++known->pendingOneShots;
    }
    updatePendingCount();
    if (!m_expiryTimer->isActive())
        m_expiryTimer->start();
    if (!sendTo(socket, WsReplies::toText(WsReplies::jobAck(QStringLiteral("runJobOnce"), message.prg, message.job, requestId))))
        return; // closed for its backlog: nobody is left to answer
    ++m_inFlight[key];
    m_inFlightCount.store(++m_inFlightTotal, std::memory_order_release);
    runner->executeOneShot(job, client.id, requestId);
}

void WebSocketServer::onOneShotFinished(quint64 socketId, const QString &requestId, JobPtr job, int result)
{
    const QString key = PendingOneShot::key(socketId, requestId);
    const auto flying = m_inFlight.find(key);
    if (flying != m_inFlight.end()) {
        if (--*flying <= 0)
            m_inFlight.erase(flying);
        m_inFlightCount.store(--m_inFlightTotal, std::memory_order_release);
    }
    const auto pending = m_pendingOneShots.find(key);
    if (pending == m_pendingOneShots.end()) {
        MLOG_WARN(Log, QStringLiteral("OneShot finished but no pending entry for key=%1").arg(morva::escapeForLog(key)));
        return;
    }
    m_pendingOneShots.erase(pending);
    updatePendingCount();
    if (Client *client = clientOf(socketId))
        --client->pendingOneShots;
    QWebSocket *socket = m_socketsById.value(socketId);
    if (!socket || !socket->isValid()) {
        MLOG_WARN(Log, QStringLiteral("OneShot finished but client disconnected, socketId=%1").arg(socketId));
        return;
    }
    reply(socket, WsReplies::oneShotResult(job ? *job : CJob(), result, requestId));
}

void WebSocketServer::expireOneShots()
{
    const qint64 now = m_clock.elapsed();
    QList<PendingOneShot> expired;
    for (auto it = m_pendingOneShots.begin(); it != m_pendingOneShots.end();) {
        if (it->deadlineMs <= now) {
            expired.append(*it);
            it = m_pendingOneShots.erase(it);
        } else {
            ++it;
        }
    }
    if (m_pendingOneShots.isEmpty())
        m_expiryTimer->stop();
    if (expired.isEmpty())
        return;
    updatePendingCount();
    for (const PendingOneShot &late : expired) {
        MLOG_INFO(Log, QStringLiteral("OneShot timed out, key=%1").arg(morva::escapeForLog(PendingOneShot::key(late.socketId, late.requestId))));
        if (Client *client = clientOf(late.socketId))
            --client->pendingOneShots;
        if (QWebSocket *socket = m_socketsById.value(late.socketId))
            reply(socket, WsReplies::error(QLatin1String(WsReplies::OneShotTimeout), QLatin1String(WsReplies::OneShotTimeoutMessage),
                                           late.requestId));
    }
}

void WebSocketServer::removePendingOf(quint64 socketId)
{
    for (auto it = m_pendingOneShots.begin(); it != m_pendingOneShots.end();) {
        if (it->socketId == socketId)
            it = m_pendingOneShots.erase(it);
        else
            ++it;
    }
    updatePendingCount();
}

void WebSocketServer::updatePendingCount()
{
    m_pendingCount.store(int(m_pendingOneShots.size()), std::memory_order_release);
}

// ---- phones ---------------------------------------------------------------------------------

QList<DiscoveredPhone> WebSocketServer::discoveredPhones() const
{
    std::lock_guard<std::mutex> lock(m_phonesMutex);
    return m_phonesCopy;
}

void WebSocketServer::publishPhones()
{
    std::lock_guard<std::mutex> lock(m_phonesMutex);
    m_phonesCopy = m_phones;
}

void WebSocketServer::startDiscoveryListener(quint16 beaconPort)
{
    if (m_discoverySocket) {
        MLOG_INFO(Log, "Discovery listener already running");
        return;
    }
    m_discoverySocket = new QUdpSocket(this);
    if (!m_discoverySocket->bind(QHostAddress::AnyIPv4, beaconPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        MLOG_ERROR(Log, QStringLiteral("Failed to bind discovery listener to port %1").arg(beaconPort));
        m_discoverySocket->deleteLater();
        m_discoverySocket = nullptr;
        return;
    }
    if (m_discoverySocket->joinMulticastGroup(QHostAddress(QLatin1String(DiscoveryGroup))))
        MLOG_INFO(Log, QStringLiteral("Joined multicast group %1").arg(QLatin1String(DiscoveryGroup)));
    else
        MLOG_WARN(Log, QStringLiteral("Failed to join multicast group %1, falling back to broadcast only").arg(QLatin1String(DiscoveryGroup)));
    connect(m_discoverySocket, &QUdpSocket::readyRead, this, &WebSocketServer::onDiscoveryDatagram);
    m_discoveryPort.store(m_discoverySocket->localPort(), std::memory_order_release);
    MLOG_INFO(Log, QStringLiteral("Discovery listener started on UDP port %1").arg(m_discoverySocket->localPort()));
}

void WebSocketServer::stopDiscoveryListener()
{
    if (m_discoverySocket) {
        m_discoverySocket->disconnect(this);
        m_discoverySocket->close();
        m_discoverySocket->deleteLater();
        m_discoverySocket = nullptr;
        m_discoveryPort.store(0, std::memory_order_release);
        MLOG_INFO(Log, "Discovery listener stopped");
    }
    m_phones.clear();
    m_phoneLimitLogged = false;
    publishPhones();
}

void WebSocketServer::onDiscoveryDatagram()
{
    const qint64 now = m_nowMs();
    while (m_discoverySocket && m_discoverySocket->hasPendingDatagrams()) {
        const qint64 size = m_discoverySocket->pendingDatagramSize();
        QByteArray data;
        QHostAddress sender;
        quint16 senderPort = 0;
        if (size > MaxBeaconBytes) {
            m_discoverySocket->readDatagram(nullptr, 0, &sender, &senderPort);
            MLOG_DEBUG(Log, QStringLiteral("Discovery datagram from %1:%2 of %3 bytes: too large for a beacon")
                                .arg(sender.toString()).arg(senderPort).arg(size));
            continue;
        }
        data.resize(qsizetype(std::max<qint64>(size, 0)));
        const qint64 read = m_discoverySocket->readDatagram(data.data(), data.size(), &sender, &senderPort);
        data.resize(qsizetype(std::max<qint64>(read, 0)));
        MLOG_DEBUG(Log, QStringLiteral("Discovery datagram from %1:%2 data=%3")
                            .arg(sender.toString()).arg(senderPort).arg(morva::escapeForLog(QString::fromUtf8(data))));
        const PhoneBeacon beacon = PhoneBeacon::parse(data);
        switch (beacon.status) {
        case PhoneBeacon::Status::InvalidJson:
            MLOG_DEBUG(Log, "Discovery: invalid JSON");
            continue;
        case PhoneBeacon::Status::WrongType:
            MLOG_DEBUG(Log, QStringLiteral("Discovery: wrong type='%1'").arg(morva::escapeForLog(beacon.type)));
            continue;
        case PhoneBeacon::Status::EmptyIpOrPort:
            MLOG_DEBUG(Log, "Discovery: empty ip or port");
            continue;
        case PhoneBeacon::Status::Ok:
            break;
        }
        const QHostAddress named(beacon.ip);
        const bool matches = !named.isNull() && named.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
        const auto known = std::find_if(m_phones.begin(), m_phones.end(), [&beacon](const DiscoveredPhone &phone) {
            return phone.ip == beacon.ip && phone.port == beacon.port;
        });
        if (known != m_phones.end()) {
            known->lastSeenMs = now;
            known->sender = sender.toString();
            known->senderMatches = matches;
            continue;
        }
        if (m_phones.size() >= m_limits.maxDiscoveredPhones) {
            if (!m_phoneLimitLogged)
                MLOG_WARN(Log, QStringLiteral("Discovery: %1 phones listed already, further beacons ignored").arg(m_phones.size()));
            m_phoneLimitLogged = true;
            continue;
        }
        m_phones.append(DiscoveredPhone{beacon.ip, beacon.port, now, sender.toString(), matches});
        MLOG_INFO(Log, QStringLiteral("New phone discovered: %1:%2 (total=%3)%4")
                           .arg(morva::escapeForLog(beacon.ip))
                           .arg(beacon.port)
                           .arg(m_phones.size())
                           .arg(matches ? QString() : QStringLiteral(", beacon sent from %1: not connected to").arg(sender.toString())));
        emit phoneDiscovered(beacon.ip, beacon.port);
    }
    const auto removed = m_phones.removeIf([now](const DiscoveredPhone &phone) { return now - phone.lastSeenMs > PhoneMaxAgeMs; });
    if (removed > 0 && m_phones.size() < m_limits.maxDiscoveredPhones)
        m_phoneLimitLogged = false;
    publishPhones();
}

bool WebSocketServer::isConnectedToPhone(const QString &ip, quint16 port) const
{
    return std::any_of(m_clients.begin(), m_clients.end(), [&](QWebSocket *socket) {
        const QUrl url = socket->requestUrl();
        return socket->isValid() && url.host(QUrl::FullyDecoded) == ip && url.port() == int(port);
    });
}

void WebSocketServer::connectToPhone(const QString &ip, quint16 port)
{
    if (isConnectedToPhone(ip, port)) {
        MLOG_DEBUG(Log, QStringLiteral("Already connected to phone %1:%2").arg(morva::escapeForLog(ip)).arg(port));
        return;
    }
    const qsizetype held = m_handshaking.size() + m_awaitingToken.size() + m_clients.size();
    if (held >= m_limits.maxClients) {
        MLOG_WARN(Log, QStringLiteral("Not connecting to phone %1:%2: %3 clients connected already").arg(morva::escapeForLog(ip)).arg(port).arg(held));
        return;
    }
    MLOG_INFO(Log, QStringLiteral("Connecting to phone WebSocket at %1:%2").arg(morva::escapeForLog(ip)).arg(port));
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(m_limits.maxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(m_limits.maxMessageBytes);
    connect(socket, &QWebSocket::connected, this, [this, socket, ip, port] {
        m_clients.append(socket);
        m_clientCount.store(int(m_clients.size()), std::memory_order_release);
        countConnections();
        MLOG_INFO(Log, QStringLiteral("Connected to phone WebSocket at %1:%2, total clients=%3").arg(morva::escapeForLog(ip)).arg(port).arg(m_clients.size()));
        emit clientCountChanged(int(m_clients.size()));
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket, ip, port] {
        // A connection that never came up is a failed attempt, whichever signal Qt sends first.
        if (m_clients.contains(socket))
            MLOG_INFO(Log, QStringLiteral("Disconnected from phone WebSocket %1:%2").arg(morva::escapeForLog(ip)).arg(port));
        else
            MLOG_WARN(Log, QStringLiteral("Phone WebSocket error connecting to %1:%2 error=%3").arg(morva::escapeForLog(ip)).arg(port).arg(int(socket->error())));
        releasePhoneSocket(socket);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket, ip, port](QAbstractSocket::SocketError error) {
        MLOG_WARN(Log, QStringLiteral("Phone WebSocket error connecting to %1:%2 error=%3").arg(morva::escapeForLog(ip)).arg(port).arg(int(error)));
        releasePhoneSocket(socket);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::processTextMessage);
    socket->open(QUrl(QStringLiteral("ws://%1:%2/ws").arg(ip).arg(port)));
}

void WebSocketServer::releasePhoneSocket(QWebSocket *socket)
{
    // Error and disconnection may both come; the second finds nothing left to do but the signal.
    socket->disconnect(this);
    m_clients.removeAll(socket);
    socket->deleteLater();
    m_clientCount.store(int(m_clients.size()), std::memory_order_release);
    countConnections();
    emit clientCountChanged(int(m_clients.size()));
}

void WebSocketServer::connectToAllDiscoveredPhones()
{
    const QList<DiscoveredPhone> phones = m_phones;
    for (const DiscoveredPhone &phone : phones) {
        if (!phone.senderMatches) {
            MLOG_WARN(Log, QStringLiteral("Not connecting to phone %1:%2: its beacon came from %3").arg(morva::escapeForLog(phone.ip)).arg(phone.port).arg(phone.sender));
            continue;
        }
        if (!isConnectedToPhone(phone.ip, phone.port))
            connectToPhone(phone.ip, phone.port);
    }
}
