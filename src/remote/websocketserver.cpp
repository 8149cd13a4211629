#include "remote/websocketserver.h"

#include "core/appsettings.h"
#include "core/jobqueuemanager.h"
#include "core/jobstartparams.h"
#include "core/morvalog.h"
#include "core/ringdrainclock.h"
#include "core/translationmgr.h"
#include "core/tsanannotations.h"
#include "core/unitsystem.h"
#include "core/utf8.h"
#include "remote/websocketaccess.h"
#include "remote/wsgate.h"
#include "remote/wsmessage.h"
#include "remote/wsreplies.h"
#include "scripting/commandbus.h"
#include "scripting/runneroneshots.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace {

const char *const WebSocketServerLog = "websocket";
constexpr int TimeIntervalMs = 5000;
constexpr int DrainIntervalMs = 2;
constexpr int DrainBatch = 10;
constexpr int PerfReportMs = 2000;

QTimer *makeTimer(QObject *owner, int intervalMs, std::function<void()> onTimeout)
{
    auto *timer = new QTimer(owner);
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(onTimeout));
    return timer;
}

// The arguments of a job command as the client sent them (its token is not among them).
QJsonObject wsCommandArguments(const WsMessage &message)
{
    QJsonObject arguments;
    switch (message.type) {
    case WsMessage::StartJob: {
        const auto &start = static_cast<const WsStartJobMsg &>(message);
        arguments
            = QJsonObject{{QStringLiteral("prg"), start.prg}, {QStringLiteral("job"), start.job},
                {QStringLiteral("arg"), start.arg}, {QStringLiteral("virtual"), start.virtualName},
                {QStringLiteral("requestorId"), start.requestorId}};
        break;
    }
    case WsMessage::StopJob: {
        const auto &stop = static_cast<const WsStopJobMsg &>(message);
        arguments
            = QJsonObject{{QStringLiteral("prg"), stop.prg}, {QStringLiteral("job"), stop.job}};
        break;
    }
    case WsMessage::RunJobOnce: {
        const auto &once = static_cast<const WsRunJobOnceMsg &>(message);
        arguments = QJsonObject{{QStringLiteral("prg"), once.prg},
            {QStringLiteral("job"), once.job}, {QStringLiteral("arg"), once.arg},
            {QStringLiteral("socketId"), double(once.socketId)}};
        break;
    }
    default:
        break;
    }
    if (!message.requestId.isEmpty())
        arguments.insert(QStringLiteral("requestId"), message.requestId);
    return arguments;
}

// Starts or stops timer as wanted, leaving a running one running (its phase kept).
void runWhile(QTimer *timer, bool wanted)
{
    if (wanted && !timer->isActive())
        timer->start();
    else if (!wanted && timer->isActive())
        timer->stop();
}

} // namespace

