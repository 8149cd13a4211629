#include "shell/ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "shell/ui/aboutdialog.h"
#include "ai/ui/aichatpanel.h"
#include "core/appsettings.h"
#include "shell/ui/appstartup.h"
#include "execution/builtindatatables.h"
#include "execution/crunner.h"
#include "execution/ui/customexpressionswindow.h"
#include "logging/databaseworker.h"
#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/ui/serialportpickerdialog.h"
#include "ediabas_setup/ui/settingsdialog.h"
#include "execution/ui/ecudetectwindow.h"
#include "gpu/ui/bargraphwindow.h"
#include "gpu/ui/webviewwindow.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "shell/ui/fontselectiondialog.h"
#include "core/globaljobreceiver.h"
#include "logging/jobdata.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobqueuemanager.h"
#include "catalog/ui/jobargumentdialog.h"
#include "catalog/ui/jobtool.h"
#include "logging/loggingservice.h"
#include "logging/loggingsettings.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/loggingwindow.h"
#include "catalog/ui/managecustomjobform.h"
#include "shell/ui/mdiarea.h"
#include "shell/ui/multicurvedockhost.h"
#include "core/morvaglobaldata.h"
#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "gpu/ui/map3dwindow.h"
#include "plots/ui/basic2dchart.h"
#include "execution/qrunnerthread.h"
#include "scripting/outsidejobrecorder.h"
#include "scripting/ui/outsideactionswindow.h"
#include "scripting/ui/scriptrunnerwindow.h"
#include "sources/extsourcemanager.h"
#include "sources/ui/extloggersetupwindow.h"
#include "sources/ui/innovateconfigform.h"
#include "sources/ui/plxconfigform.h"
#include "sources/ui/innovatetesterwindow.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "plots/ui/multicurveplotwindow.h"
#include "plots/ui/plotwindow.h"
#include "plots/customqwtcurve.h"
#include "shell/ui/qt_themes.h"
#include "shell/ui/storedrunplots.h"
#include "shell/ui/textfieldshortcuts.h"
#include "core/ui/statswindow.h"
#include "gpu/ui/nanobargraphwindow.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "shell/ui/themeselectiondialog.h"
#include "platform/wwwpages.h"
#include "platform/browserlauncher.h"
#include "remote/relaysettings.h"
#include "remote/ui/phonediscoverydialog.h"
#include "remote/ui/relaysettingsdialog.h"
#include "remote/ui/streamingdialog.h"
#include "remote/mcpaccess.h"
#include "remote/mcpserver.h"
#include "remote/websocketserver.h"
#include "remote/wwwpagelauncher.h"
#include "catalog/ui/translationmanagerwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFont>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>


namespace {

// Queued signals and settings variants carry the colour theme before any window exists.
const int ThemeMetaTypeId = qRegisterMetaType<qt_themes::Theme>("qt_themes::Theme");

const char *const MainLog = "main";
const char *const PortPickerLog = "portpicker";

// Offset between cascaded child windows.
constexpr int CascadeStep = 26;

// Bounds of each wait at shutdown (the runner thread, the receiver thread, the writer loop): up to
// 2 s each, logged every 100 ms. A thread's end is waited for directly; the writer's end is looked
// at every 10 ms.
constexpr int ShutdownLogMs = 100;
constexpr int ShutdownPollMs = 10;
// How long a status-bar note stays.
constexpr int StatusMessageMs = 8000;
constexpr int ShutdownBudgetMs = 2000;
// The settling pause between disconnecting the services and stopping their threads.
constexpr int ShutdownSettleMs = 500;
// The pause around starting and stopping EDIABAS by hand.
constexpr int EdiabasCommandPauseMs = 500;

// The dark look of the font dialog: the font rule first, then the widgets in the dark palette's
// colours (borders #3c3c3c, accents #E0A85F, focus and hover #569CD6, selection #264F78).
QString darkStyleSheet(const QString &family, int pointSize)
{
    QString sheet = QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2pt; }\n").arg(family).arg(pointSize);
    sheet += QStringLiteral(
        "QGroupBox { border: 1px solid #3c3c3c; border-radius: 4px; margin-top: 12px; padding-top: 6px; }\n"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0 6px; color: #E0A85F; }\n"
        "QPushButton { background: #2D2D30; color: #D4D4D4; border: 1px solid #3c3c3c; border-radius: 3px; padding: 4px 14px; }\n"
        "QPushButton:hover { border-color: #569CD6; }\n"
        "QPushButton:pressed { background: #264F78; }\n"
        "QPushButton:disabled { color: #6A6A6A; }\n"
        "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox { background: #1E1E1E; color: #D4D4D4;"
        " border: 1px solid #3c3c3c; border-radius: 3px; padding: 3px 6px; selection-background-color: #264F78; }\n"
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus { border-color: #569CD6; }\n"
        "QTabWidget::pane { border: 1px solid #3c3c3c; top: -1px; }\n"
        "QTabBar::tab { background: #2D2D30; color: #D4D4D4; border: 1px solid #3c3c3c; padding: 4px 12px; }\n"
        "QTabBar::tab:selected { background: #1E1E1E; border-bottom-color: #E0A85F; }\n"
        "QTabBar::tab:hover { color: #569CD6; }\n"
        "QHeaderView::section { background: #2D2D30; color: #D4D4D4; border: 1px solid #3c3c3c; padding: 3px 6px; }\n"
        "QTableView, QTreeView, QListView { background: #1E1E1E; alternate-background-color: #262628; color: #D4D4D4;"
        " gridline-color: #3c3c3c; border: 1px solid #3c3c3c; selection-background-color: #264F78; }\n"
        "QMenuBar { background: #252526; color: #D4D4D4; }\n"
        "QMenuBar::item:selected { background: #264F78; }\n"
        "QMenu { background: #252526; color: #D4D4D4; border: 1px solid #3c3c3c; }\n"
        "QMenu::item:selected { background: #264F78; }\n"
        "QMenu::separator { height: 1px; background: #3c3c3c; margin: 4px 8px; }\n"
        "QToolBar { background: #252526; border: none; }\n"
        "QToolButton { background: transparent; color: #D4D4D4; border: 1px solid transparent; border-radius: 3px; padding: 2px; }\n"
        "QToolButton:hover { border-color: #569CD6; }\n"
        "QStatusBar { background: #252526; color: #D4D4D4; }\n"
        "QDockWidget::title { background: #2D2D30; color: #D4D4D4; padding: 4px; }\n"
        "QCheckBox, QRadioButton { color: #D4D4D4; spacing: 6px; }\n"
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #E0A85F; border: 1px solid #E0A85F; }\n"
        "QSlider::groove:horizontal { height: 4px; background: #3c3c3c; border-radius: 2px; }\n"
        "QSlider::handle:horizontal { background: #E0A85F; width: 12px; margin: -5px 0; border-radius: 6px; }\n"
        "QProgressBar { background: #1E1E1E; color: #D4D4D4; border: 1px solid #3c3c3c; border-radius: 3px; text-align: center; }\n"
        "QProgressBar::chunk { background: #264F78; }\n"
        "QScrollBar:vertical { background: #1E1E1E; width: 12px; }\n"
        "QScrollBar:horizontal { background: #1E1E1E; height: 12px; }\n"
        "QScrollBar::handle { background: #3c3c3c; border-radius: 4px; min-height: 20px; min-width: 20px; }\n"
        "QScrollBar::handle:hover { background: #569CD6; }\n"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
        "QToolTip { background: #323232; color: #D4D4D4; border: 1px solid #3c3c3c; }\n"
        "QSplitter::handle { background: #3c3c3c; }\n"
        "QSplitter::handle:hover { background: #569CD6; }\n"
        "QLabel[heading=\"true\"] { color: #E0A85F; font-weight: bold; }\n");
    return sheet;
}

void logStep(const char *step, const char *phase)
{
    MLOG_DEBUG(MainLog, QStringLiteral("%1: %2").arg(QLatin1String(step), QLatin1String(phase)));
}

} // namespace

