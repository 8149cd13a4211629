#pragma once
// The MCP interface the rest of the program holds: the tool registry (filled when the server is
// built), the request handler and, while it runs, the HTTP transport. Off by default; when on it
// listens on 127.0.0.1:13721 at "/mcp" and takes requests only with the bearer token of the secret
// store. It is a BackgroundService, so the settings dialog's services page shows and switches it.
// Lives on the GUI thread and has no thread of its own; a tool whose work must not hold that
// thread (the session queries) runs it on a worker thread and answers when it is done.
//
//   McpServer server(McpServerConfig::fromSettings());
//   if (server.start()) log(server.url());

#include "core/backgroundservice.h"
#include "remote/mcpcatalog.h"
#include "remote/mcpconnectionguard.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcptoolregistry.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class McpHttpTransport;

struct McpServerConfig
{
    bool enabled = false;
    QString bindHost = QStringLiteral("127.0.0.1"); // a numeric IPv4 or IPv6 address
    quint16 port = 13721; // 0: the system chooses
    QString bearerToken; // empty: none (only on loopback)
    QString endpointPath = QStringLiteral("/mcp");
    QStringList allowedOrigins; // browser origins that may drive it; none by default
    McpConnectionLimits limits;
    bool earlyGate = true; // see McpHttpTransportConfig

    // The group "mcp" of the settings, and the token of the secret store (made when there is
    // none, so that the server never runs without one).
    static McpServerConfig fromSettings();
};

class McpServer : public QObject, public BackgroundService
{
    Q_OBJECT

public:
    // Registers every tool (McpToolOptions of the settings as they read now); nothing listens yet.
    explicit McpServer(McpServerConfig config, QObject *parent = nullptr);
    // The same with the tools already in registry (tests, the benchmark).
    McpServer(McpServerConfig config, McpToolRegistry registry, QObject *parent = nullptr);
    ~McpServer() override;

    // Listens when the configuration is enabled; true when it runs afterwards.
    bool start();
    void stop();
    // The transport's address, or "(not running)".
    QString url() const;
    bool isRunning() const { return m_running; }
    quint16 boundPort() const;
    // Requests admitted and not started yet (a tool waits inside its own call).
    int requestsWaiting() const;
    // Requests admitted whose tools have not answered yet.
    int requestsInFlight() const;
    // Connections owing a request (a new one, a head or a body begun).
    int clientsInRequest() const;

    const McpServerConfig &config() const { return m_config; }
    // The configuration of the next start (the tools stay as they were registered).
    void setConfig(McpServerConfig config) { m_config = std::move(config); }
    // The token clients need from now on (open connections are ended).
    void setBearerToken(const QString &token);

    const McpToolRegistry &registry() const { return m_registry; }
    // The prompts and resources it offers; filled before start (clients see it from their next
    // handshake).
    McpCatalog &catalog() { return m_catalog; }
    const McpRequestHandler &handler() const { return m_handler; }

    // BackgroundService: Listening while it runs. requestStart enables the configuration with
    // that port and starts; both act at once (the server lives on the caller's thread).
    State state() const override;
    QString address() const override;
    int clientCount() const override;
    void requestStart(quint16 port) override;
    void requestStop() override;

private:
    McpServerConfig m_config;
    McpToolRegistry m_registry;
    McpCatalog m_catalog;
    McpRequestHandler m_handler;
    std::unique_ptr<McpHttpTransport> m_transport;
    bool m_running = false;
};
