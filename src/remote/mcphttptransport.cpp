#include "remote/mcphttptransport.h"

#include "remote/mcpconnectionguard.h"
#include "remote/mcphttplistener.h"
#include "remote/mcprequestqueue.h"

#include <QDebug>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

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
    rules.maxBodyBytes = MaxBodyBytes;
    return rules;
}

bool McpHttpTransport::start()
{
    if (m_running)
        return true;
    if (!m_config.bindAddress.isLoopback() && m_config.bearerToken.isEmpty()) {
        qWarning().noquote() << "[McpHttpTransport] refusing to listen on" << m_config.bindAddress.toString()
                             << "without a bearer token; any host on the network could drive Morva via MCP";
        return false;
    }

    m_httpServer = std::make_unique<QHttpServer>();
    m_queue = std::make_unique<McpRequestQueue>(m_handler);
    m_httpServer->route(QStringLiteral("/health"), QHttpServerRequest::Method::AnyKnown, [] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("ok"));
    });
    McpRequestQueue *queue = m_queue.get();
    m_httpServer->route(m_config.endpointPath, QHttpServerRequest::Method::Post,
                        [queue](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                            if (queue->isFull()) {
                                responder.write(QByteArrayLiteral("{\"error\":\"too many requests waiting\"}"),
                                                QByteArrayLiteral("application/json"),
                                                QHttpServerResponder::StatusCode::ServiceUnavailable);
                                return;
                            }
                            queue->enqueue(request.body(), std::move(responder));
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
    return true;
}

bool McpHttpTransport::listenOn(const QHostAddress &address, quint16 port, bool required)
{
    // A child of the HTTP server (which also takes the listeners it is bound to): deleting the
    // server ends listeners and connections together.
    auto *listener = new McpHttpListener([this](QTcpSocket *socket) { return admit(socket); }, m_httpServer.get());
    if (!listener->listen(address, port)) {
        if (required) {
            qWarning().noquote() << "[McpHttpTransport] TCP listen failed on" << address.toString() + QLatin1Char(':')
                    + QString::number(port) << "-" << listener->errorString();
        }
        delete listener;
        return false;
    }
    m_listeners.append(listener);
    return true;
}

bool McpHttpTransport::admit(QTcpSocket *socket)
{
    if (m_openConnections >= MaxConnections) {
        McpConnectionGuard::refuseNow(socket, 503, QByteArrayLiteral("too many connections"));
        return false;
    }
    ++m_openConnections;
    QObject::connect(socket, &QObject::destroyed, [this] { --m_openConnections; });
    new McpConnectionGuard(socket, gateRules());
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
    // While a request is being answered its queue must outlive this call; dispose() keeps the
    // whole transport until then.
    if (m_queue && !m_queue->isBusy())
        m_queue.reset();
}

void McpHttpTransport::dispose(std::unique_ptr<McpHttpTransport> transport)
{
    if (!transport)
        return;
    transport->stop();
    if (!transport->m_queue || !transport->m_queue->isBusy())
        return;
    McpHttpTransport *kept = transport.release();
    kept->m_queue->whenIdle([kept] { delete kept; });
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

void McpHttpTransport::setBearerToken(const QString &token)
{
    m_config.bearerToken = token;
    // A connection judges its requests by the token it was admitted with: end every open one, so
    // the old token stops working now and clients come back with the new one.
    for (McpHttpListener *listener : std::as_const(m_listeners)) {
        for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
            socket->abort();
    }
}