MainWindow::MainWindow(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    Q_UNUSED(ThemeMetaTypeId)
    // The program's keys work while a text field (the job browser's ECU field at start) has the focus.
    TextFieldShortcuts::install();
    initBasicSetup(arguments);
    initMetaTypes();
    initSettings();
    initCoreServices();
    initMainUI();
    initGlobalJobReceiver();
    initLoggingService();
    initRunnerThread(arguments.contains(QStringLiteral("simulation")));
    initWebSocketServer();
    initDatabaseWorker();
    initMcpServer();
    startServices();
    show();
}

MainWindow::~MainWindow()
{
    MLOG_DEBUG(MainLog, "> ~MainWindow");

    m_runner->stop();
    stopWebSocketServer();

    // From here on nothing these services still emit reaches the window.
    if (m_dbWorker)
        disconnect(m_dbWorker, nullptr, nullptr, nullptr);
    disconnect(m_globalJobReceiver, nullptr, nullptr, nullptr);
    disconnect(m_runner, nullptr, nullptr, nullptr);

    morva::PauseClock::instance().pause(ShutdownSettleMs);

    bool receiverFinished = true;
    if (m_receiverThread) {
        m_receiverThread->quit();
        receiverFinished = waitForThread(m_receiverThread, "waiting for receiverThread to finish");
        if (!receiverFinished)
            MLOG_WARN(MainLog, "receiverThread did not finish in time; leaving the receiver to the process exit");
    }

    bool runnerFinished = true;
    if (m_runnerThread) {
        m_runnerThread->exit(0);
        runnerFinished = waitForRunnerThread();
        if (!runnerFinished) {
            // A job still busy in EDIABAS keeps the loop from returning; break the job off and
            // give the loop one more budget.
            MLOG_WARN(MainLog, "runnerThread did not finish in time, breaking off the running job");
            m_runner->runner().stop();
            runnerFinished = waitForRunnerThread();
        }
    }

    // Only now has the runner published its last execution: drained earlier, the job it was
    // running at close would never reach the database.
    if (m_dbWorker)
        m_dbWorker->flushRingBuffer();

    // A runner loop that is still running reads the queue; the queue then stays with the process.
    if (runnerFinished)
        JobQueue::destroy();

    bool writerFinished = true;
    if (m_dbWorker) {
        // Writes what is queued, then closes the rows of the jobs still queued (their endTime).
        m_dbWorker->stop();
        MLOG_DEBUG(MainLog, "waiting for dbWorker to finish");
        writerFinished = waitUntil([this]() { return m_dbWatcher->isFinished(); }, nullptr);
        if (writerFinished) {
            MLOG_DEBUG(MainLog, "dbWorker finished");
        } else {
            MLOG_WARN(MainLog, "dbWorker did not finish in time; leaving the database writer to the process exit");
        }
    }
    // Deleting a writer whose loop still runs would wait for that loop without limit.
    if (writerFinished)
        delete m_dbWorker;
    m_dbWorker = nullptr;

    // The data tables and the sources' registry are read by a runner loop that is still running.
    if (runnerFinished) {
        BuiltinDataTables::destroy();
        destroyExternalSources();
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
        MLOG_WARN(MainLog, "runnerThread still running after its shutdown budget; leaving the runner to the process exit");
    }
    m_runner = nullptr;

    m_mcpServer.reset();
    delete ui;
    ui = nullptr;
    MLOG_DEBUG(MainLog, "< ~MainWindow");
}

bool MainWindow::waitUntil(const std::function<bool()> &done, const char *pollMessage)
{
    const QDeadlineTimer budget(ShutdownBudgetMs);
    QElapsedTimer sinceLog;
    while (!done() && !budget.hasExpired()) {
        if (pollMessage && (!sinceLog.isValid() || sinceLog.elapsed() >= ShutdownLogMs)) {
            MLOG_DEBUG(MainLog, pollMessage);
            sinceLog.start();
        }
        QThread::msleep(ShutdownPollMs);
    }
    return done();
}

bool MainWindow::waitForThread(const QPointer<QThread> &thread, const char *pollMessage)
{
    const QDeadlineTimer budget(ShutdownBudgetMs);
    while (thread && !thread->isFinished() && !budget.hasExpired()) {
        MLOG_DEBUG(MainLog, pollMessage);
        thread->wait(QDeadlineTimer(qMin<qint64>(ShutdownLogMs, budget.remainingTime())));
    }
    return !thread || thread->isFinished();
}

bool MainWindow::waitForRunnerThread()
{
    return waitForThread(m_runnerThread, "waiting for runnerThread to finish");
}

// ---- construction steps ---------------------------------------------------------------------

void MainWindow::initBasicSetup(const QStringList &arguments)
{
    Q_UNUSED(arguments)
    logStep("initBasicSetup", "start");
    ui->setupUi(this);
    MorvaGlobalData::instance()->setAppStartTime(QDateTime::currentMSecsSinceEpoch());
    logStep("initBasicSetup", "done");
}

void MainWindow::initMetaTypes()
{
    logStep("initMetaTypes", "start");
    registerJobMetaTypes();
    qRegisterMetaType<JobData>("JobData");
    logStep("initMetaTypes", "done");
}

void MainWindow::initSettings()
{
    logStep("initSettings", "start");
    AppSettings &settings = AppSettings::instance();
    if (!settings.contains(SettingsKeys::SerialPort))
        settings.applySerialFirstRunDefaults();
    maybeAutoDetectPortOnFirstRun();
    logStep("initSettings", "done");
}

