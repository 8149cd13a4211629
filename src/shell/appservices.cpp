#include "shell/appservices.h"

#include "catalog/prgresultunits.h"
#include "core/appsettings.h"
#include "core/globaljobreceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"
#include "core/morvaglobaldata.h"
#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "core/tsanannotations.h"
#include "core/resultunitsource.h"
#include "core/unitsystem.h"
#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/serialportranking.h"
#include "execution/builtindatatables.h"
#include "execution/crunner.h"
#include "execution/qrunnerthread.h"
#include "logging/databaseworker.h"
#include "logging/jobdata.h"
#include "logging/loggingservice.h"
#include "logging/postgresstore.h"
#include "logging/serversync.h"
#include "logging/sessionstore.h"
#include "logging/sessionstoresettings.h"
#include "mqtt/mqttservice.h"
#include "remote/mcpaccess.h"
#include "remote/mcpserver.h"
#include "remote/websocketserver.h"
#include "scripting/scriptingservice.h"
#include "shell/storedsecrets.h"
#include "sources/extsourcemanager.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// Start-up steps and the shutdown at DEBUG; what a user's log should hold (each server's start,
// address and end, never a token) at INFO on a logger of its own.
const char *const ServicesLog = "main";
const char *const ServerLog = "services";
const char *const FirstRunPortLog = "portpicker";

// Bounds of each wait at shutdown (the runner thread, the receiver thread, the writer loop): up to
// 2 s each, a thread's wait logged every 100 ms. Each end is waited for directly, never polled.
constexpr int ShutdownLogMs = 100;
constexpr int ShutdownBudgetMs = 2000;
// The settling pause between disconnecting the services and stopping their threads.
constexpr int ShutdownSettleMs = 500;
// How long the WebSocket server's thread may take to stop and delete the server.
constexpr int WebSocketShutdownMs = 5000;

void logServiceStep(const char *step, const char *phase)
{
    MLOG_DEBUG(
        ServicesLog, QStringLiteral("%1: %2").arg(QLatin1String(step), QLatin1String(phase)));
}

} // namespace

AppServices::AppServices(const QStringList &arguments, QObject *parent)
    : QObject(parent)
{
    MorvaGlobalData::instance()->setAppStartTime(QDateTime::currentMSecsSinceEpoch());
    registerJobMetaTypes();
    qRegisterMetaType<JobData>("JobData");
    initSettings();
    // Off this thread: a keyring may take a while to answer, and nothing here waits for it.
    m_secretsNoted = std::async(std::launch::async, &StoredSecrets::noteAll);
    logServiceStep("initCoreServices", "start");
    JobQueue::instance();
    logServiceStep("initCoreServices", "done");
    initGlobalJobReceiver();
    // Created here, on the GUI thread, before any other thread could race to create it.
    m_loggingService = LoggingService::instance();
    initRunnerThread(arguments.contains(QStringLiteral("simulation")));
    checkOtherInstance();
    initWebSocketServer();
    initDatabaseWorker();
    initMcpServer();
    m_mqtt = std::make_unique<MqttService>();
    // A second instance keeps its servers off; it publishes nothing either, or every value of
    // the vehicle would go out twice.
    applyMqttSettings();
    startServices();
}

AppServices::~AppServices()
{
    shutDown();
}

// ---- start-up steps -------------------------------------------------------------------------

void AppServices::initSettings()
{
    logServiceStep("initSettings", "start");
    AppSettings &settings = AppSettings::instance();
    if (!settings.contains(SettingsKeys::SerialPort))
        settings.applySerialFirstRunDefaults();
    maybeAutoDetectPortOnFirstRun();
    logServiceStep("initSettings", "done");
}

void AppServices::maybeAutoDetectPortOnFirstRun()
{
    AppSettings &settings = AppSettings::instance();
    if (settings.get(SettingsKeys::SerialAutodetectDone)) {
        MLOG_DEBUG(FirstRunPortLog, "maybeAutoDetectPortOnFirstRun: already done, skipping");
        return;
    }
    if (ediabasUsesEnet()) {
        MLOG_INFO(FirstRunPortLog,
            "first-run auto-detect: EDIABAS is configured for ENET, no serial adapter to look for");
        settings.setValue(SettingsKeys::SerialAutodetectDone, true);
        return;
    }
    // Listing the ports waits for the system; the window comes up meanwhile and the answer is
    // taken when it arrives. Only a scan that finished counts as done: services shut down before
    // then drop the answer, and the next start looks again.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher] {
        watcher->deleteLater();
        AppSettings::instance().setValue(SettingsKeys::SerialAutodetectDone, true);
        storeFirstRunPort(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&SerialPortRanking::tryAutoDetect));
}

