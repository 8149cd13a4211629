#pragma once
// MCP's HTTP transport in its plain form: every JSON-RPC message is the body of a POST to one
// endpoint path and its reply comes back in the response (no stream the server opens on its own);
// the answer to "initialize" names a session ("Mcp-Session-Id") that later requests may carry (an
// unknown or forgotten one gets 404, so that its client starts anew; the newest MaxSessions are
// kept; sessions hold no state of their own); a tool that reports while it works answers a client that takes an event stream as
// one, its notifications before the reply, and that connection ends with it. "/health"
// answers liveness probes. The endpoint's route authenticates every request itself from the
// request the HTTP server parsed (bearer token, Host, Origin, Content-Type, body size); a guard on
// each connection applies the same rules to the raw head before the server buffers a body, refuses
// heads it cannot read as the server does, and times the connection. At most maxConnections are
// open: a new one makes room by closing the longest idle one. Admitted requests run side by side
// within a bound per session, per client and in all (McpRequestQueue: one client never holds more
// than half the places); beyond them a request is answered 503 with "Retry-After". Cheap requests
// (ping, the handshake, the listings, notifications) are answered whatever the places hold. A client cancels a call of its session with notifications/cancelled, which
// is never refused for a bound. Listens on loopback unless configured otherwise,
// and never beyond loopback without a token. Problems go to the Qt warning channel. The thread
// that starts it, or the one it is moved to (moveToThread) before its first request.

#include "remote/mcpconnectionguard.h"
#include "remote/mcphttpgate.h"
#include "remote/mcptransport.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class McpHttpListener;
class QThread;
class McpRequestHandler;
class McpRequestQueue;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

// What a transport says of itself to other threads: written on its thread as it changes, read
// anywhere.
struct McpTransportLoad
{
    std::atomic<int> connections{0}; // open now
    std::atomic<int> inFlight{0}; // requests admitted whose tools have not answered
};

struct McpHttpTransportConfig
{
    QHostAddress bindAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 13721;
    QString bearerToken; // empty: no authentication (refused beyond loopback)
    QString endpointPath = QStringLiteral("/mcp");
    QStringList allowedOrigins; // browser origins that may drive it; none by default
    McpConnectionLimits limits;
    // Judge raw heads before the HTTP server reads them. Only tests turn it off, to show that the
    // route's own check holds alone.
    bool earlyGate = true;
    // Where the counts go for other threads (not owned; may be null).
    McpTransportLoad *load = nullptr;
};

class McpHttpTransport : public McpTransport
{
public:
    // handler is not owned and must outlive the transport.
    McpHttpTransport(McpRequestHandler *handler, McpHttpTransportConfig config);
    ~McpHttpTransport() override;
    McpHttpTransport(const McpHttpTransport &) = delete;
    McpHttpTransport &operator=(const McpHttpTransport &) = delete;

    // The sessions known at once; a new one makes the oldest forgotten.
    static constexpr int MaxSessions = 64;
    // The largest body looked at as a client's reply to a request of a tool.
    static constexpr qsizetype MaxClientReplyBytes = 4 * 1024 * 1024;

    bool start() override;
    void stop() override;
    // "http://127.0.0.1:13721/mcp"; an IPv6 address in brackets.
    QString url() const override;

    bool isRunning() const { return m_running; }
    quint16 boundPort() const { return m_boundPort; }
    // Connections open now.
    int clientCount() const { return int(m_guards.size()); }
    // Connections owing a request (a new one, a head or a body begun), the rest idle.
    int clientsInRequest() const;
    // Requests admitted and not started yet (a tool waits inside its own call).
    int requestsWaiting() const;
    // Requests admitted whose tools have not answered yet.
    int requestsInFlight() const;
    // Requests need this token from now on: open connections are ended.
    void setBearerToken(const QString &token);

    // Moves its objects (server, listeners, requests) to thread; from the thread they are on, and
    // before anything else uses them from thread.
    void moveToThread(QThread *thread);

    // Stops the transport and deletes it at once, or, while a tool waits inside its own call (in a
    // nested event loop this call may have been made from), once it returned. Requests whose tools
    // answer later are dropped: their connections went with the stop.
    static void dispose(std::unique_ptr<McpHttpTransport> transport);

private:
    bool listenOn(const QHostAddress &address, quint16 port, bool required);
    bool admit(QTcpSocket *socket);
    // Closes the connection that waits for nothing and has been idle (or stuck in a request)
    // longest; false when every one waits for an answer.
    bool makeRoom();
    McpHttpGate::Rules gateRules() const;
    void answer(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void release();
    void countConnections();

    McpRequestHandler *m_handler;
    McpHttpTransportConfig m_config;
    std::unique_ptr<QHttpServer> m_httpServer;
    QList<McpHttpListener *> m_listeners; // children of m_httpServer
    std::unique_ptr<McpRequestQueue> m_queue;
    quint16 m_boundPort = 0;
    bool m_running = false;
    McpHttpGate::Rules m_rules;
    std::vector<McpConnectionGuard *> m_guards; // one per open connection, oldest first
    // A session the handshake named, and the client it belongs to: the family of the sessions
    // opened from one address under one client name (the name the handshake's clientInfo gave).
    struct Session
    {
        QByteArray id;
        QByteArray client;
    };
    QList<Session> m_sessions; // oldest first
    // The client of a known session, or nothing for an unknown one.
    std::optional<QByteArray> clientOf(const QByteArray &session) const;
};