void MainWindow::maybeAutoDetectPortOnFirstRun()
{
    AppSettings &settings = AppSettings::instance();
    if (settings.value(SettingsKeys::SerialAutodetectDone, SettingsKeys::SerialAutodetectDoneDefault).toBool()) {
        MLOG_DEBUG(PortPickerLog, "maybeAutoDetectPortOnFirstRun: already done, skipping");
        return;
    }
    if (ediabasUsesEnet()) {
        MLOG_INFO(PortPickerLog, "first-run auto-detect: EDIABAS is configured for ENET, no serial adapter to look for");
        settings.setValue(SettingsKeys::SerialAutodetectDone, true);
        return;
    }
    // Listing the ports waits for the system; the window comes up meanwhile and takes the answer
    // when it arrives. Only a scan that finished counts as done: a window closed before then drops
    // the answer, and the next start looks again.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        AppSettings::instance().setValue(SettingsKeys::SerialAutodetectDone, true);
        storeFirstRunPort(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&SerialPortPickerDialog::tryAutoDetect));
}

bool MainWindow::ediabasUsesEnet()
{
    const EdiabasLibConfigFile lib;
    if (lib.isAvailable())
        return lib.interfaceType() == EdiabasLibConfigFile::Enet;
    const BmwEdiabasIniFile bmw;
    return bmw.isAvailable() && bmw.interfaceSetting().compare(QLatin1String("ENET"), Qt::CaseInsensitive) == 0;
}

void MainWindow::storeFirstRunPort(const QString &port)
{
    if (port.isEmpty()) {
        MLOG_INFO(PortPickerLog, "first-run auto-detect: no clear OBD adapter found, leaving COM port unset");
        return;
    }
    MLOG_INFO(PortPickerLog, QStringLiteral("first-run auto-detect: selected port '%1'").arg(port));
    AppSettings::instance().setValue(SettingsKeys::SerialPort, port);
    writeEdiabasLibComPort(port);
    writeObdIniPort(port);
}

void MainWindow::writeEdiabasLibComPort(const QString &port)
{
    const EdiabasLibConfigFile lib;
    if (!lib.isAvailable() || !lib.obdComPort().isEmpty())
        return;
    QString error;
    if (lib.setObdComPort(port, &error))
        MLOG_INFO(PortPickerLog, QStringLiteral("first-run auto-detect: wrote ObdComPort=%1 to EdiabasLib.config").arg(port));
    else
        MLOG_WARN(PortPickerLog, QStringLiteral("first-run auto-detect: could not write EdiabasLib.config ObdComPort: %1").arg(error));
}

void MainWindow::writeObdIniPort(const QString &port)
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
        MLOG_INFO(PortPickerLog, QStringLiteral("first-run auto-detect: wrote Port=%1 to obd.ini [%2]").arg(value, section));
    else
        MLOG_WARN(PortPickerLog, QStringLiteral("first-run auto-detect: could not write obd.ini Port: %1").arg(error));
}

QString MainWindow::obdIniPortValue(const QString &port)
{
    return BmwEdiabasIniFile::obdIniPortValue(port);
}

void MainWindow::initCoreServices()
{
    logStep("initCoreServices", "start");
    m_jobQueue = JobQueue::instance();
    logStep("initCoreServices", "done");
}

void MainWindow::initMainUI()
{
    logStep("initMainUI", "start");
    buildThemesMenu();
    disableUnbuiltActions();

    m_mdiArea = new MdiArea(this);
    setCentralWidget(m_mdiArea);

    // The browser reports the selected ECU through ecuSelected() itself.
    m_ecuJobListWindow = new EcuJobListWindow(this, this);
    addSubWindow(m_ecuJobListWindow);
    // What MCP clients, the AI chat and phones did, for the user to see and export.
    QAction *outsideActions = ui->menuTools->addAction(tr("Outside Actions..."));
    connect(outsideActions, &QAction::triggered, this, [this] { addSubWindow(new OutsideActionsWindow)->show(); });
    logStep("initMainUI", "done");
}

void MainWindow::buildThemesMenu()
{
    QAction *dialogEntry = ui->menuThemes_2->addAction(tr("Themes..."));
    connect(dialogEntry, &QAction::triggered, this, &MainWindow::showThemeDialog);
    ui->menuThemes_2->addSeparator();
    for (const QString &entry : styleSheetEntries(QStringLiteral("themes"))) {
        QAction *action = ui->menuThemes_2->addAction(entry);
        connect(action, &QAction::triggered, this, &MainWindow::onThemeSelected);
    }
}

QStringList MainWindow::styleSheetEntries(const QString &themesDir)
{
    QStringList files = QDir(themesDir).entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (QString &file : files)
        file.chop(4);
    return files;
}

void MainWindow::disableUnbuiltActions()
{
    // Without its page the entry could only say that it is missing.
    ui->actionJob_Control->setEnabled(!findJobControlPage(QCoreApplication::applicationDirPath(), QDir::currentPath()).isEmpty());
}

void MainWindow::initGlobalJobReceiver()
{
    logStep("initGlobalJobReceiver", "start");
    m_globalJobReceiver = GlobalJobReceiver::instance();
    QThread *thread = new QThread();
    thread->setObjectName(QStringLiteral("globaljobreceiver"));
    m_receiverThread = thread;
    connect(m_globalJobReceiver, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_globalJobReceiver->moveToThread(thread);
    thread->start();
    logStep("initGlobalJobReceiver", "done");
}

void MainWindow::initLoggingService()
{
    // Created here, on the GUI thread, before any other thread could race to create it.
    m_loggingService = LoggingService::instance();
}

void MainWindow::initRunnerThread(bool simulation)
{
    logStep("initRunnerThread", "start");
    QThread *thread = new QThread();
    thread->setObjectName(QStringLiteral("runner"));
    m_runnerThread = thread;
    m_runner = new QRunnerThread(simulation);
    connect(thread, &QThread::started, m_runner, &QRunnerThread::runLoop);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &MainWindow::onRunnerThreadFinished);
    connect(m_runner, &QRunnerThread::statusChanged, this, &MainWindow::onRunnerThreadStatusChanged);
    m_runner->moveToThread(thread);
    JobQueueManager::instance();
    logStep("initRunnerThread", "done");
}

void MainWindow::initWebSocketServer()
{
    logStep("initWebSocketServer", "start");
    const AppSettings &settings = AppSettings::instance();
    const bool enabled = settings.value(SettingsKeys::ServicesWebsocketEnabled, SettingsKeys::ServicesWebsocketEnabledDefault).toBool();
    const auto port = quint16(settings.value(SettingsKeys::ServicesWebsocketPort, SettingsKeys::ServicesWebsocketPortDefault).toUInt());
    // Always made and given its thread; it listens only when enabled.
    m_webSocketServer = new WebSocketServer();
    m_webSocketServer->moveToWorkerThread();
    if (enabled)
        m_webSocketServer->requestStart(port);
    logStep("initWebSocketServer", "done");
}

