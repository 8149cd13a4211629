#include "remote/websocketserver.h"

#include "core/appsettings.h"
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
#include "scripting/scriptcommandtable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QPointer>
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
    , m_jobs(std::make_shared<JobControl>())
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
        m_lines.remove(socket);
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
    m_jobs->setLimits(JobControl::Limits{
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
    m_jobs->setRunner(runner);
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
    m_lines.clear();
    m_jobs->clear();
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
    // Its waiting commands go with it; the one with the bus answers nobody.
    m_lines.remove(socket);
    if (const Client *client = clientOf(socket)) {
        m_jobs->forget(client->id);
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
    CommandLine::Waiting waiting;
    waiting.bytes = message.size();
    waiting.command = WsMessage::parse(message);
    if (!waiting.command) {
        // Refused before it could name a command: recorded by its length only, since its text
        // may be anything.
        ScriptCommandTable::answerUnrun(CommandCaller::WebSocket, QStringLiteral("(unparsed)"),
            QJsonObject{{QStringLiteral("length"), double(message.size())}},
            ScriptCommandTable::errorEnvelope(QLatin1String(WsReplies::UnknownCommand),
                QLatin1String(WsReplies::UnknownCommandMessage)));
        waiting.reply = WsReplies::error(QLatin1String(WsReplies::UnknownCommand),
            QLatin1String(WsReplies::UnknownCommandMessage));
        return enqueue(socket, std::move(waiting));
    }
    // Every accepted client proved itself at its handshake; a phone the server connected to did
    // not, and sends the token with each job command.
    const WsMessage &command = *waiting.command;
    if (!clientOf(socket) && command.isJobCommand()
        && WebSocketAccess::decide(QString(), command.token, m_allowedOrigins)
            != WebSocketAccess::Verdict::Admit) {
        const QJsonObject refusal = ScriptCommandTable::errorEnvelope(
            QLatin1String(WsReplies::Unauthorized), QLatin1String(WsReplies::UnauthorizedMessage));
        ScriptCommandTable::answerUnrun(
            CommandCaller::WebSocket, command.word, command.arguments, refusal);
        waiting.reply
            = WsReplies::answer(command.word, refusal, command.arguments, command.requestId);
        waiting.command.reset();
    }
    enqueue(socket, std::move(waiting));
}

void WebSocketServer::enqueue(QWebSocket *socket, CommandLine::Waiting waiting)
{
    std::shared_ptr<CommandLine> &line = m_lines[socket];
    if (!line)
        line = std::make_shared<CommandLine>();
    if (line->waiting.size() >= m_limits.maxWaitingCommands) {
        dropClient(socket, QWebSocketProtocol::CloseCodePolicyViolated,
            QStringLiteral("more than %1 commands waiting").arg(m_limits.maxWaitingCommands));
        return;
    }
    if (waiting.command && line->waitingBytes + waiting.bytes > m_limits.maxWaitingCommandBytes) {
        // Its turn keeps the order of the answers; what it asked is not kept.
        const QJsonObject busy = ScriptCommandTable::errorEnvelope(QStringLiteral("BUSY"),
            QStringLiteral("More than %1 bytes of this connection's commands are waiting; try "
                           "again shortly.")
                .arg(m_limits.maxWaitingCommandBytes));
        ScriptCommandTable::answerUnrun(
            CommandCaller::WebSocket, waiting.command->word, waiting.command->arguments, busy);
        waiting.reply = WsReplies::answer(
            waiting.command->word, busy, waiting.command->arguments, waiting.command->requestId);
        waiting.command.reset();
    }
    if (waiting.command)
        line->waitingBytes += waiting.bytes;
    else
        waiting.bytes = 0;
    line->waiting.append(std::move(waiting));
    runLine(socket);
}

void WebSocketServer::runLine(QWebSocket *socket)
{
    const auto found = m_lines.constFind(socket);
    if (found == m_lines.constEnd())
        return;
    const std::shared_ptr<CommandLine> line = found.value();
    // A reply that closes the client for its backlog ends its line on the way.
    while (!line->running && !line->waiting.isEmpty() && m_lines.value(socket) == line) {
        CommandLine::Waiting next = line->waiting.takeFirst();
        line->waitingBytes -= next.bytes;
        if (!next.command) {
            reply(socket, next.reply);
            continue;
        }
        line->running = true;
        const Client *client = clientOf(socket);
        runCommand(socket, client ? client->id : 0, *next.command, line);
    }
}

void WebSocketServer::runCommand(QWebSocket *socket, quint64 clientId, const WsMessage &command,
    const std::shared_ptr<CommandLine> &line)
{
    // Through the bus, as every door's commands: it reads the members by the table's rule, decides
    // the command by its row with this server's grants, runs it on the client's own jobs and
    // records it. The answers come back to this thread.
    CommandBus::Call call;
    call.command = command.command;
    call.face = &command.command->webSocket;
    call.arguments = command.arguments;
    call.caller = CommandCaller::WebSocket;
    call.grants = m_grants;
    // Answered on this thread; the server's own life token says whether it is still there (a
    // handle of the server itself would end on the bus's threads).
    call.answerOnCallingThread = true;
    call.requestorJobs = m_jobs;
    call.requestor
        = RequestorJobs::Requestor{clientId, command.socketId, command.requestId, m_now()};
    // The socket is still the client's while its line is the one the command came in (a client
    // that goes takes its line along). What the call carries goes to the bus's threads and ends
    // there: no handle of the socket's own among it, only the socket's address and the line.
    const std::weak_ptr<CommandLine> weakLine = line;
    const std::weak_ptr<const char> server = m_life;
    const auto liveLine = [this, server, socket, weakLine]() -> std::shared_ptr<CommandLine> {
        if (server.expired())
            return nullptr;
        std::shared_ptr<CommandLine> alive = weakLine.lock();
        return alive && m_lines.value(socket) == alive ? alive : nullptr;
    };
    // A one-shot is acknowledged as it is taken, before the runner can answer it.
    auto acknowledged = std::make_shared<bool>(false);
    const QString word = command.word;
    const QJsonObject arguments = command.arguments;
    const QString requestId = command.requestId;
    const QJsonObject ok{{QStringLiteral("ok"), true}};
    call.progress = [this, server, socket, liveLine, acknowledged, word, arguments, requestId, ok](
                        double, double, const QString &) {
        if (server.expired())
            return;
        runWhile(m_expiryTimer, true);
        *acknowledged = true;
        if (liveLine())
            reply(socket, WsReplies::answer(word, ok, arguments, requestId));
    };
    const auto answered = [this, socket, liveLine, acknowledged, word, arguments, requestId](
                              const QJsonObject &envelope) -> std::shared_ptr<CommandLine> {
        const std::shared_ptr<CommandLine> alive = liveLine();
        if (!alive)
            return nullptr;
        if (!(*acknowledged && envelope.value(QStringLiteral("ok")).toBool()))
            reply(socket, WsReplies::answer(word, envelope, arguments, requestId));
        alive->running = false;
        return alive;
    };
    // The job commands only hand work on (to the job manager, to the runner's queue) and never
    // wait: on the server's own thread the bus runs them right here, in the order they came,
    // without a round trip to its pool per command (a flood of them is answered as fast as it
    // is read). The window's thread never runs one: there they go to the pool.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        answered(CommandBus::runHere(call));
        return;
    }
    CommandBus::instance()->call(
        std::move(call), [this, socket, answered](const QJsonObject &envelope) {
            if (answered(envelope))
                runLine(socket);
        });
}

void WebSocketServer::onOneShotFinished(
    quint64 socketId, const QString &requestId, JobPtr job, int result)
{
    // The command was recorded as the bus took it; the run itself is in the day file.
    if (!m_jobs->finishOneShot(socketId, requestId)) {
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
    const QList<PendingOneShot> expired = m_jobs->takeExpired(m_now());
    runWhile(m_expiryTimer, m_jobs->hasPending());
    for (const PendingOneShot &late : expired) {
        MLOG_INFO(WebSocketServerLog,
            QStringLiteral("OneShot timed out, key=%1")
                .arg(morva::escapeForLog(PendingOneShot::key(late.socketId, late.requestId))));
        if (QWebSocket *socket = m_socketsById.value(late.socketId))
            reply(socket,
                WsReplies::error(QLatin1String(WsReplies::OneShotTimeout),
                    QLatin1String(WsReplies::OneShotTimeoutMessage), late.requestId));
    }
}