WebSocketServer::WebSocketServer(QObject *parent)
    : QObject(parent)
    , m_threadEnded(std::make_shared<ThreadEnd>())
    , m_jobManager(new JobQueueManager(this))
    , m_jobs(m_jobManager,
          [this](const QString &command, const QString &job) { return mayRun(command, job); })
    , m_phones(new PhoneLinks(this))
    , m_gate(new WsGate(this))
    , m_jobPushMetric(QStringLiteral("WebSocketServer::onJobFinished"), PerfReportMs)
    , m_drainMetric(QStringLiteral("WebSocketServer::drainRingBuffer"), PerfReportMs)
    , m_reader(PlayedPolicy::passMarked(), WebSocketServerLog, QStringLiteral("The WebSocket push"),
          QStringLiteral("jobs"))
{
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
    // Each runs only while it has work: see countConnections, clientsChanged and runJobOnce.
    m_timeTimer = makeTimer(this, TimeIntervalMs, [this] { sendTimeToClients(); });
    // Drains while the ring gives jobs, and sleeps, woken by the next publication, while it does
    // not: idle clients cost the thread nothing between pushes.
    m_drainClock = new RingDrainClock([this] { drainRingBuffer(); }, this);
    m_drainClock->setTimerType(Qt::PreciseTimer);
    m_expiryTimer = makeTimer(this, 1000, [this] { expireOneShots(); });
    m_sweepTimer = makeTimer(this, 1000, [this] { sweep(); });
    setLimits(m_limits);
    m_phones->setRoomCheck([this] { return m_gate->hasRoom(); });
    m_gate->setHeldElsewhere([this] { return m_clients.size(); });
    connect(m_gate, &WsGate::insideChanged, this, &WebSocketServer::countConnections);
    connect(m_gate, &WsGate::admitted, this, &WebSocketServer::admit);
    connect(m_gate, &WsGate::received, this, &WebSocketServer::touch);
    connect(m_phones, &PhoneLinks::phoneDiscovered, this, &WebSocketServer::phoneDiscovered);
    connect(m_phones, &PhoneLinks::phoneConnected, this, [this](QWebSocket *socket) {
        m_clients.append(socket);
        connect(
            socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::processTextMessage);
        MLOG_INFO(WebSocketServerLog,
            QStringLiteral("Phone connected, total clients=%1").arg(m_clients.size()));
        clientsChanged();
    });
    connect(m_phones, &PhoneLinks::phoneClosed, this, [this](QWebSocket *socket) {
        socket->disconnect(this);
        m_clients.removeAll(socket);
        clientsChanged();
    });
}

WebSocketServer::~WebSocketServer()
{
    stop();
    m_drainClock->stop();
    m_reader.retire();
    // Its thread ends with it: only after the whole server is gone does it report its end.
    if (m_ownThread)
        thread()->quit();
}

void WebSocketServer::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_jobs.setLimits(JobControl::Limits{
        limits.maxPendingPerClient, limits.maxOneShotsInFlight, limits.oneShotTimeoutMs});
    m_phones->setLimits(PhoneLinks::Limits{limits.maxDiscoveredPhones, limits.maxMessageBytes});
    m_gate->setLimits(WsGate::Limits{limits.maxClients, limits.handshakeTimeoutMs,
        limits.maxHandshakeBytes, limits.maxMessageBytes, limits.closeGraceMs});
    m_expiryTimer->setInterval(std::clamp(limits.oneShotTimeoutMs / 4, 10, 1000));
    m_doorSweepMs
        = std::clamp(std::min(limits.handshakeTimeoutMs, limits.idleTimeoutMs) / 4, 10, 1000);
    // Admitted clients only need their idle time and the token's renewal watched: at the pace of
    // the clock tick, not of the handshakes.
    m_clientSweepMs = std::clamp(limits.idleTimeoutMs / 4, 10, TimeIntervalMs);
    m_sweepTimer->setInterval(m_doorSweepMs);
}

// ---- other threads --------------------------------------------------------------------------