void MainWindow::initDatabaseWorker()
{
    logStep("initDatabaseWorker", "start");
    const bool enabled =
        AppSettings::instance().value(SettingsKeys::ServicesDatabaseEnabled, SettingsKeys::ServicesDatabaseEnabledDefault).toBool();
    m_dbWorker = new DatabaseWorker();
    m_dbWorker->setEnabled(enabled);
    m_dbWatcher = new QFutureWatcher<void>(this);
    if (enabled)
        m_dbWatcher->setFuture(QtConcurrent::run([worker = m_dbWorker]() { worker->process(); }));
    // Jobs that MCP clients and the AI chat run reach the day file and the job history too.
    OutsideJobRecorder::install(new OutsideJobRecorder(m_dbWorker, this));
    logStep("initDatabaseWorker", "done");
}

void MainWindow::initMcpServer()
{
    if (!AppSettings::instance().value(SettingsKeys::McpEnabled, SettingsKeys::McpEnabledDefault).toBool()) {
        MLOG_DEBUG(MainLog, "MCP server disabled in settings");
        return;
    }
    McpServerConfig config = McpServerConfig::fromSettings();
    config.enabled = true;
    m_mcpServer = std::make_unique<McpServer>(config);
    if (m_mcpServer->start()) {
        MLOG_INFO(MainLog, QStringLiteral("MCP server listening at %1").arg(m_mcpServer->url()));
    } else {
        MLOG_WARN(MainLog, "MCP server failed to start (port in use?)");
        m_mcpServer.reset();
    }
}

void MainWindow::startMcpServer(quint16 port)
{
    if (m_mcpServer && m_mcpServer->isRunning())
        return;
    McpServerConfig config = McpServerConfig::fromSettings();
    config.enabled = true;
    config.port = port;
    if (m_mcpServer)
        m_mcpServer->setConfig(config);
    else
        m_mcpServer = std::make_unique<McpServer>(config);
    if (m_mcpServer->start())
        MLOG_INFO(MainLog, QStringLiteral("MCP server listening at %1").arg(m_mcpServer->url()));
    else
        MLOG_WARN(MainLog, "MCP server failed to start (port in use?)");
    if (m_settingsDialog)
        m_settingsDialog->setMcpServer(m_mcpServer.get());
}

void MainWindow::stopMcpServer()
{
    if (m_mcpServer)
        m_mcpServer->stop();
    if (m_settingsDialog)
        m_settingsDialog->setMcpServer(m_mcpServer.get());
}

void MainWindow::copyMcpToken()
{
    // The token the running server takes, else the one it will take.
    QString error;
    const QString token = m_mcpServer ? m_mcpServer->config().bearerToken : McpAccess::ensureToken(&error);
    QGuiApplication::clipboard()->setText(token);
    statusBar()->showMessage(error.isEmpty() ? tr("MCP token copied to the clipboard.")
                                             : tr("MCP token copied; the secret store could not keep it: %1").arg(error),
                             StatusMessageMs);
}

void MainWindow::renewMcpToken()
{
    QString error;
    const QString token = McpAccess::newToken(&error);
    if (m_mcpServer)
        m_mcpServer->setBearerToken(token);
    QGuiApplication::clipboard()->setText(token);
    statusBar()->showMessage(error.isEmpty()
                                 ? tr("New MCP token copied to the clipboard; clients need it from now on.")
                                 : tr("New MCP token copied; the secret store could not keep it (it holds until Morva "
                                      "closes): %1").arg(error),
                             StatusMessageMs);
}

void MainWindow::startServices()
{
    // The platform appends the display name to every top-level title, so the window's own title
    // leaves it out: the bar reads "Morva 2.0", and "Logging — Morva 2.0" with a maximised child,
    // never the name twice.
    setWindowTitle(windowTitleFor(m_runner->runner().isSimulation()));
    if (m_runner->runner().isSimulation())
        showSimulationIndicator();
    m_runnerThread->start();
    if (AppSettings::instance().value(SettingsKeys::ServicesRunnerAutostart, SettingsKeys::ServicesRunnerAutostartDefault).toBool())
        m_runner->unpause();
    // The server runs runjobonce requests on the runner and receives their results (also when it
    // is disabled: a later start finds them wired).
    if (m_webSocketServer && m_runner)
        m_webSocketServer->setRunnerThread(m_runner);
}

QString MainWindow::windowTitleFor(bool simulation)
{
    return simulation ? tr("Simulation") : QString();
}

void MainWindow::showSimulationIndicator()
{
    auto *label = new QLabel(tr("SIMULATION"), this);
    label->setObjectName(QStringLiteral("lblSimulation"));
    label->setToolTip(tr("Started with the argument \"simulation\": every job gets invented results; no ECU is asked."));
    label->setStyleSheet(QStringLiteral("QLabel { color: #1E1E1E; background: #E0A85F; font-weight: bold; padding: 1px 8px; }"));
    statusBar()->addPermanentWidget(label);
}

// ---- shutdown steps ---------------------------------------------------------------------------

void MainWindow::stopWebSocketServer()
{
    if (!m_webSocketServer)
        return;
    if (m_settingsDialog)
        m_settingsDialog->setWebSocketServer(nullptr);
    // The phones window and the streaming dialogs ask the server; they go first, or let it go.
    delete m_phonesWindow;
    for (const QPointer<StreamingDialog> &dialog : std::as_const(m_streamingDialogs)) {
        if (dialog)
            dialog->setWebSocketServer(nullptr);
    }
    m_streamingDialogs.clear();
    // Stopped and deleted on its own thread, which then ends; a thread still busy after 5 s is
    // left to the process exit, never terminated (it may hold a lock).
    if (!m_webSocketServer->shutDown(5000))
        MLOG_WARN(MainLog, "WebSocketServer thread did not finish in 5s, leaving it to the process exit");
    m_webSocketServer = nullptr;
}

void MainWindow::destroyExternalSources()
{
    // Stops and joins every reader thread, then deletes the device handlers.
    ExtSourceManager::destroy();
}

void MainWindow::storeLastPlotWindow()
{
    AppSettings &settings = AppSettings::instance();
    // In creation order, so the last-created open plot window wins.
    for (QMdiSubWindow *sub : getSubWindowList()) {
        auto *plot = qobject_cast<PlotWindow *>(sub->widget());
        if (!plot)
            continue;
        const CJob &job = plot->job();
        settings.setValue(SettingsKeys::WindowsLastPlotEcu, QString::fromStdString(job.ecuName));
        settings.setValue(SettingsKeys::WindowsLastPlotJob, QString::fromStdString(job.jobName));
        settings.setValue(SettingsKeys::WindowsLastPlotGeom, plot->geometry());
        settings.setValue(SettingsKeys::WindowsLastJob, QVariant::fromValue(job));
        for (PlotWidgetContainer *container : plot->plotWidgets()) {
            if (const CustomQwtCurve *curve = container->plotWidget()->curveAt(0)) {
                MLOG_DEBUG(MainLog, QStringLiteral("job:'%1',result:'%2'")
                                        .arg(QString::fromStdString(job.jobName),
                                             QString::fromStdString(curve->resultPair().resultName)));
            }
        }
    }
}

