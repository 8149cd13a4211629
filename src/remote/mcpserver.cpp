#include "remote/mcpserver.h"

#include "remote/mcpaccess.h"
#include "remote/mcphttptransport.h"
#include "remote/mcpscriptingtools.h"

#include "core/appsettings.h"
#include "core/morvalog.h"

#include <QDebug>
#include <QHostAddress>

McpServerConfig McpServerConfig::fromSettings()
{
    AppSettings &settings = AppSettings::instance();
    McpServerConfig config;
    config.enabled = settings.get(SettingsKeys::McpEnabled);
    config.bindHost = settings.get(SettingsKeys::McpBindHost);
    config.port = quint16(settings.get(SettingsKeys::McpHttpPort));
    config.endpointPath = settings.get(SettingsKeys::McpEndpointPath);
    config.allowedOrigins = McpAccess::configuredOrigins();
    config.bearerToken = McpAccess::ensureToken();
    return config;
}

McpServer::McpServer(McpServerConfig config, QObject *parent)
    : McpServer(std::move(config), McpToolRegistry(), parent)
{
    registerScriptingTools(m_registry);
}

McpServer::McpServer(McpServerConfig config, McpToolRegistry registry, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_registry(std::move(registry))
    , m_handler(&m_registry)
{
    m_handler.setCatalog(&m_catalog);
}

McpServer::~McpServer()
{
    stop();
}

bool McpServer::start()
{
    if (m_running)
        return true;
    if (m_config.enabled) {
        McpHttpTransportConfig transportConfig;
        transportConfig.bindAddress = QHostAddress(m_config.bindHost);
        transportConfig.port = m_config.port;
        transportConfig.bearerToken = m_config.bearerToken;
        transportConfig.endpointPath = m_config.endpointPath;
        transportConfig.allowedOrigins = m_config.allowedOrigins;
        transportConfig.limits = m_config.limits;
        transportConfig.earlyGate = m_config.earlyGate;
        auto transport = std::make_unique<McpHttpTransport>(&m_handler, transportConfig);
        if (transportConfig.bindAddress.isNull()) {
            qWarning().noquote() << "[McpServer] bind host is not a numeric address:"
                                 << m_config.bindHost;
            transport.reset();
        } else if (!transport->start()) {
            transport.reset();
        }
        if (!transport) {
            qWarning() << "[McpServer] HTTP transport failed to start";
            return false;
        }
        McpHttpTransport::dispose(std::exchange(m_transport, std::move(transport)));
        if (!transportConfig.bindAddress.isLoopback())
            MLOG_WARN("mcp",
                QStringLiteral(
                    "MCP server listens on %1 (mcp/bindHost): other hosts of the network "
                    "can reach it; every request needs the bearer token")
                    .arg(transportConfig.bindAddress.toString()));
    }
    m_running = m_transport != nullptr;
    return m_running;
}

void McpServer::stop()
{
    if (!m_running)
        return;
    McpHttpTransport::dispose(std::move(m_transport));
    m_running = false;
}

QString McpServer::url() const
{
    return m_transport ? m_transport->url() : QStringLiteral("(not running)");
}

quint16 McpServer::boundPort() const
{
    return m_transport ? m_transport->boundPort() : 0;
}

int McpServer::requestsWaiting() const
{
    return m_transport ? m_transport->requestsWaiting() : 0;
}

int McpServer::requestsInFlight() const
{
    return m_transport ? m_transport->requestsInFlight() : 0;
}

int McpServer::clientsInRequest() const
{
    return m_transport ? m_transport->clientsInRequest() : 0;
}

void McpServer::setBearerToken(const QString &token)
{
    m_config.bearerToken = token;
    if (m_transport)
        m_transport->setBearerToken(token);
}

BackgroundService::State McpServer::state() const
{
    return m_running ? State::Listening : State::Stopped;
}

QString McpServer::address() const
{
    return m_running ? url() : QString();
}

int McpServer::clientCount() const
{
    return m_transport ? m_transport->clientCount() : 0;
}

void McpServer::requestStart(quint16 port)
{
    if (m_running)
        return;
    m_config.enabled = true;
    m_config.port = port;
    start();
}

void McpServer::requestStop()
{
    stop();
}