void WebSocketServer::moveToWorkerThread()
{
    auto *worker = new QThread();
    worker->setObjectName(QStringLiteral("websocket"));
    m_ownThread = true;
    // Ready for hand-overs before any other thread can send one; its relay moves with it.
    morva::tsan::acquireQueuedCalls(this);
    moveToThread(worker);
    connect(worker, &QThread::finished, this, &QObject::deleteLater);
    // The thread object lives on the owner's thread: its deleteLater is a call the ending thread
    // posts there, handed over where the sanitizer can see it.
    morva::tsan::connectHandOver(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Connected last, so it runs after the others: the last thing the thread does that the owner
    // must see before it deletes the thread object.
    connect(
        worker, &QThread::finished, worker,
        [end = m_threadEnded] { end->ended.store(true, std::memory_order_release); },
        Qt::DirectConnection);
    worker->start();
    MLOG_INFO(WebSocketServerLog, "WebSocketServer moved to worker thread");
}

void WebSocketServer::onOwnThread(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        return call();
    morva::tsan::postCall(this, std::move(call));
}

void WebSocketServer::setRunnerThread(QRunnerThread *runner)
{
    if (m_connectedRunner)
        RunnerOneShots::disconnectResults(m_connectedRunner, this);
    m_connectedRunner = runner;
    if (runner) {
        RunnerOneShots::connectResults(runner, this,
            [this](quint64 requestor, const QString &requestId, JobPtr job, int result) {
                onOneShotFinished(requestor, requestId, std::move(job), result);
            });
    }
    m_jobs.setRunner(runner);
}

QString WebSocketServer::address() const
{
    std::lock_guard<std::mutex> lock(m_addressMutex);
    return m_address;
}

void WebSocketServer::requestStart(quint16 port)
{
    int stopped = int(State::Stopped);
    m_state.compare_exchange_strong(stopped, int(State::Starting), std::memory_order_acq_rel);
    onOwnThread([this, port] { start(port); });
}

void WebSocketServer::requestStop()
{
    onOwnThread([this] { stop(); });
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
    const std::shared_ptr<ThreadEnd> end = m_threadEnded;
    // The destructor ends the thread; from here on the server may be gone at any moment.
    onOwnThread([this] {
        stop();
        deleteLater();
    });
    if (!worker->wait(deadline) || !end->ended.load(std::memory_order_acquire)) {
        MLOG_WARN(WebSocketServerLog,
            QStringLiteral("WebSocketServer did not stop within %1 ms").arg(waitMs));
        return false;
    }
    delete worker;
    return true;
}

// ---- start and stop -------------------------------------------------------------------------

void WebSocketServer::setAddress(const QHostAddress &host, quint16 port)
{
    QString text;
    if (port != 0) {
        const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(host.toString())
            : host.toString();
        text = QStringLiteral("ws://%1:%2").arg(name).arg(port);
    }
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_address = text;
}

void WebSocketServer::start(quint16 port)
{
    if (m_gate->isOpen()) {
        MLOG_WARN(WebSocketServerLog,
            "WebSocketServer::start() called while already listening — ignoring");
        m_state.store(int(State::Listening), std::memory_order_release);
        return;
    }
    MLOG_INFO(WebSocketServerLog,
        QStringLiteral("WebSocketServer::start() attempting port %1").arg(port));

    const AppSettings &settings = AppSettings::instance();
    m_grants = CommandSafety::grantsFromSettings(CommandCaller::WebSocket);
    m_allowedOrigins = WebSocketAccess::parseOrigins(
        settings.get(SettingsKeys::ServicesWebsocketAllowedOrigins));
    m_tokenGeneration = WebSocketAccess::tokenGeneration();
    const QHostAddress host
        = WsGate::bindAddress(settings.get(SettingsKeys::ServicesWebsocketBindHost));

    const quint16 bound = m_gate->open(host, port, m_allowedOrigins);
    if (bound == 0) {
        m_state.store(int(State::Stopped), std::memory_order_release);
        return;
    }
    m_boundPort.store(bound, std::memory_order_release);
    setAddress(host, bound);
    m_state.store(int(State::Listening), std::memory_order_release);
    MLOG_INFO(WebSocketServerLog,
        QStringLiteral("WebSocketServer::start() done, server=0x%1 isListening=1")
            .arg(quintptr(m_gate), 0, 16));
}

void WebSocketServer::stop()
{
    m_expiryTimer->stop();
    m_gate->close();
    const QList<QWebSocket *> closing = m_clients;
    m_clients.clear();
    m_socketsById.clear();
    m_idsBySocket.clear();
    m_jobs.clear();
    for (QWebSocket *socket : closing)
        closeAndRelease(socket, QWebSocketProtocol::CloseCodeNormal, QString());
    m_boundPort.store(0, std::memory_order_release);
    setAddress(QHostAddress(), 0);
    clientsChanged();
    stopDiscoveryListener();
    MLOG_INFO(WebSocketServerLog, "WebSocketServer::stop()");
    // Said last: whoever reads Stopped from another thread also reads no clients, no address.
    m_state.store(int(State::Stopped), std::memory_order_release);
}

// ---- clients --------------------------------------------------------------------------------

WebSocketServer::Client *WebSocketServer::clientOf(QWebSocket *socket)
{
    const auto it = m_idsBySocket.find(socket);
    return it == m_idsBySocket.end() ? nullptr : &*it;
}

void WebSocketServer::admit(
    QWebSocket *socket, quint64 tokenGeneration, const QString &firstMessage)
{
    const Client client{m_nextSocketId++, tokenGeneration, m_now()};
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketServer::processTextMessage);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketServer::socketDisconnected);
    m_socketsById.insert(client.id, socket);
    m_idsBySocket.insert(socket, client);
    m_clients.append(socket);
    // Only what it sends keeps it from being idle (WsGate::received): the server's own clock
    // tick and pushes go to every client and say nothing of this one.
    MLOG_INFO(WebSocketServerLog,
        QStringLiteral("WebSocket client %1 connected from %2%3")
            .arg(client.id)
            .arg(socket->peerAddress().toString())
            .arg(socket->origin().isEmpty()
                    ? QString()
                    : QStringLiteral(", origin \"%1\"").arg(WsGate::printable(socket->origin()))));
    clientsChanged();
    if (!sendTo(socket, WsReplies::toText(WsReplies::greeting(client.id))))
        return;
    if (!firstMessage.isEmpty() && WsMessage::parse(firstMessage))
        handleCommand(socket, firstMessage);
}