// ---- window state ---------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent *event)
{
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::WindowsGeometry, saveGeometry());
    settings.setValue(SettingsKeys::WindowsWindowState, saveState(2));
    settings.setValue(SettingsKeys::WindowsMdiGeometry, m_mdiArea->saveGeometry());
    storeLastPlotWindow();
    // The ECU last selected in the job browser is selected again at the next start.
    if (!m_selectedEcu.isEmpty())
        settings.setValue(SettingsKeys::WindowsLastEcu, m_selectedEcu);
    m_mdiArea->closeAllSubWindows();
    event->accept();
}

void MainWindow::restoreWindowState()
{
    const AppSettings &settings = AppSettings::instance();
    restoreGeometry(settings.value(SettingsKeys::WindowsGeometry, QByteArray()).toByteArray());
    restoreState(settings.value(SettingsKeys::WindowsWindowState, QByteArray()).toByteArray(), 2);
    // The last plot window is read back but deliberately not reopened.
    m_lastPlot.ecu = settings.value(SettingsKeys::WindowsLastPlotEcu, QString::fromLatin1(SettingsKeys::WindowsLastPlotEcuDefault)).toString();
    m_lastPlot.jobName = settings.value(SettingsKeys::WindowsLastPlotJob, QString::fromLatin1(SettingsKeys::WindowsLastPlotJobDefault)).toString();
    m_lastPlot.geometry = settings.value(SettingsKeys::WindowsLastPlotGeom, QRect()).toRect();
    m_lastPlot.job = settings.value(SettingsKeys::WindowsLastJob, QVariant()).value<CJob>();
}

// ---- services for other windows -------------------------------------------------------------

void MainWindow::ecuSelected(const QString &ecu)
{
    m_selectedEcu = ecu;
}

QString MainWindow::getSelectedEcu() const
{
    return m_selectedEcu;
}

QMdiSubWindow *MainWindow::addSubWindow(QWidget *widget)
{
    // The form's own size (its set-up resized it) or, without one, what its layout asks for; left
    // to the area, a child would open at its layout's minimum and cut its form off.
    const QSize formSize = widget->testAttribute(Qt::WA_Resized) ? widget->size() : widget->sizeHint();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(widget);
    placeSubWindow(sub, formSize);
    return sub;
}

void MainWindow::placeSubWindow(QMdiSubWindow *sub, const QSize &formSize)
{
    placeSubWindow(m_mdiArea, sub, formSize);
}

QMargins MainWindow::subWindowFrame(QMdiSubWindow *sub)
{
    QMargins frame = sub->contentsMargins();
    if (frame.isNull()) {
        const int border = sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
        const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
        frame = QMargins(border, title + border, border, border);
    }
    return frame;
}

void MainWindow::placeSubWindow(QMdiArea *mdiArea, QMdiSubWindow *sub, const QSize &formSize)
{
    fitSubWindow(mdiArea, sub, formSize.expandedTo(sub->widget()->minimumSizeHint()).grownBy(subWindowFrame(sub)));
}

void MainWindow::fitSubWindow(QMdiArea *mdiArea, QMdiSubWindow *sub, QSize size)
{
    // Before the window is first shown the area has no size of its own yet (the job browser is
    // added then): the form's size stands, at the top left.
    const QSize area = mdiArea->viewport()->size();
    if (!mdiArea->isVisible() || area.isEmpty()) {
        sub->resize(size);
        return;
    }
    size = size.boundedTo(area);
    sub->resize(size);

    // Cascaded after the children already open, starting again at the top left when the next
    // step would leave the visible area.
    int open = 0;
    for (QMdiSubWindow *other : mdiArea->subWindowList()) {
        if (other != sub && other->isVisible())
            ++open;
    }
    QPoint position(open * CascadeStep, open * CascadeStep);
    if (position.x() + size.width() > area.width() || position.y() + size.height() > area.height()) {
        const int stepsX = (area.width() - size.width()) / CascadeStep + 1;
        const int stepsY = (area.height() - size.height()) / CascadeStep + 1;
        const int steps = qMax(1, qMin(stepsX, stepsY));
        position = QPoint((open % steps) * CascadeStep, (open % steps) * CascadeStep);
    }
    sub->move(position);
}

QWidget *MainWindow::openPlotWindow(CJob &job, Qt::WindowFlags flags)
{
    return createPlotWindow(job, flags);
}

PlotWindow *MainWindow::createPlotWindow(CJob &job, Qt::WindowFlags flags)
{
    QMutexLocker locker(&m_plotMutex);
    MLOG_DEBUG(MainLog, QStringLiteral("> createPlotWindow,'%1'").arg(QString::fromStdString(job.jobName)));
    auto *plot = new PlotWindow(job, this);
    MLOG_DEBUG(MainLog, " new");
    plot->setMainStyleSheet(styleSheet());
    MLOG_DEBUG(MainLog, " setMainWnd");
    plot->setServices(this);
    MLOG_DEBUG(MainLog, " addSubWindow");
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(plot, flags);
    placeSubWindow(sub, QSize(800, 400));
    MLOG_DEBUG(MainLog, " connect joblistener");
    connect(plot, &PlotWindow::plotWidgetStatusChanged, this, &MainWindow::onPlotWidgetStatusChanged);
    // The plot window's own frame goes with it (a double click closes only the window inside);
    // closing whichever sub-window happens to be active could close another window.
    QPointer<QMdiSubWindow> frame(sub);
    connect(plot, &PlotWindow::closed, this, [frame](QCloseEvent *) {
        if (frame)
            QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
    });
    MLOG_DEBUG(MainLog, "< createPlotWindow");
    return plot;
}

bool MainWindow::canCreateMultiCurveDockWindow() const
{
    return true;
}

void MainWindow::createMultiCurveDockWindow(CJob &job)
{
    openMultiCurveDockWindow(m_mdiArea, job);
}

QMdiSubWindow *MainWindow::openMultiCurveDockWindow(QMdiArea *area, const CJob &job)
{
    auto *host = new MultiCurveDockHost(job, MultiCurveDockHost::exportBaseName(job, QDateTime::currentDateTime()));
    QMdiSubWindow *sub = area->addSubWindow(host);
    sub->setWindowTitle(QStringLiteral("LineStrip + Unified"));
    // 900 x 700 where the area has the room; never beyond what it shows.
    fitSubWindow(area, sub, QSize(900, 700));
    sub->show();
    // The docks have their heights once the sub-window is laid out; a window closed before then
    // takes the timer with it.
    QTimer::singleShot(100, host, [host]() { tuneDockSplitters(host); });
    return sub;
}

bool MainWindow::canOpenGaugeGrid() const
{
    return true;
}

