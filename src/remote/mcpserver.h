#pragma once
// The MCP interface the rest of the program holds: the tool registry (filled when the server is
// built), the request handler and, while it runs, the HTTP transport. Off by default; when on it
// listens on 127.0.0.1:13721 at "/mcp" and takes requests only with the bearer token of the secret
// store. It is a BackgroundService, so the settings dialog's services page shows and switches it.
//
// Threads: it is made, and first started, on the thread that owns it; the program then moves it to
// a thread of its own (moveToWorkerThread), where its handler, its transport and every request live
// from then on: nothing of a request runs on the window's thread, and a tool's answer comes back to
// the server's thread straight from the thread that made it. start, stop, setConfig, catalog,
// handler, requestsWaiting and clientsInRequest are for the server's thread; the state getters
// (isRunning, url, boundPort, config, requestsInFlight and BackgroundService's), requestStart,
// requestStop, setBearerToken and shutDown for any thread. A server never moved keeps to its
// owner's thread (tests, tools).
//
// Bounds: those of its transport (McpHttpTransport: connections, bodies, requests under way and a
// fair share of them per client). A start asked for from another thread reports its outcome with
// startFinished; the owner decides what to say.
//
//   McpServer *server = new McpServer(McpServerConfig::fromSettings());
//   if (server->start()) server->moveToWorkerThread(); // ... server->shutDown(5000);

#include "core/backgroundservice.h"
#include "core/threadendmark.h"
#include "remote/mcpcatalog.h"
#include "remote/mcpconnectionguard.h"
#include "remote/mcphttptransport.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcptoolregistry.h"
#include "scripting/scripthostspin.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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

    // Listens when the configuration is enabled; true when it runs afterwards. The server's thread.
    bool start();
    void stop();
    // Moves the server, with its transport when it runs, to a new thread of its own ("mcp") and
    // starts that thread. Deleting the server ends the thread; the thread's end deletes both.
    void moveToWorkerThread();
    // From the owner's thread: stops the server on its thread, deletes it there and ends the
    // thread, waiting at most waitMs. True when the thread ended (server and thread are gone);
    // false when it has not, and then both are left to the process exit (the thread is never
    // terminated). A server never moved is deleted at once. Not to be used afterwards either way.
    bool shutDown(int waitMs);

    // The transport's address, or "(not running)". Any thread.
    QString url() const;
    bool isRunning() const { return state() == State::Listening; }
    quint16 boundPort() const { return m_boundPort.load(std::memory_order_acquire); }
    // Requests admitted and not started yet (a tool waits inside its own call).
    int requestsWaiting() const;
    // Requests admitted whose tools have not answered yet. Any thread.
    int requestsInFlight() const { return m_load.inFlight.load(std::memory_order_acquire); }
    // Connections owing a request (a new one, a head or a body begun).
    int clientsInRequest() const;

    // A copy of the configuration of the next start. Any thread.
    McpServerConfig config() const;
    // The configuration of the next start (the tools stay as they were registered).
    void setConfig(McpServerConfig config);
    // The token clients need from now on (open connections are ended). Any thread: carried out on
    // the server's thread.
    void setBearerToken(const QString &token);
    // Any thread: config becomes the next start's, and the server starts with it on its thread
    // (unless it runs already); startFinished tells how that went.
    void requestStart(const McpServerConfig &config);

    const McpToolRegistry &registry() const { return m_registry; }
    // The prompts and resources it offers; filled before start (clients see it from their next
    // handshake).
    McpCatalog &catalog() { return m_catalog; }
    const McpRequestHandler &handler() const { return m_handler; }

    // BackgroundService; any thread. requestStart enables the configuration with that port and
    // starts on the server's thread.
    State state() const override { return State(m_state.load(std::memory_order_acquire)); }
    QString address() const override;
    int clientCount() const override { return m_load.connections.load(std::memory_order_acquire); }
    void requestStart(quint16 port) override;
    void requestStop() override;

signals:
    // After a start asked for with requestStart, on the server's thread: whether it listens, and
    // at which address (the configured one when it does not).
    void startFinished(bool listening, const QString &url);

private:
    // Before the server's thread sleeps while tools are at work elsewhere: it looks for their
    // answer for a moment first (an answer of the bus mostly comes within tens of microseconds,
    // sooner than a sleep and its wake-up take). Looks that find nothing make the next ones skip,
    // more after each miss (ScriptHostSpin), so a busy machine is not kept busier.
    void lookBeforeSleeping();
    // Runs call on the server's thread: at once when called there, else as a queued call.
    void onOwnThread(std::function<void()> call);
    void publish();

    mutable std::mutex m_configMutex;
    McpServerConfig m_config; // under m_configMutex
    McpToolRegistry m_registry;
    McpCatalog m_catalog;
    McpRequestHandler m_handler;
    std::unique_ptr<McpHttpTransport> m_transport;
    McpTransportLoad m_load;
    std::optional<morva::ThreadEndMark> m_threadEnd;
    bool m_ownThread = false;
    ScriptHostSpin m_look;

    // Shared with other threads.
    std::atomic<int> m_state{int(State::Stopped)};
    std::atomic<quint16> m_boundPort{0};
    mutable std::mutex m_urlMutex;
    QString m_url;
};
