/*
 * Starts and stops the HTTP transport of the MCP server and carries requests from other threads to
 * the thread the server lives on. A start works on a copy of the configuration and keeps the new
 * transport only if it listens; publish then copies address, port and state into the fields other
 * threads may read, since m_transport itself has no lock. requestStart, requestStop and
 * setBearerToken go through onOwnThread for that reason. Once moved to a worker thread, server and
 * thread end together: the destructor stops the transport, then quits the thread.
 */
#include "remote/mcpserver.h"

#include "remote/mcpaccess.h"
#include "remote/mcphttptransport.h"
#include "remote/mcpscriptingtools.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "core/tsanannotations.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QThread>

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
    // The handler was given the address of m_registry by the other constructor, so the registry
    // has to be filled in place.
    registerScriptingTools(m_registry);
}

McpServer::McpServer(McpServerConfig config, McpToolRegistry registry, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_registry(std::move(registry))
    , m_handler(&m_registry)
{
    // m_registry and m_catalog are declared before m_handler and so destroyed after it: the
    // addresses it holds stay valid for its whole life.
    m_handler.setCatalog(&m_catalog);
    // Answers and reports of tools that work on other threads come back to this object's thread.
    m_handler.setHome(this);
    morva::tsan::acquireQueuedCalls(this);
}

McpServer::~McpServer()
{
    stop();
    // Its thread ends with it: only after the whole server is gone does it report its end.
    if (m_ownThread)
        thread()->quit();
}

bool McpServer::start()
{
    // A running server keeps its transport and the configuration it started with; a changed one
    // counts only after a stop.
    if (m_transport)
        return true;
    const McpServerConfig config = this->config();
    if (config.enabled) {
        McpHttpTransportConfig transportConfig;
        transportConfig.bindAddress = QHostAddress(config.bindHost);
        transportConfig.port = config.port;
        transportConfig.bearerToken = config.bearerToken;
        transportConfig.endpointPath = config.endpointPath;
        transportConfig.allowedOrigins = config.allowedOrigins;
        transportConfig.limits = config.limits;
        transportConfig.earlyGate = config.earlyGate;
        transportConfig.load = &m_load;
        auto transport = std::make_unique<McpHttpTransport>(&m_handler, transportConfig);
        if (transportConfig.bindAddress.isNull()) {
            qWarning().noquote() << "[McpServer] bind host is not a numeric address:"
                                 << config.bindHost;
            transport.reset();
        } else if (!transport->start()) {
            transport.reset();
        }
        if (!transport) {
            qWarning() << "[McpServer] HTTP transport failed to start";
            // Needed on failure too: it takes the state from Starting, set by requestStart, back
            // to Stopped.
            publish();
            return false;
        }
        m_transport = std::move(transport);
        if (!transportConfig.bindAddress.isLoopback())
            MLOG_WARN("mcp",
                QStringLiteral(
                    "MCP server listens on %1 (mcp/bindHost): other hosts of the network "
                    "can reach it; every request needs the bearer token")
                    .arg(transportConfig.bindAddress.toString()));
    }
    publish();
    return m_transport != nullptr;
}

void McpServer::stop()
{
    if (!m_transport)
        return;
    // Has to come before publish, which reads m_transport, given away here, to decide what to
    // report.
    McpHttpTransport::dispose(std::move(m_transport));
    publish();
}

void McpServer::publish()
{
    {
        std::lock_guard<std::mutex> lock(m_urlMutex);
        m_url = m_transport ? m_transport->url() : QString();
    }
    // The state is stored last, with release: a thread that reads Listening with acquire also sees
    // the port stored before it.
    m_boundPort.store(m_transport ? m_transport->boundPort() : 0, std::memory_order_release);
    m_state.store(int(m_transport ? State::Listening : State::Stopped), std::memory_order_release);
}

void McpServer::moveToWorkerThread()
{
    auto *worker = new QThread();
    worker->setObjectName(QStringLiteral("mcp"));
    m_ownThread = true;
    m_threadEnd.emplace(worker);
    // Qt moves an object only from the thread it lives on, and only when it has no parent, so this
    // must be called there on a server without one.
    moveToThread(worker);
    if (m_transport)
        m_transport->moveToThread(worker);
    // QThread emits started from the new thread. Run directly, the lambda gets that thread's event
    // dispatcher from instance(); on the owner's thread it would get the owner's.
    connect(
        worker, &QThread::started, this,
        [this] {
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                this, &McpServer::lookBeforeSleeping, Qt::DirectConnection);
        },
        Qt::DirectConnection);
    // For a thread that ends while the server still exists: QThread carries out deferred deletions
    // after finished. If the destructor ended the thread, this connection went with the server.
    connect(worker, &QThread::finished, this, &QObject::deleteLater);
    // The thread object lives on the owner's thread: its deleteLater is a call the ending thread
    // posts there, handed over where the sanitizer can see it.
    morva::tsan::connectHandOver(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

bool McpServer::shutDown(int waitMs)
{
    QThread *worker = thread();
    // On its own thread the server cannot wait for that thread to end, so it is deleted directly,
    // as one never moved is.
    if (!m_ownThread || worker == QThread::currentThread()) {
        delete this;
        return true;
    }
    const QDeadlineTimer deadline(waitMs);
    // A copy, because the member is destroyed with the server while this thread still waits on the
    // mark.
    const morva::ThreadEndMark end = *m_threadEnd;
    // The destructor ends the thread; from here on the server may be gone at any moment.
    onOwnThread([this] { deleteLater(); });
    if (!end.wait(deadline)) {
        qWarning().noquote() << "[McpServer] its thread did not end within" << waitMs << "ms";
        return false;
    }
    delete worker;
    return true;
}

void McpServer::lookBeforeSleeping()
{
    if (m_load.inFlight.load(std::memory_order_relaxed) == 0 || !m_look.look())
        return;
    // The count is read before looking, and a change means that an answer was handed over. The
    // loop only notices it; the event loop processes it after this returns.
    const quint64 seen = m_handler.handedHome();
    QElapsedTimer looked;
    looked.start();
    bool came = false;
    while (!(came = m_handler.handedHome() != seen)
        && looked.nsecsElapsed() < ScriptHostSpin::Microseconds * 1000)
        ;
    m_look.found(came);
}

void McpServer::onOwnThread(std::function<void()> call)
{
    // On the server's own thread the call has finished when this returns; a requestStart made
    // there has already emitted startFinished.
    if (QThread::currentThread() == thread())
        return call();
    morva::tsan::postCall(this, std::move(call));
}

QString McpServer::url() const
{
    std::lock_guard<std::mutex> lock(m_urlMutex);
    return m_url.isEmpty() ? QStringLiteral("(not running)") : m_url;
}

QString McpServer::address() const
{
    std::lock_guard<std::mutex> lock(m_urlMutex);
    return m_url;
}

int McpServer::requestsWaiting() const
{
    return m_transport ? m_transport->requestsWaiting() : 0;
}

int McpServer::clientsInRequest() const
{
    return m_transport ? m_transport->clientsInRequest() : 0;
}

McpServerConfig McpServer::config() const
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_config;
}

void McpServer::setConfig(McpServerConfig config)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    m_config = std::move(config);
}

void McpServer::setBearerToken(const QString &token)
{
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_config.bearerToken = token;
    }
    onOwnThread([this, token] {
        if (m_transport)
            m_transport->setBearerToken(token);
    });
}

void McpServer::requestStart(const McpServerConfig &config)
{
    int stopped = int(State::Stopped);
    // Only Stopped becomes Starting, so a server that listens goes on reporting Listening. The
    // state changes before the call is queued, so callers see it at once.
    m_state.compare_exchange_strong(stopped, int(State::Starting), std::memory_order_acq_rel);
    onOwnThread([this, config] {
        // Tested when the call runs, not when it was asked for. If the server listens already,
        // config is ignored, start returns true and startFinished names the address in use.
        if (!m_transport)
            setConfig(config);
        const bool listening = start();
        emit startFinished(listening,
            listening ? url() : QStringLiteral("%1:%2").arg(config.bindHost).arg(config.port));
    });
}

void McpServer::requestStart(quint16 port)
{
    // Host, path, token and limits are kept from the present configuration; only the port and the
    // enabled flag change.
    McpServerConfig next = config();
    next.enabled = true;
    next.port = port;
    requestStart(next);
}

void McpServer::requestStop()
{
    onOwnThread([this] { stop(); });
}