void WebSocketServer::touch(QWebSocket *socket)
{
    if (Client *client = clientOf(socket))
        client->lastTrafficMs = m_now();
}

void WebSocketServer::sweep()
{
    m_gate->sweep();
    const qint64 now = m_now();
    const quint64 generation = WebSocketAccess::tokenGeneration();
    const bool renewed = generation != m_tokenGeneration;
    m_tokenGeneration = generation;
    QList<QPair<QWebSocket *, QString>> closing;
    for (auto it = m_idsBySocket.cbegin(); it != m_idsBySocket.cend(); ++it) {
        if (renewed && it->tokenGeneration != generation)
            closing.append({it.key(), QStringLiteral("the access token was renewed")});
        else if (now - it->lastTrafficMs >= m_limits.idleTimeoutMs)
            closing.append(
                {it.key(), QStringLiteral("no traffic for %1 ms").arg(m_limits.idleTimeoutMs)});
    }
    for (const auto &[socket, why] : closing) {
        const bool idle = why.startsWith(QLatin1String("no traffic"));
        dropClient(socket,
            idle ? QWebSocketProtocol::CloseCodeGoingAway
                 : QWebSocketProtocol::CloseCodePolicyViolated,
            why);
    }
    countConnections();
}

void WebSocketServer::countConnections()
{
    const qsizetype connections = m_gate->inside() + m_clients.size();
    m_connectionCount.store(int(connections), std::memory_order_release);
    const int sweepMs = m_gate->inside() > 0 ? m_doorSweepMs : m_clientSweepMs;
    if (m_sweepTimer->interval() != sweepMs)
        m_sweepTimer->setInterval(sweepMs);
    runWhile(m_sweepTimer, connections > 0);
}

void WebSocketServer::clientsChanged()
{
    const bool listening = !m_clients.isEmpty();
    if (listening && !m_drainClock->isActive()) {
        // Jobs that finished while nobody listened are nobody's: the reading starts now.
        m_reader.retire();
        m_reader.subscribe();
        m_drainClock->start(m_reader, DrainIntervalMs);
    } else if (!listening && m_reader.isSubscribed()) {
        // A cursor that is not read would hold a player back, and cost publishers a look.
        m_drainClock->stop();
        m_reader.retire();
    }
    if (listening && !m_timeTimer->isActive())
        m_timeTimer->start(TimeIntervalMs);
    else if (!listening)
        m_timeTimer->stop();
    m_clientCount.store(int(m_clients.size()), std::memory_order_release);
    countConnections();
    emit clientCountChanged(int(m_clients.size()));
}

void WebSocketServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    socket->deleteLater();
    forgetClient(socket);
}

void WebSocketServer::forgetClient(QWebSocket *socket)
{
    if (const Client *client = clientOf(socket)) {
        m_jobs.forget(client->id);
        m_socketsById.remove(client->id);
        m_idsBySocket.remove(socket);
    }
    m_clients.removeAll(socket);
    clientsChanged();
}

void WebSocketServer::closeAndRelease(QWebSocket *socket, quint16 code, const QString &reason)
{
    socket->disconnect(this);
    m_phones->letGo(socket);
    m_gate->closeAndRelease(socket, code, reason);
}

void WebSocketServer::dropClient(QWebSocket *socket, quint16 code, const QString &reason)
{
    const Client *client = clientOf(socket);
    MLOG_WARN(WebSocketServerLog,
        QStringLiteral("WebSocket client %1 closed: %2").arg(client ? client->id : 0).arg(reason));
    forgetClient(socket);
    closeAndRelease(socket, code, reason);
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
    const QSet<QWebSocket *> &closing = m_gate->closing();
    for (QWebSocket *socket : closing)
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
        std::for_each(closing.cbegin(), closing.cend(), weigh);
        if (!most)
            break;
        total -= mostBytes;
        if (!closing.contains(most))
            dropClient(most, QWebSocketProtocol::CloseCodePolicyViolated,
                QStringLiteral("the unsent data of all clients passed %1 bytes, %2 of them its own")
                    .arg(m_limits.maxTotalUnsentBytes)
                    .arg(mostBytes));
        most->abort();
    }
    if (total > m_unsentPeak.load(std::memory_order_relaxed))
        m_unsentPeak.store(total, std::memory_order_release);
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
    // Played rows wait in their lane (and the player with them) while a client is behind: a
    // replay is slowed for a page, never the reason a page is cut.
    qint64 mostUnsent = 0;
    for (QWebSocket *socket : std::as_const(m_clients))
        mostUnsent = std::max(mostUnsent, socket->bytesToWrite());
    m_reader.holdPlayed(mostUnsent > m_limits.maxUnsentBytes / 4);
    const int count = m_reader.drain(
        [this](const RingReader::Row &row) { onJobFinished(row.job, row.status, row.played); },
        DrainBatch);
    m_pushed.fetch_add(quint64(count), std::memory_order_relaxed);
    if (count > 0)
        MLOG_DEBUG(
            WebSocketServerLog, QStringLiteral("drainRingBuffer consumed %1 jobs").arg(count));
    m_drainMetric.record(elapsed.nsecsElapsed());
}

void WebSocketServer::onJobFinished(JobPtr argJob, int result, bool played)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // One text for every client, written straight from the job with its names translated.
    // The pages show the values in the user's units, as the windows do.
    if (argJob && !m_clients.isEmpty())
        broadcast(WsReplies::jobPushText(
            *UnitSystem::shown(argJob), result, TranslationMgr::instance(), played));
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
    touch(socket);
    handleCommand(socket, message);
}

void WebSocketServer::handleCommand(QWebSocket *socket, const QString &message)
{
    const std::unique_ptr<WsMessage> parsed = WsMessage::parse(message);
    if (!parsed) {
        // Refused before it could name a command: recorded by its length only, since its text
        // may be anything.
        CommandBus::record(CommandCaller::WebSocket, QStringLiteral("(unparsed)"),
            QJsonObject{{QStringLiteral("length"), double(message.size())}},
            QLatin1String(WsReplies::UnknownCommand), 0);
        reply(socket,
            WsReplies::error(QLatin1String(WsReplies::UnknownCommand),
                QLatin1String(WsReplies::UnknownCommandMessage)));
        return;
    }
    // Every accepted client proved itself at its handshake; a phone the server connected to did
    // not, and sends the token with each job command.
    const Client *known = clientOf(socket);
    if (!known && parsed->isJobCommand()
        && WebSocketAccess::decide(QString(), parsed->token, m_allowedOrigins)
            != WebSocketAccess::Verdict::Admit) {
        QElapsedTimer took;
        took.start();
        const QJsonObject refusal = WsReplies::error(QLatin1String(WsReplies::Unauthorized),
            QLatin1String(WsReplies::UnauthorizedMessage), parsed->requestId);
        answerJobCommand(socket, WsMessage::commandWord(parsed->type), wsCommandArguments(*parsed),
            refusal, took);
        return;
    }
    dispatch(socket, known ? *known : Client(), *parsed);
}

