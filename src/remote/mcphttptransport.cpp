#include "remote/mcphttptransport.h"

#include "remote/mcpconnectionguard.h"
#include "remote/mcphttplistener.h"
#include "remote/mcpmessagebody.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcprequestqueue.h"

#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

#include <algorithm>

McpHttpTransport::McpHttpTransport(McpRequestHandler *handler, McpHttpTransportConfig config)
    : m_handler(handler)
    , m_config(std::move(config))
{
}

McpHttpTransport::~McpHttpTransport()
{
    stop();
}

McpHttpGate::Rules McpHttpTransport::gateRules() const
{
    McpHttpGate::Rules rules;
    rules.endpointPath = m_config.endpointPath.toUtf8();
    rules.bearerToken = m_config.bearerToken;
    rules.loopbackOnly = m_config.bindAddress.isLoopback();
    rules.allowedOrigins = m_config.allowedOrigins;
    rules.maxBodyBytes = m_config.limits.maxBodyBytes;
    return rules;
}

bool McpHttpTransport::start()
{
    if (m_running)
        return true;
    if (!m_config.bindAddress.isLoopback() && m_config.bearerToken.isEmpty()) {
        qWarning().noquote()
            << "[McpHttpTransport] refusing to listen on" << m_config.bindAddress.toString()
            << "without a bearer token; any host on the network could drive Morva via MCP";
        return false;
    }

    m_rules = gateRules();
    m_httpServer = std::make_unique<QHttpServer>();
    m_queue = std::make_unique<McpRequestQueue>(m_handler);
    if (m_config.load)
        m_queue->setLoad(&m_config.load->inFlight);
    m_httpServer->route(QStringLiteral("/health"), QHttpServerRequest::Method::AnyKnown,
        [](const QHttpServerRequest &, QHttpServerResponder &&responder) {
            const McpConnectionGuard *guard = McpConnectionGuard::of(responder.socket());
            if (guard && guard->closesAfterAnswer())
                responder.write(QByteArrayLiteral("ok"),
                    {{"Content-Type", "text/plain"}, {"Connection", "close"}});
            else
                responder.write(QByteArrayLiteral("ok"), QByteArrayLiteral("text/plain"));
        });
    m_httpServer->route(m_config.endpointPath, QHttpServerRequest::Method::Post,
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            answer(request, std::move(responder));
        });

    if (!listenOn(m_config.bindAddress, m_config.port, true)) {
        release();
        return false;
    }
    m_boundPort = m_listeners.first()->serverPort();
    // Clients that resolve "localhost" to the IPv6 loopback address find the server there too.
    if (m_config.bindAddress == QHostAddress(QHostAddress::LocalHost))
        listenOn(QHostAddress(QHostAddress::LocalHostIPv6), m_boundPort, false);
    for (McpHttpListener *listener : std::as_const(m_listeners))
        m_httpServer->bind(listener);
    m_running = true;
    if (!m_config.bindAddress.isLoopback()) {
        qWarning().noquote() << "[McpHttpTransport] listening on" << m_config.bindAddress.toString()
                             << "(mcp/bindHost): other hosts of the network can reach it; every "
                                "request needs the bearer token";
    }
    return true;
}

bool McpHttpTransport::listenOn(const QHostAddress &address, quint16 port, bool required)
{
    // A child of the HTTP server (which also takes the listeners it is bound to): deleting the
    // server ends listeners and connections together.
    auto *listener = new McpHttpListener(
        [this](QTcpSocket *socket) { return admit(socket); }, m_httpServer.get());
    if (!listener->listen(address, port)) {
        if (required) {
            qWarning().noquote() << "[McpHttpTransport] TCP listen failed on"
                                 << address.toString() + QLatin1Char(':') + QString::number(port)
                                 << "-" << listener->errorString();
        }
        delete listener;
        return false;
    }
    m_listeners.append(listener);
    return true;
}