bool AppServices::ediabasUsesEnet()
{
    const EdiabasLibConfigFile lib;
    if (lib.isAvailable())
        return lib.interfaceType() == EdiabasLibConfigFile::Enet;
    const BmwEdiabasIniFile bmw;
    return bmw.isAvailable()
        && bmw.interfaceSetting().compare(QLatin1String("ENET"), Qt::CaseInsensitive) == 0;
}

void AppServices::storeFirstRunPort(const QString &port)
{
    if (port.isEmpty()) {
        MLOG_INFO(FirstRunPortLog,
            QStringLiteral("first-run auto-detect: no clear OBD adapter found, keeping the serial "
                           "port '%1'")
                .arg(AppSettings::instance().get(SettingsKeys::SerialPort)));
        return;
    }
    MLOG_INFO(
        FirstRunPortLog, QStringLiteral("first-run auto-detect: selected port '%1'").arg(port));
    AppSettings::instance().setValue(SettingsKeys::SerialPort, port);
    writeEdiabasLibComPort(port);
    writeObdIniPort(port);
}

void AppServices::writeEdiabasLibComPort(const QString &port)
{
    const EdiabasLibConfigFile lib;
    if (!lib.isAvailable() || !lib.obdComPort().isEmpty())
        return;
    QString error;
    if (lib.setObdComPort(port, &error))
        MLOG_INFO(FirstRunPortLog,
            QStringLiteral("first-run auto-detect: wrote ObdComPort=%1 to EdiabasLib.config")
                .arg(port));
    else
        MLOG_WARN(FirstRunPortLog,
            QStringLiteral(
                "first-run auto-detect: could not write EdiabasLib.config ObdComPort: %1")
                .arg(error));
}

void AppServices::writeObdIniPort(const QString &port)
{
    const BmwEdiabasIniFile bmw;
    if (!bmw.isAvailable() || bmw.obdIniPath().isEmpty())
        return;
    const QString section = bmw.obdSection();
    if (section.isEmpty() || !bmw.port(section).isEmpty())
        return;
    const QString value = obdIniPortValue(port);
    QString error;
    if (bmw.setPort(section, value, &error))
        MLOG_INFO(FirstRunPortLog,
            QStringLiteral("first-run auto-detect: wrote Port=%1 to obd.ini [%2]")
                .arg(value, section));
    else
        MLOG_WARN(FirstRunPortLog,
            QStringLiteral("first-run auto-detect: could not write obd.ini Port: %1").arg(error));
}

QString AppServices::obdIniPortValue(const QString &port)
{
    return BmwEdiabasIniFile::obdIniPortValue(port);
}