void MainWindow::openDataLogger()
{
    const auto findLogger = [this]() -> LoggingWindow * {
        for (QMdiSubWindow *sub : getSubWindowList()) {
            if (auto *logger = qobject_cast<LoggingWindow *>(sub->widget()))
                return logger;
        }
        return nullptr;
    };
    LoggingWindow *logger = findLogger();
    if (!logger) {
        on_actionLogging_triggered();
        logger = findLogger();
    }
    if (logger)
        logger->selectActiveJobsPreset();
}

bool MainWindow::canCreateStreamingDialog() const
{
    return RelaySettings::hostConfigured();
}

PhoneStreamSink *MainWindow::createStreamingDialog(QWidget *parent)
{
    // A window of its own with the plot window as parent: it goes with the plot window.
    auto *dialog = new StreamingDialog(parent);
    dialog->setWebSocketServer(m_webSocketServer);
    m_streamingDialogs.append(dialog);
    return dialog;
}

void MainWindow::setBrowserLauncher(platform::BrowserLauncher *opener)
{
    m_browserOpener = opener;
    m_pageLauncher.reset();
}

platform::BrowserLauncher *MainWindow::pageLauncher() const
{
    if (!m_pageLauncher) {
        platform::BrowserLauncher &opener = m_browserOpener ? *m_browserOpener : platform::SystemBrowserLauncher::instance();
        // The port the server listens on (the next one after a fallback), else the configured one.
        m_pageLauncher = std::make_unique<WwwPageLauncher>(opener, [this] {
            const quint16 bound = m_webSocketServer ? m_webSocketServer->serverPort() : 0;
            if (bound != 0)
                return bound;
            return quint16(AppSettings::instance()
                               .value(SettingsKeys::ServicesWebsocketPort, SettingsKeys::ServicesWebsocketPortDefault)
                               .toUInt());
        });
    }
    return m_pageLauncher.get();
}

QString MainWindow::editJobArgument(QWidget *parent, const QString &argument)
{
    JobArgumentDialog dialog(parent, argument);
    dialog.exec();
    return dialog.getArgument();
}

QList<QMdiSubWindow *> MainWindow::getSubWindowList() const
{
    return m_mdiArea->subWindowList(QMdiArea::CreationOrder);
}

GlobalJobReceiver *MainWindow::getGlobalJobReceiver() const
{
    return m_globalJobReceiver;
}

void MainWindow::applyMdiAreaThemeBg()
{
    setMdiAreaBackground(AppSettings::instance().value(SettingsKeys::UiMdiAreaThemeBg, SettingsKeys::UiMdiAreaThemeBgDefault).toBool());
}

void MainWindow::setMdiAreaBackground(bool fromTheme)
{
    QString colour = QStringLiteral("#000000");
    if (fromTheme) {
        if (const std::optional<qt_themes::Theme> theme = qt_themes::loadTheme(QString())) {
            QColor pick;
            if (theme->crust.isValid())
                pick = theme->crust;
            else if (theme->mantle.isValid())
                pick = theme->mantle;
            else if (theme->base.isValid())
                pick = theme->base.darker(theme->isDark() ? 140 : 115);
            if (pick.isValid())
                colour = pick.name(QColor::HexRgb);
        }
    }
    m_mdiArea->setStyleSheet(QString());
    m_mdiArea->setBackground(QBrush(QColor(colour)));
}

void MainWindow::repolishSubWindows()
{
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList()) {
        if (QStyle *style = sub->style()) {
            style->unpolish(sub);
            style->polish(sub);
            sub->update();
        }
    }
}

void MainWindow::tuneDockSplitters(QWidget *host)
{
    if (!host)
        return;
    for (QSplitter *splitter : host->findChildren<QSplitter *>()) {
        splitter->setOpaqueResize(true);
        splitter->setChildrenCollapsible(false);
        const int h = splitter->height();
        if (splitter->orientation() == Qt::Vertical && splitter->count() == 2 && h > 0)
            splitter->setSizes({int(h * 0.6), int(h * 0.4)});
    }
    // A dock host lays its docks out without splitters: one dock on top and one below share the
    // height the same way.
    auto *docks = qobject_cast<QMainWindow *>(host);
    if (!docks)
        return;
    QDockWidget *top = nullptr;
    QDockWidget *bottom = nullptr;
    for (QDockWidget *dock : docks->findChildren<QDockWidget *>(Qt::FindDirectChildrenOnly)) {
        if (dock->isFloating() || !dock->isVisible())
            continue;
        const Qt::DockWidgetArea area = docks->dockWidgetArea(dock);
        if (area == Qt::TopDockWidgetArea)
            top = top ? top : dock;
        else if (area == Qt::BottomDockWidgetArea)
            bottom = bottom ? bottom : dock;
    }
    const int h = top && bottom ? top->height() + bottom->height() : 0;
    if (h > 0)
        docks->resizeDocks({top, bottom}, {int(h * 0.6), int(h * 0.4)}, Qt::Vertical);
}

// ---- runner ---------------------------------------------------------------------------------

void MainWindow::onRunnerThreadStatusChanged(int status)
{
    MLOG_DEBUG(MainLog, QStringLiteral("onRunnerStatusChanged:%1").arg(status));
}

void MainWindow::onRunnerThreadFinished()
{
    MLOG_DEBUG(MainLog, "runnerThreadFinished");
}

void MainWindow::onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result)
{
    emit plotWidgetStatusChanged(dummystatus, job, result);
}

void MainWindow::onClosed(QCloseEvent *e)
{
    Q_UNUSED(e)
    if (QMdiSubWindow *active = m_mdiArea->activeSubWindow())
        active->close();
}

// ---- actions --------------------------------------------------------------------------------

void MainWindow::on_actionLogging_triggered()
{
    auto *window = new LoggingWindow(this, this);
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(tr("Logging"));
    connect(this, &MainWindow::plotWidgetStatusChanged, window, &LoggingWindow::plotWidgetStatusChanged);
    window->show();
}

void MainWindow::on_actionMulti_plot_window_triggered()
{
    auto *window = new MultiCurvePlotWindow(this);
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    window->show();
    sub->resize(600, 400);
    const QRect own = rect();
    sub->move(own.width() / 2 - sub->width() / 2, own.height() / 2 - sub->height() / 2);
}

void MainWindow::on_actionPause_triggered()
{
    m_runner->pause();
}

void MainWindow::on_actionStart_triggered()
{
    m_runner->unpause();
}

void MainWindow::on_actionUnpause_triggered()
{
    m_runner->unpause();
}

void MainWindow::on_actionSerial_Port_triggered()
{
    // Kept for the form's slot table; no action carries its name.
}

void MainWindow::on_actionDatatable_3_triggered()
{
    // Kept for the form's slot table; no action carries its name.
}

void MainWindow::on_actionStart_EDIABAS_triggered()
{
    CRunner::startEdiabas();
    morva::PauseClock::instance().pause(EdiabasCommandPauseMs);
}

void MainWindow::on_actionStop_EDIABAS_triggered()
{
    morva::PauseClock::instance().pause(EdiabasCommandPauseMs);
    CRunner::stopEdiabas();
}