void McpHttpTransport::answer(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    QTcpSocket *socket = responder.socket();
    McpConnectionGuard *guard = McpConnectionGuard::of(socket);
    // The request as the HTTP server read it, judged by the rules the gate applied to its bytes:
    // whatever shape the bytes had, nothing reaches the handler unchecked.
    std::optional<McpHttpGate::Refusal> refusal = McpHttpGate::judge(
        m_rules, QByteArrayLiteral("POST"), m_rules.endpointPath, request.headers());
    if (!refusal && request.body().size() > m_rules.maxBodyBytes)
        refusal = McpHttpGate::Refusal{
            413, QByteArrayLiteral("request body larger than the server takes"), {}};
    if (refusal) {
        if (guard) {
            guard->refuse(*refusal);
        } else {
            socket->write(McpHttpGate::responseText(*refusal));
            socket->disconnectFromHost();
        }
        return;
    }
    const bool last = guard && guard->closesAfterAnswer();
    QByteArray session;
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("Mcp-Session-Id", Qt::CaseInsensitive) == 0)
            session = value;
    }
    const std::optional<QByteArray> client
        = session.isEmpty() ? std::optional<QByteArray>(QByteArray()) : clientOf(session);
    if (!client) {
        const QByteArray unknown = QByteArrayLiteral("{\"error\":\"unknown session\"}");
        if (last)
            responder.write(unknown,
                {{"Content-Type", "application/json"}, {"Connection", "close"}},
                QHttpServerResponder::StatusCode::NotFound);
        else
            responder.write(unknown, QByteArrayLiteral("application/json"),
                QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    // Parsed once here for every look at it below and for its answer.
    McpMessageBody::Parsed body = McpMessageBody::Parsed::of(request.body());
    // A reply to a request a tool sent its client: that tool waits for it, so it does not queue
    // behind the tool's own call.
    if (const std::optional<QJsonObject> reply
        = McpMessageBody::clientReply(body, MaxClientReplyBytes)) {
        m_handler->deliver(*reply);
        if (last)
            responder.write({{"Connection", "close"}}, QHttpServerResponder::StatusCode::Accepted);
        else
            responder.write(QHttpServerResponder::StatusCode::Accepted);
        return;
    }
    // A client's cancellation of a call of its session: never beyond a bound, since it frees
    // room.
    if (body.isJson() && body.document.isObject()) {
        const QJsonObject message = body.document.object();
        if (!message.contains(QStringLiteral("id"))
            && message.value(QStringLiteral("method"))
                == QJsonValue(QStringLiteral("notifications/cancelled"))) {
            const QJsonObject params = message.value(QStringLiteral("params")).toObject();
            m_queue->cancel(session, params.value(QStringLiteral("requestId")),
                params.value(QStringLiteral("reason")).toString(), socket);
            if (last)
                responder.write(
                    {{"Connection", "close"}}, QHttpServerResponder::StatusCode::Accepted);
            else
                responder.write(QHttpServerResponder::StatusCode::Accepted);
            return;
        }
    }
    // Cheap requests take no place: they are answered whatever the places hold.
    if (!McpMessageBody::isCheap(body) && !m_queue->admits(*client, session, socket)) {
        const QJsonValue given = body.isJson() && body.document.isObject()
            ? body.document.object().value(QStringLiteral("id"))
            : QJsonValue();
        const QJsonValue id
            = given.isString() || given.isDouble() ? given : QJsonValue(QJsonValue::Null);
        const QByteArray busy = QJsonDocument(rpcError(id, McpRpcError::ServerBusy,
                                                  QStringLiteral("Too many requests under way "
                                                                 "(at most %1 of a session, %2 "
                                                                 "of a client, %3 in all); try "
                                                                 "again later")
                                                      .arg(m_queue->perSession())
                                                      .arg(m_queue->perClient())
                                                      .arg(m_queue->total())))
                                    .toJson(QJsonDocument::Compact);
        const QByteArray retry = QByteArray::number(McpRequestQueue::RetryAfterSeconds);
        if (last)
            responder.write(busy,
                {{"Content-Type", "application/json"}, {"Retry-After", retry},
                    {"Connection", "close"}},
                QHttpServerResponder::StatusCode::ServiceUnavailable);
        else
            responder.write(busy, {{"Content-Type", "application/json"}, {"Retry-After", retry}},
                QHttpServerResponder::StatusCode::ServiceUnavailable);
        return;
    }
    if (guard)
        guard->answerPending();
    bool streamable = false;
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("Accept", Qt::CaseInsensitive) == 0
            && value.toLower().contains("text/event-stream"))
            streamable = true;
    }
    // A new session for each handshake, of the client its address and its declared name make.
    QByteArray newSession;
    if (McpMessageBody::isInitialize(body)) {
        for (int half = 0; half < 2; ++half) {
            newSession += QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                              .rightJustified(16, '0');
        }
        const QString name = body.document.object()
                                 .value(QLatin1String("params"))
                                 .toObject()
                                 .value(QLatin1String("clientInfo"))
                                 .toObject()
                                 .value(QLatin1String("name"))
                                 .toString();
        m_sessions.append(Session{newSession,
            socket->peerAddress().toString().toUtf8() + '\n' + name.left(256).toUtf8()});
        while (m_sessions.size() > MaxSessions)
            m_sessions.removeFirst();
    }
    m_queue->enqueue(
        std::move(body), std::move(responder),
        [guard = QPointer<McpConnectionGuard>(guard)] {
            if (guard)
                guard->answerDone();
        },
        last, streamable, newSession, session, *client);
}