void AppServices::initGlobalJobReceiver()
{
    logServiceStep("initGlobalJobReceiver", "start");
    m_globalJobReceiver = GlobalJobReceiver::instance();
    auto *thread = new QThread();
    thread->setObjectName(QStringLiteral("globaljobreceiver"));
    m_receiverThread = thread;
    connect(m_globalJobReceiver, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_globalJobReceiver->moveToThread(thread);
    thread->start();
    logServiceStep("initGlobalJobReceiver", "done");
}

void AppServices::initRunnerThread(bool simulation)
{
    logServiceStep("initRunnerThread", "start");
    // The units the windows, pages and answers show values in, before any of them gets one.
    UnitSystem::setCurrent(UnitSystem::fromSettings());
    // Before the runner's first job: results without a unit of their own take their description's.
    ResultUnitSource::install(std::make_shared<PrgResultUnits>());
    auto *thread = new QThread();
    thread->setObjectName(QStringLiteral("runner"));
    m_runnerThread = thread;
    m_runner = new QRunnerThread(simulation);
    connect(thread, &QThread::started, m_runner, &QRunnerThread::runLoop);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(
        thread, &QThread::finished, this, [] { MLOG_DEBUG(ServicesLog, "runnerThreadFinished"); });
    connect(m_runner, &QRunnerThread::statusChanged, this, [](int status) {
        MLOG_DEBUG(ServicesLog, QStringLiteral("onRunnerStatusChanged:%1").arg(status));
    });
    m_runner->moveToThread(thread);
    JobQueueManager::instance();
    logServiceStep("initRunnerThread", "done");
}

void AppServices::checkOtherInstance()
{
    if (m_instance.claim())
        return;
    const AppSettings &settings = AppSettings::instance();
    QStringList off;
    if (settings.get(SettingsKeys::ServicesWebsocketEnabled))
        off << QStringLiteral("the WebSocket server");
    if (settings.get(SettingsKeys::McpEnabled))
        off << QStringLiteral("the MCP server");
    m_otherInstanceWarning = ProgramInstance::secondInstanceWarning(off);
    MLOG_WARN(ServicesLog, m_otherInstanceWarning);
}

void AppServices::initWebSocketServer()
{
    logServiceStep("initWebSocketServer", "start");
    const AppSettings &settings = AppSettings::instance();
    // Another instance has the port already.
    const bool enabled
        = settings.get(SettingsKeys::ServicesWebsocketEnabled) && m_instance.isFirst();
    // Always made and given its thread; it listens only when enabled.
    m_webSocketServer = new WebSocketServer();
    m_webSocketServer->moveToWorkerThread();
    if (enabled)
        startWebSocketServer(quint16(settings.get(SettingsKeys::ServicesWebsocketPort)));
    else
        MLOG_INFO(ServerLog, "WebSocket server disabled in settings");
    logServiceStep("initWebSocketServer", "done");
}

void AppServices::initDatabaseWorker()
{
    logServiceStep("initDatabaseWorker", "start");
    const bool enabled = AppSettings::instance().get(SettingsKeys::ServicesDatabaseEnabled);
    m_dbWorker = new DatabaseWorker();
    m_dbWorker->setEnabled(enabled);
    if (enabled)
        startWriterLoop();
    // The writer fills the day file in any case; a server the settings choose gets it sent on.
    SessionStoreSettings store;
    store.load();
    SessionStore::setCurrent(SessionStore::fromSettings(store));
    if (enabled && store.kind == SessionStoreSettings::Kind::Server) {
        m_serverSync = new ServerSync(PostgresStore(store), this);
        m_serverSync->start();
    }
    logServiceStep("initDatabaseWorker", "done");
}

void AppServices::initMcpServer()
{
    if (!AppSettings::instance().get(SettingsKeys::McpEnabled)) {
        MLOG_DEBUG(ServicesLog, "MCP server disabled in settings");
        return;
    }
    if (!m_instance.isFirst())
        return; // another instance has its port; said at start-up
    if (!startMcp(McpServerConfig::fromSettings().port))
        endMcpServer();
}

void AppServices::startServices()
{
    m_runnerThread->start();
    if (AppSettings::instance().get(SettingsKeys::ServicesRunnerAutostart))
        m_runner->unpause();
    // The server runs runjobonce requests on the runner and receives their results (also when it
    // is disabled: a later start finds them wired).
    m_webSocketServer->setRunnerThread(m_runner);
    // The jobs of MCP clients, the AI, scripts and the console run once on the runner too.
    ScriptingService::instance()->setRunner(m_runner);
}

// ---- state and requests -----------------------------------------------------------------------

void AppServices::applyMqttSettings()
{
    if (m_mqtt && !m_shutDown && m_instance.isFirst())
        m_mqtt->applySettings();
}

bool AppServices::isSimulation() const
{
    return m_runner && m_runner->runner().isSimulation();
}

QString AppServices::runningMcpUrl() const
{
    return m_mcpServer && m_mcpServer->isRunning() ? m_mcpServer->url() : QString();
}

quint16 AppServices::webSocketPort() const
{
    const quint16 bound = m_webSocketServer ? m_webSocketServer->serverPort() : 0;
    if (bound != 0)
        return bound;
    return quint16(AppSettings::instance().get(SettingsKeys::ServicesWebsocketPort));
}

bool AppServices::startMcp(quint16 port)
{
    McpServerConfig config = McpServerConfig::fromSettings();
    config.enabled = true;
    config.port = port;
    if (m_mcpServer) {
        // On its own thread: the outcome is said when it comes (onMcpStartFinished).
        m_mcpServer->requestStart(config);
        return true;
    }
    // Made and started here, where a port in use is known at once; then it serves from a thread
    // of its own, so that no request ever waits for the window.
    m_mcpServer = new McpServer(config);
    const bool started = m_mcpServer->start();
    morva::tsan::connectHandOver(
        m_mcpServer, &McpServer::startFinished, this, &AppServices::onMcpStartFinished);
    m_mcpServer->moveToWorkerThread();
    onMcpStartFinished(started,
        started ? m_mcpServer->url() : QStringLiteral("%1:%2").arg(config.bindHost).arg(port));
    return started;
}

void AppServices::onMcpStartFinished(bool listening, const QString &url)
{
    if (listening)
        MLOG_INFO(ServerLog, QStringLiteral("MCP server listening at %1").arg(url));
    else
        MLOG_WARN(
            ServerLog, QStringLiteral("MCP server failed to start on %1 (port in use?)").arg(url));
    emit mcpServerChanged();
}

void AppServices::startMcpServer(quint16 port)
{
    if (m_mcpServer && m_mcpServer->state() != BackgroundService::State::Stopped)
        return;
    startMcp(port);
    emit mcpServerChanged();
}

void AppServices::stopMcpServer()
{
    if (m_mcpServer) {
        m_mcpServer->requestStop();
        MLOG_INFO(ServerLog, "MCP server stopped");
    }
    emit mcpServerChanged();
}

void AppServices::endMcpServer()
{
    if (!m_mcpServer)
        return;
    // Stopped and deleted on its own thread, which then ends; a thread still busy after 5 s is
    // left to the process exit, never terminated.
    if (!m_mcpServer->shutDown(WebSocketShutdownMs))
        MLOG_WARN(
            ServicesLog, "MCP server thread did not finish in 5s, leaving it to the process exit");
    m_mcpServer = nullptr;
    emit mcpServerChanged();
}

QString AppServices::mcpToken(QString *error) const
{
    return m_mcpServer ? m_mcpServer->config().bearerToken : McpAccess::ensureToken(error);
}

QString AppServices::renewMcpToken(QString *error)
{
    const QString token = McpAccess::newToken(error);
    if (m_mcpServer)
        m_mcpServer->setBearerToken(token);
    return token;
}

void AppServices::startDatabaseWorker()
{
    if (!m_dbWorker || !m_dbWorker->isStopped())
        return;
    m_dbWorker->setEnabled(true);
    m_dbWorker->start();
    startWriterLoop();
}

void AppServices::startWriterLoop()
{
    m_writerLoops.erase(std::remove_if(m_writerLoops.begin(), m_writerLoops.end(),
                            [](const std::future<void> &loop) {
                                return loop.wait_for(std::chrono::seconds(0))
                                    == std::future_status::ready;
                            }),
        m_writerLoops.end());
    auto ended = std::make_shared<std::promise<void>>();
    m_writerLoops.push_back(ended->get_future());
    QThreadPool::globalInstance()->start([worker = m_dbWorker, ended] {
        worker->process();
        ended->set_value();
    });
}

void AppServices::stopDatabaseWorker()
{
    if (!m_dbWorker)
        return;
    m_dbWorker->setEnabled(false);
    m_dbWorker->stop();
}

void AppServices::startWebSocketServer(quint16 port)
{
    if (!m_webSocketServer)
        return;
    // The server itself says on its own thread which port it bound (the next one when this one
    // is taken).
    const QString host = AppSettings::instance().get(SettingsKeys::ServicesWebsocketBindHost);
    MLOG_INFO(
        ServerLog, QStringLiteral("WebSocket server starting on %1 port %2").arg(host).arg(port));
    m_webSocketServer->requestStart(port);
}

void AppServices::stopWebSocketServer()
{
    if (m_webSocketServer)
        m_webSocketServer->requestStop();
}

// ---- shutdown ---------------------------------------------------------------------------------

bool AppServices::waitForWriterLoops()
{
    const auto budget
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(ShutdownBudgetMs);
    for (const std::future<void> &loop : m_writerLoops) {
        if (loop.wait_until(budget) != std::future_status::ready)
            return false;
    }
    return true;
}

bool AppServices::waitForThread(const QPointer<QThread> &thread, const char *pollMessage)
{
    const QDeadlineTimer budget(ShutdownBudgetMs);
    while (thread && !thread->isFinished() && !budget.hasExpired()) {
        MLOG_DEBUG(ServicesLog, pollMessage);
        thread->wait(QDeadlineTimer(qMin<qint64>(ShutdownLogMs, budget.remainingTime())));
    }
    return !thread || thread->isFinished();
}

bool AppServices::waitForRunnerThread()
{
    return waitForThread(m_runnerThread, "waiting for runnerThread to finish");
}

void AppServices::endWebSocketServer()
{
    if (!m_webSocketServer)
        return;
    emit webSocketServerEnding();
    // Stopped and deleted on its own thread, which then ends; a thread still busy after 5 s is
    // left to the process exit, never terminated (it may hold a lock).
    if (!m_webSocketServer->shutDown(WebSocketShutdownMs))
        MLOG_WARN(ServicesLog,
            "WebSocketServer thread did not finish in 5s, leaving it to the process exit");
    m_webSocketServer = nullptr;
}

void AppServices::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    MLOG_DEBUG(ServicesLog, "> AppServices::shutDown");
    if (m_secretsNoted.valid())
        m_secretsNoted.wait();

    // The runner answers the one-shots still waiting as it stops; later ones find none.
    ScriptingService::instance()->setRunner(nullptr);
    m_runner->stop();
    endWebSocketServer();
    m_mqtt->shutDown();

    // From here on nothing these services still emit reaches a receiver on this thread.
    disconnect(m_dbWorker, nullptr, nullptr, nullptr);
    disconnect(m_globalJobReceiver, nullptr, nullptr, nullptr);
    disconnect(m_runner, nullptr, nullptr, nullptr);

    morva::PauseClock::instance().pause(ShutdownSettleMs);

    bool receiverFinished = true;
    if (m_receiverThread) {
        m_receiverThread->quit();
        receiverFinished = waitForThread(m_receiverThread, "waiting for receiverThread to finish");
        if (!receiverFinished)
            MLOG_WARN(ServicesLog,
                "receiverThread did not finish in time; leaving the receiver to the process exit");
    }

    bool runnerFinished = true;
    if (m_runnerThread) {
        m_runnerThread->exit(0);
        runnerFinished = waitForRunnerThread();
        if (!runnerFinished) {
            // A job still busy in EDIABAS keeps the loop from returning; break the job off and
            // give the loop one more budget.
            MLOG_WARN(
                ServicesLog, "runnerThread did not finish in time, breaking off the running job");
            m_runner->runner().stop();
            runnerFinished = waitForRunnerThread();
        }
    }

    // Only now has the runner published its last execution: drained earlier, the job it was
    // running at close would never reach the database.
    m_dbWorker->flushRingBuffer();

    // A runner loop that is still running reads the queue; the queue then stays with the process.
    if (runnerFinished)
        JobQueue::destroy();

    // Writes what is queued, then closes the rows of the jobs still queued (their endTime).
    m_dbWorker->stop();
    MLOG_DEBUG(ServicesLog, "waiting for dbWorker to finish");
    const bool writerFinished = waitForWriterLoops();
    if (writerFinished)
        MLOG_DEBUG(ServicesLog, "dbWorker finished");
    else
        MLOG_WARN(ServicesLog,
            "dbWorker did not finish in time; leaving the database writer to the process exit");
    // Deleting a writer whose loop still runs would wait for that loop without limit.
    if (writerFinished)
        delete m_dbWorker;
    m_dbWorker = nullptr;

    // The data tables and the sources' registry are read by a runner loop that is still running.
    if (runnerFinished) {
        BuiltinDataTables::destroy();
        // Stops and joins every reader thread, then deletes the device handlers.
        ExtSourceManager::destroy();
    }

    // The receiver lives on its thread; one that has not finished keeps it.
    if (receiverFinished)
        delete m_globalJobReceiver;
    m_globalJobReceiver = nullptr;
    if (runnerFinished) {
        delete m_runner;
    } else {
        // Destroying the runner under its own running loop would pull the object away from a
        // thread that still uses it; the process is ending, so it is left to the operating system.
        MLOG_WARN(ServicesLog,
            "runnerThread still running after its shutdown budget; leaving the runner to the "
            "process exit");
    }
    m_runner = nullptr;

    if (m_mcpServer && m_mcpServer->isRunning())
        MLOG_INFO(ServerLog, "MCP server stopped");
    endMcpServer();
    MLOG_DEBUG(ServicesLog, "< AppServices::shutDown");
}