void MainWindow::on_actionDetect_ECU_triggered()
{
    auto *window = new EcuDetectWindow(this);
    QMdiSubWindow *sub = addSubWindow(window);
    sub->show();
    connect(window, &EcuDetectWindow::ecuDetected, m_ecuJobListWindow, &EcuJobListWindow::selectEcu);
}

void MainWindow::on_actionDonate_triggered()
{
    // Hidden, not deleted, when closed: the window keeps it until it goes itself.
    auto *dialog = new AboutDialog(this);
    dialog->setModal(false);
    dialog->show();
}

void MainWindow::on_actionCustom_jobs_triggered()
{
    auto *form = new ManageCustomJobForm(this, this);
    addSubWindow(form)->show();
}

void MainWindow::on_actionCustom_expressions_triggered()
{
    auto *window = new CustomExpressionsWindow(this);
    addSubWindow(window)->show();
}

void MainWindow::on_actionJob_Tool_triggered()
{
    auto *tool = new JobTool(this);
    addSubWindow(tool)->show();
}

void MainWindow::on_actionInnovate_triggered()
{
    auto *window = new InnovateTesterWindow(this);
    addSubWindow(window)->show();
}

void MainWindow::on_actionAI_Chat_triggered()
{
    // A placeholder shows at once; the panel follows a moment later, once the menu has closed and
    // the placeholder has been drawn.
    auto *placeholder = new QWidget(nullptr);
    placeholder->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *label = new QLabel(tr("Loading AI Chat..."), placeholder);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto *busy = new QProgressBar(placeholder);
    busy->setRange(0, 0);
    layout->addWidget(busy);
    layout->addStretch();
    QMdiSubWindow *placeholderFrame = addSubWindow(placeholder);
    placeholderFrame->setWindowTitle(tr("AI Chat"));
    placeholderFrame->show();

    QTimer::singleShot(50, this, [this, frame = QPointer<QMdiSubWindow>(placeholderFrame),
                                  widget = QPointer<QWidget>(placeholder)] {
        // The welcome names the MCP server's address only while it really listens.
        auto *panel = new AIChatPanel(nullptr, QUrl(), [this] {
            return m_mcpServer && m_mcpServer->isRunning() ? m_mcpServer->url() : QString();
        });
        panel->setAttribute(Qt::WA_DeleteOnClose);
        QMdiSubWindow *sub = addSubWindow(panel);
        sub->setWindowTitle(tr("AI Chat"));
        sub->show();
        if (widget)
            widget->close();
        if (frame)
            frame->close();
    });
}

void MainWindow::on_actionTranslations_triggered()
{
    auto *window = new TranslationManagerWindow(m_mdiArea, this);
    addSubWindow(window)->show();
}

void MainWindow::on_actionMain_Help_triggered()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("morva.chm"))));
}

QString MainWindow::findJobControlPage(const QString &appDir, const QString &workDir)
{
    return platform::findWwwPage({appDir, workDir}, {QStringLiteral("jobcontrol.html")});
}

void MainWindow::on_actionJob_Control_triggered()
{
    const QString page = findJobControlPage(QCoreApplication::applicationDirPath(), QDir::currentPath());
    if (page.isEmpty()) {
        QMessageBox::warning(this, tr("Job Control"),
                             tr("Could not find jobcontrol.html.\nExpected location: www/jobcontrol.html next to the executable."),
                             QMessageBox::Ok);
        return;
    }
    if (!pageLauncher()->openPage(page)) {
        QMessageBox::warning(this, tr("Job Control"),
                             tr("Could not open jobcontrol.html in browser.\nPath: %1").arg(QDir::toNativeSeparators(page)),
                             QMessageBox::Ok);
    }
}

void MainWindow::on_actionWeb_View_triggered()
{
    auto *window = new WebViewWindow(this, pageLauncher());
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    sub->setWindowTitle(QStringLiteral("Web View"));
    fitSubWindow(m_mdiArea, sub, QSize(800, 600));
    sub->show();
}

SettingsDialog *MainWindow::settingsDialog() const
{
    return m_settingsDialog;
}

void MainWindow::on_actionSerial_Port_2_triggered()
{
    if (m_settingsDialog) {
        if (QWidget *sub = m_settingsDialog->parentWidget()) {
            sub->show();
            sub->raise();
            m_mdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(sub));
        } else {
            m_settingsDialog->show();
            m_settingsDialog->raise();
        }
        return;
    }
    auto *dialog = new SettingsDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_settingsDialog = dialog;
    connect(dialog, &SettingsDialog::settingsApplied, this, &MainWindow::on_settings_applied);
    dialog->setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
    dialog->setWebSocketServer(m_webSocketServer);
    dialog->setDatabaseWorker(m_dbWorker);
    dialog->setRunnerThread(m_runner);
    dialog->setLoggingService(m_loggingService);
    dialog->setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
    dialog->setMcpServer(m_mcpServer.get());
    connect(dialog, &SettingsDialog::mcpStartRequested, this, [this](ushort port) { startMcpServer(port); });
    connect(dialog, &SettingsDialog::mcpStopRequested, this, &MainWindow::stopMcpServer);
    connect(dialog, &SettingsDialog::mcpCopyTokenRequested, this, &MainWindow::copyMcpToken);
    connect(dialog, &SettingsDialog::mcpNewTokenRequested, this, &MainWindow::renewMcpToken);
    connect(dialog, &SettingsDialog::databaseStartRequested, this, &MainWindow::startDatabaseWorker);
    connect(dialog, &SettingsDialog::databaseStopRequested, this, &MainWindow::stopDatabaseWorker);
    connect(dialog, &SettingsDialog::runnerStartRequested, this, [this] { m_runner->unpause(); });
    connect(dialog, &SettingsDialog::runnerStopRequested, this, [this] { m_runner->pause(); });
    connect(dialog, &SettingsDialog::webSocketStartRequested, this, [this](ushort port) {
        if (m_webSocketServer)
            m_webSocketServer->requestStart(quint16(port));
    });
    connect(dialog, &SettingsDialog::webSocketStopRequested, this, [this] {
        if (m_webSocketServer)
            m_webSocketServer->requestStop();
    });
    if (m_webSocketServer)
        connect(m_webSocketServer, &WebSocketServer::clientCountChanged, dialog, &SettingsDialog::onWsClientCountChanged,
                Qt::QueuedConnection);
    QMdiSubWindow *sub = addSubWindow(dialog);
    sub->setWindowTitle(dialog->windowTitle());
    // Escape closes the dialog; its frame goes with it.
    connect(dialog, &QDialog::finished, sub, &QMdiSubWindow::close);
    sub->show();
}

void MainWindow::on_settings_applied()
{
    if (m_settingsDialog) {
        if (auto *sub = qobject_cast<QMdiSubWindow *>(m_settingsDialog->parentWidget()))
            sub->close();
        else
            m_settingsDialog->close();
    }
    m_settingsDialog = nullptr;
    m_ecuJobListWindow->reloadEcuDirectory();
}