std::optional<QByteArray> McpHttpTransport::clientOf(const QByteArray &session) const
{
    for (const Session &known : m_sessions) {
        if (known.id == session)
            return known.client;
    }
    return std::nullopt;
}

bool McpHttpTransport::admit(QTcpSocket *socket)
{
    const McpConnectionLimits &limits = m_config.limits;
    if (int(m_guards.size()) >= limits.maxConnections && !makeRoom()) {
        McpConnectionGuard::refuseNow(
            socket, 503, QByteArrayLiteral("too many connections"), limits.closeWaitMs);
        return false;
    }
    McpHttpGate::Rules rules = m_rules;
    auto *guard = new McpConnectionGuard(
        socket, std::move(rules), limits, m_config.earlyGate, [this](McpConnectionGuard *gone) {
            m_guards.erase(std::remove(m_guards.begin(), m_guards.end(), gone), m_guards.end());
            countConnections();
        });
    m_guards.push_back(guard);
    countConnections();
    return true;
}

void McpHttpTransport::countConnections()
{
    if (m_config.load)
        m_config.load->connections.store(int(m_guards.size()), std::memory_order_release);
}

bool McpHttpTransport::makeRoom()
{
    // Silent connections can never lock clients out: an idle one goes first, then one stuck in a
    // head or body, each the one that has been so longest. One waiting for its answer stays.
    McpConnectionGuard *chosen = nullptr;
    for (McpConnectionGuard *guard : m_guards) {
        if (!guard->mayBeClosed())
            continue;
        if (!chosen || (guard->isIdle() && !chosen->isIdle())
            || (guard->isIdle() == chosen->isIdle() && guard->stateSince() < chosen->stateSince()))
            chosen = guard;
    }
    if (!chosen)
        return false;
    // Counted out now; the socket itself goes once the HTTP server lets it.
    m_guards.erase(std::remove(m_guards.begin(), m_guards.end(), chosen), m_guards.end());
    countConnections();
    chosen->close();
    return true;
}

void McpHttpTransport::stop()
{
    if (!m_running)
        return;
    release();
    m_running = false;
}

void McpHttpTransport::release()
{
    // The listeners (and their connections) go with the HTTP server.
    m_listeners.clear();
    m_httpServer.reset();
    m_guards.clear();
    countConnections();
    // While a request is being answered its queue must outlive this call; dispose() keeps the
    // whole transport until then.
    if (m_queue && !m_queue->isBusy())
        m_queue.reset();
}

void McpHttpTransport::moveToThread(QThread *thread)
{
    if (m_httpServer)
        m_httpServer->moveToThread(thread);
    if (m_queue)
        m_queue->moveToThread(thread);
}

void McpHttpTransport::dispose(std::unique_ptr<McpHttpTransport> transport)
{
    if (!transport)
        return;
    transport->stop();
    if (!transport->m_queue || !transport->m_queue->isBusy())
        return;
    // Deleted from a later pass of this thread's loop, once no tool waits inside its call: a
    // holder of this thread takes the call, as the transport's own objects cannot delete
    // themselves from inside one of their calls.
    McpHttpTransport *kept = transport.release();
    auto *holder = new QObject;
    kept->m_queue->whenIdle(holder, [kept, holder] {
        delete kept;
        holder->deleteLater();
    });
}

QString McpHttpTransport::url() const
{
    const QString host = m_config.bindAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + m_config.bindAddress.toString() + QLatin1Char(']')
        : m_config.bindAddress.toString();
    return QStringLiteral("http://%1:%2%3")
        .arg(host)
        .arg(m_boundPort != 0 ? m_boundPort : m_config.port)
        .arg(m_config.endpointPath);
}

int McpHttpTransport::clientsInRequest() const
{
    return int(std::count_if(m_guards.begin(), m_guards.end(),
        [](const McpConnectionGuard *guard) { return !guard->isIdle(); }));
}

int McpHttpTransport::requestsWaiting() const
{
    return m_queue ? m_queue->waiting() : 0;
}

int McpHttpTransport::requestsInFlight() const
{
    return m_queue ? m_queue->inFlight() : 0;
}

void McpHttpTransport::setBearerToken(const QString &token)
{
    m_config.bearerToken = token;
    m_rules.bearerToken = token;
    // A connection's gate judges its requests by the token it was admitted with: end every open
    // one, so the old token stops working now and clients come back with the new one.
    for (McpHttpListener *listener : std::as_const(m_listeners)) {
        for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
            socket->abort();
    }
}
