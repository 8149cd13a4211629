#pragma once
// The running services of the program, without any window: first-run port detection, the job
// queue, the result registry and its thread, the logging service, the runner thread, the WebSocket
// server on its thread, the database writer, the MCP server and its token, the MQTT publisher. main() builds it before
// the main window and shuts it down after the window has gone; the window asks it for state and
// forwards the settings dialog's requests. Lives on the GUI thread (it runs the MCP server there).

#include "core/programinstance.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <future>
#include <memory>
#include <vector>

class DatabaseWorker;
class GlobalJobReceiver;
class LoggingService;
class McpServer;
class MqttService;
class QRunnerThread;
class ServerSync;
class WebSocketServer;

class AppServices : public QObject
{
    Q_OBJECT

public:
    // Builds and starts every service in the start-up order; jobs are simulated when arguments
    // contain "simulation".
    explicit AppServices(const QStringList &arguments, QObject *parent = nullptr);
    // shutDown, when it has not run yet.
    ~AppServices() override;

    // Stops the services in the shutdown order: the runner, the WebSocket server, the settling
    // pause, the receiver and runner threads, the last ring drain into the database, the job
    // queue, the writer, the data tables and the external sources. Each wait is bounded and waits
    // for the end itself, never polls; a thread that does not finish keeps what it uses until the
    // process ends. main() calls it once the event loop has ended, when no window is left to
    // freeze. Runs once.
    void shutDown();

    bool isSimulation() const;
    QRunnerThread *runner() const { return m_runner; }
    QThread *runnerThread() const { return m_runnerThread; }
    GlobalJobReceiver *globalJobReceiver() const { return m_globalJobReceiver; }
    QThread *receiverThread() const { return m_receiverThread; }
    LoggingService *loggingService() const { return m_loggingService; }
    DatabaseWorker *databaseWorker() const { return m_dbWorker; }
    // The MCP server once one was made (it is kept, stopped or not, until shutDown): a stop may
    // come from inside a tool call that waits, and the tool must not lose its server under it.
    McpServer *mcpServer() const { return m_mcpServer; }
    // MQTT publishing of live values; off until its settings enable it.
    MqttService *mqttService() const { return m_mqtt.get(); }
    // The sender of the day files to a session server; null when the day files are the store.
    ServerSync *serverSync() const { return m_serverSync; }
    // The MQTT settings were applied: publishing follows them (never in a second instance).
    void applyMqttSettings();
    // The MCP server's address while it listens, else empty.
    QString runningMcpUrl() const;
    // On its own thread; null once the shutdown has begun.
    WebSocketServer *webSocketServer() const { return m_webSocketServer; }
    // The port the WebSocket server listens on, else the configured one.
    quint16 webSocketPort() const;

    // What the window tells the user at start-up when another instance runs with the same data
    // folder (its servers then stay off here); empty when this is the only one.
    QString otherInstanceWarning() const { return m_otherInstanceWarning; }

    // The settings dialog's requests.
    void startMcpServer(quint16 port);
    void stopMcpServer();
    // The token the running MCP server takes, else the one it will take; error says why the
    // secret store could not keep it.
    QString mcpToken(QString *error) const;
    // A new MCP token, taken by the running server at once.
    QString renewMcpToken(QString *error);
    void startDatabaseWorker();
    void stopDatabaseWorker();
    void startWebSocketServer(quint16 port);
    void stopWebSocketServer();

    // The text an obd.ini Port entry gets for a detected port: a leading "COM" in any letter case
    // becomes "Com".
    static QString obdIniPortValue(const QString &port);

signals:
    // The MCP server was made, started or stopped.
    void mcpServerChanged();
    // The WebSocket server is about to go; whoever holds it lets go now.
    void webSocketServerEnding();

private:
    void initSettings();
    void maybeAutoDetectPortOnFirstRun();
    void initGlobalJobReceiver();
    void initRunnerThread(bool simulation);
    // Claims the data folder; a second instance keeps its servers off and says so.
    void checkOtherInstance();
    void initWebSocketServer();
    void initDatabaseWorker();
    void initMcpServer();
    void startServices();

    // First-run port detection (its scan runs on the pool) and the EDIABAS configuration files it
    // fills in where they name no port yet. Not run when the loaded EDIABAS uses ENET.
    static bool ediabasUsesEnet();
    static void storeFirstRunPort(const QString &port);
    static void writeEdiabasLibComPort(const QString &port);
    static void writeObdIniPort(const QString &port);

    // The writer's loop, on Qt's global pool.
    void startWriterLoop();
    // Waits up to 2 s for every writer loop started to return; true once all have.
    bool waitForWriterLoops();
    // Waits up to 2 s for thread to finish (logging pollMessage every 100 ms); true once it has
    // finished or is gone.
    static bool waitForThread(const QPointer<QThread> &thread, const char *pollMessage);
    bool waitForRunnerThread();
    void endWebSocketServer();
    void endMcpServer();
    bool startMcp(quint16 port);
    // A start the MCP server carried out on its own thread, said in the log.
    void onMcpStartFinished(bool listening, const QString &url);

    bool m_shutDown = false;
    ProgramInstance m_instance;
    QString m_otherInstanceWarning;
    QRunnerThread *m_runner = nullptr;
    // Both threads delete themselves once finished; the guarded pointers notice.
    QPointer<QThread> m_runnerThread;
    GlobalJobReceiver *m_globalJobReceiver = nullptr;
    QPointer<QThread> m_receiverThread;
    LoggingService *m_loggingService = nullptr;
    DatabaseWorker *m_dbWorker = nullptr;
    // Sends the day files on to the PostgreSQL server when the settings choose one; a child.
    ServerSync *m_serverSync = nullptr;
    // One per writer loop handed to the pool, ready once that loop has returned.
    std::vector<std::future<void>> m_writerLoops;
    // The start-up read of the stored secrets (StoredSecrets), waited for at shut-down.
    std::future<void> m_secretsNoted;
    // Started here, then moved to a thread of its own; deleted there by endMcpServer.
    McpServer *m_mcpServer = nullptr;
    std::unique_ptr<MqttService> m_mqtt;
    // Deleted on its own thread by endWebSocketServer.
    WebSocketServer *m_webSocketServer = nullptr;
};