void MainWindow::startDatabaseWorker()
{
    if (!m_dbWorker || !m_dbWorker->isStopped())
        return;
    m_dbWorker->setEnabled(true);
    m_dbWorker->start();
    m_dbWatcher->setFuture(QtConcurrent::run([worker = m_dbWorker]() { worker->process(); }));
}

void MainWindow::stopDatabaseWorker()
{
    if (!m_dbWorker)
        return;
    m_dbWorker->setEnabled(false);
    m_dbWorker->stop();
}

void MainWindow::on_actionScripts_triggered()
{
    // Every use opens another console, each with a script engine of its own.
    auto *console = new ScriptRunnerWindow(this);
    QMdiSubWindow *sub = addSubWindow(console);
    sub->setWindowTitle(QStringLiteral("Scripting console"));
    sub->show();
}

void MainWindow::on_actionStats_triggered()
{
    auto *window = new morva::StatsWindow(nullptr);
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(QStringLiteral("Morva Stats"));
    sub->show();
}

void MainWindow::on_actionExternal_source_triggered()
{
    if (m_extSourceSetup) {
        m_mdiArea->setActiveSubWindow(m_extSourceSetup);
        return;
    }
    auto *window = new ExtLoggerSetupWindow(this, nullptr);
    m_extSourceSetup = addSubWindow(window);
    m_extSourceSetup->show();
}

void MainWindow::on_actionBar_Graph_triggered()
{
    // The bar graph receives from its construction on; the container owns it from here.
    auto *window = new NanoBarGraphWindow(nullptr);
    QWidget *container = QWidget::createWindowContainer(window);
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(container);
    fitSubWindow(m_mdiArea, sub, QSize(900, 700));
    sub->show();

    // Beside it, the launcher of the browser bar-graph pages.
    auto *launcher = new BarGraphWindow(this, pageLauncher());
    QMdiSubWindow *launcherSub = m_mdiArea->addSubWindow(launcher);
    launcherSub->setWindowTitle(QStringLiteral("Bar Graph"));
    fitSubWindow(m_mdiArea, launcherSub, QSize(900, 700));
    launcherSub->show();
}

void MainWindow::on_actionPhones_triggered()
{
    if (m_phonesWindow) {
        m_mdiArea->setActiveSubWindow(m_phonesWindow);
        return;
    }
    if (!m_webSocketServer)
        return;
    auto *window = new PhoneDiscoveryDialog(m_webSocketServer, this);
    m_phonesWindow = addSubWindow(window);
    m_phonesWindow->setWindowTitle(window->windowTitle());
    m_phonesWindow->resize(640, 600);
    m_phonesWindow->show();
}

void MainWindow::on_actionPhone_Relay_triggered()
{
    auto *dialog = new RelaySettingsDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

QWidget *MainWindow::openGaugeGrid()
{
    auto *grid = new QNanoGaugeGrid(nullptr);
    grid->start();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(grid);
    sub->setWindowTitle(tr("Gauges"));
    // 0.6 of the main window each way, within what the area shows.
    fitSubWindow(m_mdiArea, sub, QSize(int(width() * 0.6), int(height() * 0.6)));
    sub->show();
    return grid;
}

void MainWindow::on_actionChart2D_triggered()
{
    auto *chart = new Basic2DChart(this);
    addSubWindow(chart)->show();
    chart->setMainWnd(this);
}

void MainWindow::on_actionMap3D_triggered()
{
    auto *window = new Map3DWindow(this);
    window->start();
    // An empty job: no filter, every successful job reaches the surface.
    const CJob job;
    window->setJob(job);
    // Room for the three result lists above a surface that can be read.
    window->resize(Map3DWindow::PreferredSize);
    QMdiSubWindow *sub = addSubWindow(window);
    const QString name = job.getName();
    sub->setWindowTitle(name.isEmpty() ? tr("3D Surface") : tr("3D Surface: %1").arg(name));
    sub->show();
}

void MainWindow::on_actionJob_History_triggered()
{
    auto *window = new JobHistoryWindow(this, this);
    // Room for a card's name, its ECU, date, number and times side by side.
    window->resize(JobHistoryWindow::PreferredSize);
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(tr("Job history"));
    sub->show();
}

void MainWindow::on_actionOpen_CSV_triggered()
{
    // The dialog starts where the data logger writes its logs.
    LoggingSettings logging;
    logging.load();
    const QString folder = QFileInfo(logging.logfilepath).isDir() ? logging.logfilepath : QDir::homePath();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open CSV"), folder, tr("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    auto *window = new CsvAnalysisWindow(this, nullptr);
    QMdiSubWindow *sub = addSubWindow(window);
    window->loadCsv(path);
    sub->show();
}

void MainWindow::on_actionPLX_Config_triggered()
{
    addSubWindow(new PLXConfigForm(this))->show();
}

void MainWindow::on_actionInnovate_Config_triggered()
{
    addSubWindow(new InnovateConfigForm(this))->show();
}

StoredJobPlots *MainWindow::createStoredJobPlots(QMainWindow *host, const CJob &job, qint64 timeOrigin,
                                                 const PlotTitles &titles)
{
    return new StoredRunPlots(host, job, timeOrigin, titles);
}

// ---- themes and fonts -----------------------------------------------------------------------

void MainWindow::onThemeSelected()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    QFile file(QStringLiteral("themes/") + action->text() + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    repolishSubWindows();
}

void MainWindow::showThemeDialog()
{
    ThemeSelectionDialog dialog(this, this);
    dialog.exec();
}

void MainWindow::showFontDialog()
{
    FontSelectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString family = dialog.selectedFamily();
    const int size = dialog.selectedSize();
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::UiFontFamily, family);
    settings.setValue(SettingsKeys::UiFontSize, size);
    QApplication::setFont(QFont(family, size));

    qt_themes::applyThemeData(std::nullopt, QStringLiteral("fusion"));
    qApp->setStyleSheet(QString());
    QApplication::setPalette(AppStartup::darkPalette());
    qApp->setStyleSheet(darkStyleSheet(QApplication::font().family(), QApplication::font().pointSize()));
    applyMdiAreaThemeBg();
    repolishSubWindows();
}

void MainWindow::showConnFailedDialog()
{
    QMessageBox::warning(this, QStringLiteral("Morva"),
                         tr("EDIABAS init failed\nSome other program is using com port"), QMessageBox::Ok);
}

QToolButton *MainWindow::createSvgButton(QString svgPath, int size)
{
    Q_UNUSED(size) // the buttons are always 48 pixels high
    auto *button = new QToolButton();
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(QIcon(svgPath));
    button->setIconSize(QSize(48, 48));
    button->setFixedHeight(48);
    button->setSizePolicy(QSizePolicy::Expanding, button->sizePolicy().verticalPolicy());
    return button;
}