void WebSocketServer::answerJobCommand(QWebSocket *socket, const QString &command,
    const QJsonObject &arguments, const QJsonObject &answer, const QElapsedTimer &took)
{
    const QString outcome = answer.value(QStringLiteral("error")).toBool()
        ? answer.value(QStringLiteral("code")).toString()
        : QStringLiteral("ok");
    CommandBus::record(CommandCaller::WebSocket, command, arguments, outcome, took.elapsed());
    reply(socket, answer);
}

void WebSocketServer::dispatch(QWebSocket *socket, const Client &client, const WsMessage &message)
{
    const QString &requestId = message.requestId;
    QElapsedTimer took;
    took.start();
    switch (message.type) {
    case WsMessage::StartJob: {
        const auto &start = static_cast<const WsStartJobMsg &>(message);
        QString error;
        QJsonObject answer;
        switch (m_jobs.startJob(
            JobStartParams{start.prg, start.job, start.arg, start.virtualName, start.requestorId},
            &error)) {
        case JobControl::Verdict::Accepted:
            answer = WsReplies::jobAck(QStringLiteral("startJob"), start.prg, start.job, requestId);
            break;
        case JobControl::Verdict::JobNotAllowed:
            answer = WsReplies::error(QLatin1String(WsReplies::JobNotAllowed),
                QLatin1String(WsReplies::JobNotAllowedMessage), requestId);
            break;
        default:
            answer = WsReplies::error(QLatin1String(WsReplies::StartFailed), error, requestId);
            break;
        }
        return answerJobCommand(socket, WsMessage::commandWord(message.type),
            wsCommandArguments(message), answer, took);
    }
    case WsMessage::StopJob: {
        const auto &stopMsg = static_cast<const WsStopJobMsg &>(message);
        QString error;
        const QJsonObject answer
            = m_jobs.stopJob(stopMsg.prg, stopMsg.job, &error) == JobControl::Verdict::Accepted
            ? WsReplies::jobAck(QStringLiteral("stopJob"), stopMsg.prg, stopMsg.job, requestId)
            : WsReplies::error(QLatin1String(WsReplies::StopFailed), error, requestId);
        return answerJobCommand(socket, WsMessage::commandWord(message.type),
            wsCommandArguments(message), answer, took);
    }
    case WsMessage::ListJobs:
        reply(socket, WsReplies::jobList(m_jobs.managedJobs(), requestId));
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

bool WebSocketServer::mayRun(const QString &command, const QString &jobName) const
{
    return JobControl::mayRun(command, jobName, m_grants);
}

void WebSocketServer::runJobOnce(
    QWebSocket *socket, const Client &client, const WsRunJobOnceMsg &message)
{
    const QString &requestId = message.requestId;
    QElapsedTimer took;
    took.start();
    auto refuseWith = [&](const char *code, const QString &text) {
        answerJobCommand(socket, WsMessage::commandWord(message.type), wsCommandArguments(message),
            WsReplies::error(QLatin1String(code), text, requestId), took);
    };
    auto refuse
        = [&](const char *code, const char *text) { refuseWith(code, QLatin1String(text)); };
    if (client.id == 0 || client.id != message.socketId)
        return refuse(WsReplies::InvalidSocketId, WsReplies::InvalidSocketIdMessage);
    QString error;
    switch (m_jobs.admitOneShot(client.id, requestId, message.prg, message.job, m_now(), &error)) {
    case JobControl::Verdict::Accepted:
        break;
    case JobControl::Verdict::Failed:
        return refuseWith(WsReplies::InvalidArgs, error);
    case JobControl::Verdict::RunnerNotReady:
        return refuse(WsReplies::RunnerNotReady, WsReplies::RunnerNotReadyMessage);
    case JobControl::Verdict::JobNotAllowed:
        return refuse(WsReplies::JobNotAllowed, WsReplies::JobNotAllowedMessage);
    case JobControl::Verdict::TooManyPending:
        return refuse(WsReplies::TooManyPending, WsReplies::TooManyPendingMessage);
    default:
        return refuse(WsReplies::RunnerBusy, WsReplies::RunnerBusyMessage);
    }
    runWhile(m_expiryTimer, true);
    if (!sendTo(socket,
            WsReplies::toText(WsReplies::jobAck(
                QStringLiteral("runJobOnce"), message.prg, message.job, requestId))))
        return; // closed for its backlog: nobody is left to answer
    m_jobs.runOneShot(client.id, requestId, message.prg, message.job, message.arg);
}

void WebSocketServer::onOneShotFinished(
    quint64 socketId, const QString &requestId, JobPtr job, int result)
{
    // The job ran, whoever still waits for it.
    const CJob none;
    const CJob &ran = job ? *job : none;
    QJsonObject arguments{{QStringLiteral("prg"), morva::fromUtf8(ran.ecuName)},
        {QStringLiteral("job"), morva::fromUtf8(ran.jobName)},
        {QStringLiteral("arg"), morva::fromUtf8(ran.argument)},
        {QStringLiteral("socketId"), double(socketId)}};
    if (!requestId.isEmpty())
        arguments.insert(QStringLiteral("requestId"), requestId);
    CommandBus::record(CommandCaller::WebSocket, WsMessage::commandWord(WsMessage::RunJobOnce),
        arguments, result == 0 ? QStringLiteral("ok") : QStringLiteral("ERROR_%1").arg(result),
        qint64(ran.runningTime));

    if (!m_jobs.finishOneShot(socketId, requestId)) {
        MLOG_WARN(WebSocketServerLog,
            QStringLiteral("OneShot finished but no pending entry for key=%1")
                .arg(morva::escapeForLog(PendingOneShot::key(socketId, requestId))));
        return;
    }
    QWebSocket *socket = m_socketsById.value(socketId);
    if (!socket || !socket->isValid()) {
        MLOG_WARN(WebSocketServerLog,
            QStringLiteral("OneShot finished but client disconnected, socketId=%1").arg(socketId));
        return;
    }
    reply(socket, WsReplies::oneShotResult(job ? *job : CJob(), result, requestId));
}

void WebSocketServer::expireOneShots()
{
    const QList<PendingOneShot> expired = m_jobs.takeExpired(m_now());
    runWhile(m_expiryTimer, m_jobs.hasPending());
    for (const PendingOneShot &late : expired) {
        MLOG_INFO(WebSocketServerLog,
            QStringLiteral("OneShot timed out, key=%1")
                .arg(morva::escapeForLog(PendingOneShot::key(late.socketId, late.requestId))));
        QJsonObject arguments{{QStringLiteral("socketId"), double(late.socketId)}};
        if (!late.requestId.isEmpty())
            arguments.insert(QStringLiteral("requestId"), late.requestId);
        CommandBus::record(CommandCaller::WebSocket, WsMessage::commandWord(WsMessage::RunJobOnce),
            arguments, QLatin1String(WsReplies::OneShotTimeout), m_limits.oneShotTimeoutMs);
        if (QWebSocket *socket = m_socketsById.value(late.socketId))
            reply(socket,
                WsReplies::error(QLatin1String(WsReplies::OneShotTimeout),
                    QLatin1String(WsReplies::OneShotTimeoutMessage), late.requestId));
    }
}
