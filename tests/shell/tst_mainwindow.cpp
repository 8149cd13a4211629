// The real main window, offscreen, over a settings file and working folder of its own, with the
// EDIABAS stand-in bound and the sample ECU set: the order in which it builds and starts its
// services, the job browser as first child, the services it offers other windows, the menus and
// their tool windows, the window layout kept across a restart, and the ordered shutdown.

#include "ai/ui/aichatpanel.h"
#include "gpu/dashboard/ui/dashboardwindow.h"
#include "gpu/ui/gpuwindowframe.h"
#include "gpu/ui/nanobargraphwindow.h"
#include "gpu/ui/qnanogaugegrid.h"
#include "gpu/ui/unifiedlineplot.h"
#include "core/appsettings.h"
#include "shell/ui/aboutdialog.h"
#include "execution/ui/customexpressionswindow.h"
#include "logging/databaseworker.h"
#include "execution/ui/ecudetectwindow.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "shell/ui/fontselectiondialog.h"
#include "execution/ediabaslibraryloader.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "fakeclock.h"
#include "fakemoduleinspector.h"
#include "fakeserialportlister.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "rawhttpclient.h"
#include "remote/mcpaccess.h"
#include "remote/mcpserver.h"
#include "logging/loggingservice.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/loggingwindow.h"
#include "shell/ui/mainwindow.h"
#include "runningwindow.h"
#include "shell/ui/settingsdialog.h"
#include "shell/ui/servicesettingspage.h"
#include "sources/ui/extloggersetupwindow.h"
#include "plots/ui/plotwindow.h"
#include "catalog/ui/managecustomjobform.h"
#include "shell/ui/mdiarea.h"
#include "shell/ui/multicurvedockhost.h"
#include "execution/qrunnerthread.h"
#include "shell/ui/qt_themes.h"
#include "scripting/ui/scriptrunnerwindow.h"
#include "logging/sessiondatabase.h"
#include "core/ui/statswindow.h"
#include "testfolder.h"
#include "waitbound.h"
#include "shell/ui/themeselectiondialog.h"
#include "remote/websocketserver.h"
#include "wstestclient.h"
#include "fakebrowserlauncher.h"
#include "memorysecretstore.h"
#include "remote/ui/phonediscoverydialog.h"
#include "remote/ui/phonepairingwidget.h"
#include "remote/ui/streamingdialog.h"
#include "remote/ui/relaysettingsdialog.h"
#include "remote/relaysettings.h"
#include "platform/secretstore.h"
#include "core/cjobresult.h"
#include "childendswithtest.h"
#include "fakerelay.h"
#include "loglines.h"
#include "remote/websocketaccess.h"

#include <QSpinBox>
#include <QUdpSocket>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>
#include <QTextEdit>
#include <QTcpSocket>
#include <QTimer>
#include <QScreen>
#include <QStatusBar>
#include <QSplitter>
#include <QScopeGuard>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

// Runs the application's main window with its services inside the test process and drives them
// through menu actions, child widgets, the settings file, network clients and captured log lines.
// init() gives a test its own folder, settings file, database folder, serial ports and WebSocket
// port. Settings meant for start-up are written before makeWindow(), which builds services and
// window and restores the stored layout. Resetting the returned RunningWindow runs the shutdown,
// whose effects are read from logs, files or the database. Queue, result ring, style sheet and
// EDIABAS environment variables are process-wide, so tests that change them must put them back.
Q_DECLARE_METATYPE(FakeSerialPortLister::Port)

namespace {

// Runs action on the next modal widget that appears.
void onNextModal(std::function<void(QWidget *)> action)
{
    // A modal dialog's exec() blocks its caller in a nested event loop, so the reaction has to be
    // armed before the dialog is opened. The timer polls every 20 ms and fires inside that nested
    // loop. It has no parent and removes itself after its one use.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action]() {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before the action runs: the action may turn the event loop, and a timer
            // still ticking would then run it again on the same dialog. deleteLater() keeps the
            // timer, and the lambda connected to it, alive until control is back in the event
            // loop.
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

// Command line of a simulated session. The first entry takes the place of the program name, the
// second is the exact word that simulationArgument() tests.
const QStringList Simulation{QStringLiteral("morva"), QStringLiteral("simulation")};

// Separators come back as "-", so a comparison of the list checks the grouping of a menu as well
// as its entries and their order.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Looks the menu up by object name, not by title; the two can differ, as with "menuThemes_2",
// which is titled "Themes". A name that no menu has gives a null pointer.
QMenu *menuNamed(const MainWindow &window, const char *name)
{
    return window.findChild<QMenu *>(QLatin1String(name));
}

} // namespace

// Qt Test runs the private slots as tests in the order declared here, with init() and cleanup()
// around each test or data row. A slot whose name ends in _data fills the table for the test of
// the same stem. What initTestCase() sets up stays for the whole run.
class TstMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buildsAndStartsServicesInOrder();
    void firstRunSerialDefaults();
    void detectionCutShortIsRepeated();
    void existingPortKeptAndDetectionRunsOnce();
    void firstRunWritesTheDetectedAdapter_data();
    void firstRunWritesTheDetectedAdapter();
    void titleAndSimulationIndicator_data();
    void titleAndSimulationIndicator();
    void simulationArgument_data();
    void simulationArgument();
    void simulatedJobReachesTheRing();
    void autostartOffKeepsRunnerPausedAndShutsDown();
    void databaseDisabledRunsNoWriter();
    void shutdownWithRunnerBusyIsOrderedAndComplete();
    void shutdownBreaksOffJobBusyInEdiabas();
    void shutdownStoresEveryPublishedExecution();
    void shutdownLeavesAHeldWorker_data();
    void shutdownLeavesAHeldWorker();
    void formSlotsWithoutActions();
    void lastPlotKeysReadBack();
    void plotWindowsOpenAndTheLastIsStored();
    void dataLogButtonOpensOneLoggingWindow();
    void multiplotButtonOpensLineStripAndUnified();
    void jobBrowserIsFirstChildAndReportsEcu();
    void addSubWindowInCreationOrder();
    void windowStateRoundTrip();
    void unusableWindowStateLeavesConstructedLayout();
    void fittedFrame_data();
    void fittedFrame();
    void restoredWindowFitsTheScreen();
    void closeClosesChildrenButNotTheBrowser();
    void childrenOpenAtFormSizeCascaded();
    void lastSelectedEcuIsSelectedAgain();
    void actionStates();
    void settingsDialogIsSingleAndFreshAfterApply();
    void mcpServerFromSettingsAndTheServicesPage();
    void mcpServerPortTakenAtStart();
    void webSocketServerStartsWithTheWindow();
    void webSocketServerDisabledListensNowhere();
    void webInterfaceOpensItsPageWithTheToken();
    void browserPageEntriesOpenTheirPages();
    void streamingDialogOnceTheRelayIsSetUp();
    void plotWindowStreamsToTheRelay();
    void phonesWindowIsOneChildAndGoesBeforeTheServer();
    void externalSourceSetupIsOneChildWindow();
    void scriptsOpensAConsoleEachTime();
    void dashboardsOpenOnceAndComeBackAtStart();
    void aiChatOpensFromTheMenu();
    void aiChatWelcomeNamesTheRunningMcpServer_data();
    void aiChatWelcomeNamesTheRunningMcpServer();
    void menusInOrder();
    void quitClosesTheWindow();
    void windowMenuBringsAChildBack();
    void toolActionsOpenNewChildren_data();
    void toolActionsOpenNewChildren();
    void barGraphAndGaugeGridOpenInSubWindows();
    void windowsOpenInsideASmallArea();
    void logViewerStartsInTheLogsFolder();
    void detectedEcuIsSelectedInBrowser();
    void everyLoggingWindowHearsPlotStatus();
    void aboutDialogsAreModeless();
    void themesEntryRunsThemeDialog();
    void fontDialog_data();
    void fontDialog();
    void themesMenuListsStyleSheets_data();
    void themesMenuListsStyleSheets();
    void themeEntryAppliesStyleSheet();
    void mdiBackground_data();
    void mdiBackground();
    void tuneDockSplitters();
    void maximisedChildFollowsTheArea();
    void mdiAreaLogo_data();
    void mdiAreaLogo();
    void jobControlPage_data();
    void jobControlPage();
    void obdIniPortValue_data();
    void obdIniPortValue();
    void programComesUpWithItsWindow();
    void freshBuildListsSampleEcusFromAnyFolder();
    void sampleEcusAnswer_data();
    void sampleEcusAnswer();

private:
    RunningWindow makeWindow(const QStringList &arguments = Simulation);
    QVariant setting(const char *key) const;
    void writeSetting(const char *key, const QVariant &value) const;

    // The shutdown's settling pause costs no wall time here.
    FakeClock m_clock;
    // Holds the settings file, the day's database, the sample ECUs and whatever pages, themes or
    // logs a test writes. It is made anew by init(), so nothing a test stores reaches the next
    // one.
    std::unique_ptr<TestFolder> m_folder;
    // Every window's first start looks for the adapter: among these ports, never the machine's.
    std::unique_ptr<FakeSerialPortLister> m_ports;
    // Source folder of the sample .prg files beside the test binaries. It is set once in
    // initTestCase(), and init() copies from it, so tests work on copies.
    QString m_ecuDir;
    // The WebSocket port of each window: a free one, never the default another program may hold.
    quint16 m_wsPort = 0;
};

void TstMainWindow::initTestCase()
{
    // Both names are set before a window exists. titleAndSimulationIndicator() later checks that
    // the window's own title does not contain the display name, which the platform adds by itself.
    QCoreApplication::setApplicationName(QStringLiteral("Morva"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Morva 2.0"));
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
    // Jobs answer without delay by default. The tests that raise this variable set it back to "0"
    // after their window has gone.
    qputenv("EDIABAS_SIM_LATENCY", "0");
    m_ecuDir = morvatest::binDir() + QStringLiteral("/ecu");
    QVERIFY2(QFile::exists(m_ecuDir + QStringLiteral("/MSD80.prg")), qPrintable(m_ecuDir));
}

void TstMainWindow::init()
{
    m_folder = std::make_unique<TestFolder>();
    // The job browser reads "jobs/eculist.txt" and, without an EDIABAS configuration, "./ecu".
    QStringList ecus;
    // Copies the sample files one by one and collects their base names. The names become
    // jobs/eculist.txt below, one per line, so the list and the ecu folder agree: MSD80.prg gives
    // the line MSD80.
    for (const QFileInfo &prg :
        QDir(m_ecuDir).entryInfoList({QStringLiteral("*.prg")}, QDir::Files)) {
        // Inside the loop, so the folder is made when there is a file to put in it. QFile::copy
        // does not create folders, and mkpath() succeeds when the folder is already there.
        QVERIFY(QDir().mkpath(m_folder->filePath(QStringLiteral("ecu"))));
        QVERIFY(QFile::copy(
            prg.absoluteFilePath(), m_folder->filePath(QStringLiteral("ecu/") + prg.fileName())));
        ecus << prg.completeBaseName();
    }
    QVERIFY(
        m_folder->write(QStringLiteral("jobs/eculist.txt"), ecus.join(QLatin1Char('\n')).toUtf8()));
    // Has to come before writeSetting() at the end of init(), which asks AppSettings for the path
    // of the file it writes. The session database gets the same folder in the next line, so day
    // files stay out of the real one.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    SessionDatabase::setFolder(m_folder->path());
    m_ports = std::make_unique<FakeSerialPortLister>();
    // Listening on port 0 lets the system pick a free port. The probe is closed again so that the
    // window's server can bind that number, and tests build their expected addresses from
    // m_wsPort.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_wsPort = probe.serverPort();
    probe.close();
    writeSetting("services/websocket/port", m_wsPort);
}

void TstMainWindow::cleanup()
{
    // The style sheet belongs to the application, not to a window: a sheet set by the font or
    // theme tests would otherwise style the windows of the tests after them.
    qApp->setStyleSheet(QString());
    SessionDatabase::setFolder(QString());
    AppSettings::setFilePathForTesting(QString());
    m_ports.reset();
    // Goes last, after the session database and the settings have been turned away from it, so
    // neither still points into a folder that has been removed.
    m_folder.reset();
}

// Adds the steps that follow construction: theme background, repolishing of the children, then the
// stored layout. windowStateRoundTrip() builds its second RunningWindow itself, because its dock
// must exist before restoreWindowState() runs. The result owns the window, and its end of scope or
// reset() takes the window down.
RunningWindow TstMainWindow::makeWindow(const QStringList &arguments)
{
    RunningWindow window(arguments);
    window->applyMdiAreaThemeBg();
    window->repolishSubWindows();
    window->restoreWindowState();
    return window;
}

// Reads the ini file through a QSettings of its own instead of AppSettings. Qt lets the QSettings
// objects of one process that name the same file see each other's changes at once, so a value the
// window has just set is found. A missing key gives an invalid QVariant, which tests check with
// isValid().
QVariant TstMainWindow::setting(const char *key) const
{
    QSettings file(AppSettings::instance().path(), QSettings::IniFormat);
    return file.value(QLatin1String(key));
}

// The value is flushed to the file when the local QSettings is destroyed. Tests call this mostly
// before makeWindow(), for values that are read during start-up; some write later to show that a
// value is looked up anew.
void TstMainWindow::writeSetting(const char *key, const QVariant &value) const
{
    QSettings file(AppSettings::instance().path(), QSettings::IniFormat);
    file.setValue(QLatin1String(key), value);
}

void TstMainWindow::buildsAndStartsServicesInOrder()
{
    // Set up before the window, so that the first line of the first step is caught.
    LogCapture log(QStringLiteral("main"), log4cplus::DEBUG_LOG_LEVEL);
    auto window = makeWindow();

    // The services first, as main() builds them, then the window over them.
    const QStringList steps{QStringLiteral("initSettings"), QStringLiteral("initCoreServices"),
        QStringLiteral("initGlobalJobReceiver"), QStringLiteral("initRunnerThread"),
        QStringLiteral("initWebSocketServer"), QStringLiteral("initDatabaseWorker")};
    // Each step contributes a start and a done line: six steps make 12 lines, the MCP notice is
    // the 13th, and the two window steps bring the list to 17.
    QStringList expected;
    for (const QString &step : steps)
        expected << step + QStringLiteral(": start") << step + QStringLiteral(": done");
    expected << QStringLiteral("MCP server disabled in settings");
    for (const QString &step : {QStringLiteral("initBasicSetup"), QStringLiteral("initMainUI")})
        expected << step + QStringLiteral(": start") << step + QStringLiteral(": done");
    QStringList seen = log.lines();
    // Runner status lines depend on when the runner thread leaves its pause, so they can fall
    // between the steps at varying places. They are taken out before the order is compared.
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                   [](const QString &line) {
                       return line.startsWith(QLatin1String("onRunnerStatusChanged"));
                   }),
        seen.end());
    // Compares the first 17 lines and leaves out what is logged after them, so later messages do
    // not break the test, while an extra line between two steps does.
    QCOMPARE(seen.mid(0, expected.size()), expected);

    QVERIFY(window->isVisible());
    QCOMPARE(window->centralWidget(), static_cast<QWidget *>(window->mdiArea()));

    // Each service on the thread the wiring gave it, and running.
    QVERIFY(
        window->services().receiverThread() && window->services().receiverThread()->isRunning());
    QCOMPARE(window->getGlobalJobReceiver()->thread(), window->services().receiverThread());
    QVERIFY(window->services().runnerThread() && window->services().runnerThread()->isRunning());
    QCOMPARE(window->services().runner()->thread(), window->services().runnerThread());
    QVERIFY(LoggingService::instance()->loggingThread()->isRunning());
    // The worker object itself stays on the main thread; its writing loop is a task of Qt's thread
    // pool, which shutdownLeavesAHeldWorker() makes use of.
    QCOMPARE(window->services().databaseWorker()->thread(), QThread::currentThread());
    QVERIFY(window->services().databaseWorker()->isEnabled());
    // runner/autostart defaults to true: the runner leaves its pause and says so.
    QTRY_VERIFY(!window->services().runner()->isPaused());
    // Polled, because the runner leaves its pause on its own thread and the report of it reaches
    // the window through the event loop. Status 2 is the line the runner gives once it is
    // unpaused.
    QTRY_VERIFY(log.lines().contains(QStringLiteral("onRunnerStatusChanged:2")));
}

void TstMainWindow::webSocketServerStartsWithTheWindow()
{
    LogCapture log(QStringLiteral("main"), log4cplus::DEBUG_LOG_LEVEL);
    LogCapture started(QStringLiteral("services"), log4cplus::INFO_LOG_LEVEL);
    auto window = makeWindow();
    // Expected as soon as makeWindow() returns. The Listening state further down is reached on the
    // server's own thread and is therefore polled.
    QVERIFY(started.lines().contains(
        QStringLiteral("WebSocket server starting on 127.0.0.1 port %1").arg(m_wsPort)));
    WebSocketServer *server = window->services().webSocketServer();
    QVERIFY(server);
    // Kept in a QPointer because the server and its thread go with the window; after the reset it
    // is the one way left to ask whether the thread object still exists.
    QPointer<QThread> serverThread = server->thread();
    QVERIFY(serverThread && serverThread != QThread::currentThread() && serverThread->isRunning());
    QTRY_COMPARE(server->state(), BackgroundService::State::Listening);
    QCOMPARE(server->address(), QStringLiteral("ws://127.0.0.1:%1").arg(m_wsPort));

    // A one-shot job runs on the window's runner and comes back to the client that asked (with
    // the access token, as every client).
    MemorySecretStore::Installed store;
    // The access token is kept in the process once known. It is forgotten here and again at the
    // end, so that it belongs to this test's in-memory store. The guard is declared after the
    // store and so runs before the store is taken away.
    WebSocketAccess::forgetKeptToken();
    auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    WsTestClient client;
    QVERIFY(client.open(WsTestClient::url(m_wsPort, WebSocketAccess::ensureToken())));
    // The first answer is an acknowledgement that echoes the requestId; the result follows as a
    // message of its own, with up to 20 seconds allowed. The acknowledgement is compared as text,
    // which fixes the order of its keys as well.
    QCOMPARE(client.ask(QStringLiteral("{\"cmd\":\"runjobonce\",\"prg\":\"MSD80\",\"job\":"
                                       "\"IDENT\",\"requestId\":\"w\",\"socketId\":%1}")
                            .arg(client.socketId())),
        QStringLiteral(
            "{\"ack\":\"runJobOnce\",\"job\":\"IDENT\",\"prg\":\"MSD80\",\"requestId\":\"w\"}"));
    const QJsonObject result = QJsonDocument::fromJson(client.nextReply(20000).toUtf8()).object();
    QCOMPARE(result.value(QStringLiteral("ack")).toString(), QStringLiteral("runJobOnceResult"));
    QCOMPARE(result.value(QStringLiteral("ecu")).toString(), QStringLiteral("MSD80"));
    QCOMPARE(result.value(QStringLiteral("requestId")).toString(), QStringLiteral("w"));
    QVERIFY(result.value(QStringLiteral("resultCount")).toInt() > 0);

    // The shutdown stops it (its clients see 1000) and its thread ends within the shutdown's own
    // bounded wait: a thread still running then would outlive the window.
    window.reset();
    // Checked without waiting: the thread object has to be gone by the time reset() returns. The
    // client's close frame travels through a socket and is therefore waited for.
    QVERIFY(serverThread.isNull());
    QVERIFY(client.waitClosed());
    QCOMPARE(client.closeCode(), 1000);
    QVERIFY(
        log.linesStartingWith(QStringLiteral("WebSocketServer thread did not finish")).isEmpty());
}

void TstMainWindow::webSocketServerDisabledListensNowhere()
{
    // Written before the window is made, because the setting is applied while the services start.
    writeSetting("services/websocket/enabled", false);
    auto window = makeWindow();
    WebSocketServer *server = window->services().webSocketServer();
    QVERIFY(server);
    QVERIFY(server->thread()->isRunning());
    // Switching the server off leaves out the listening alone: the object exists and its thread
    // runs. The probe then confirms from outside that nobody accepts connections on the port.
    QCOMPARE(server->state(), BackgroundService::State::Stopped);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_wsPort);
    QVERIFY(!probe.waitForConnected(morvatest::waitBound(2000)));
    QPointer<QThread> serverThread = server->thread();
    window.reset();
    QVERIFY(serverThread.isNull());
}

void TstMainWindow::webInterfaceOpensItsPageWithTheToken()
{
    // The page beside the program (here: in the working folder): the entry is enabled and opens
    // it with the access token and the port the server listens on.
    MemorySecretStore::Installed store;
    // Starts from a state without a remembered token, so that the token read after the click
    // belongs to the store installed above. The guard forgets it again for later tests.
    WebSocketAccess::forgetKeptToken();
    auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    // Written before the window is built, because the entry is expected to be enabled right after
    // construction, without another look at the folder.
    QVERIFY(m_folder->write(QStringLiteral("www/jobcontrol.html"), "<html/>"));
    auto window = makeWindow();
    FakeBrowserLauncher browser;
    // The launcher records the addresses in its opened list in place of starting a browser, so
    // they can be compared as plain strings.
    window->setBrowserLauncher(&browser);
    auto *entry = window->findChild<QAction *>(QStringLiteral("actionJob_Control"));
    QVERIFY(entry->isEnabled());
    // The opened address carries the server's port, so the entry is used after the server has
    // reached its listening state on its own thread.
    QTRY_COMPARE(
        window->services().webSocketServer()->state(), BackgroundService::State::Listening);
    entry->trigger();
    const QString token = WebSocketAccess::token();
    QVERIFY(!token.isEmpty());
    // The page is a local file, and the token and port follow "#" as the fragment of its URL. A
    // fragment stays in the browser, where the page's script can read it, and is not part of what
    // a browser requests.
    QCOMPARE(browser.opened,
        QStringList{
            QUrl::fromLocalFile(QFileInfo(m_folder->filePath(QStringLiteral("www/jobcontrol.html")))
                                    .absoluteFilePath())
                .toString()
            + QStringLiteral("#token=%1&port=%2").arg(token).arg(m_wsPort)});
}

void TstMainWindow::browserPageEntriesOpenTheirPages()
{
    // Each page the program ships has its entry; a page that is not there leaves its entry
    // disabled, saying so.
    MemorySecretStore::Installed store;
    WebSocketAccess::forgetKeptToken();
    auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    // Two of the pages exist, the web view and the bar chart. The entries for the bar graph and
    // the job control page are the ones examined for a tool tip.
    QVERIFY(m_folder->write(QStringLiteral("www/webview.html"), "<html/>"));
    QVERIFY(m_folder->write(QStringLiteral("www/barchart/index.html"), "<html/>"));
    auto window = makeWindow();
    FakeBrowserLauncher browser;
    window->setBrowserLauncher(&browser);
    QTRY_COMPARE(
        window->services().webSocketServer()->state(), BackgroundService::State::Listening);
    auto *graph = window->findChild<QAction *>(QStringLiteral("actionPage_Bar_Graph"));
    QVERIFY(!graph->isEnabled());
    // The tool tip names the file that is looked for, relative to the program, so a disabled entry
    // tells the user what to add.
    QCOMPARE(
        graph->toolTip(), QStringLiteral("www/bargraph-new.html was not found beside the program"));
    QVERIFY(
        !window->findChild<QAction *>(QStringLiteral("actionJob_Control"))->toolTip().isEmpty());
    window->findChild<QAction *>(QStringLiteral("actionPage_Web_View"))->trigger();
    window->findChild<QAction *>(QStringLiteral("actionPage_Bar_Chart"))->trigger();
    const QString token = WebSocketAccess::token();
    const QString fragment = QStringLiteral("#token=%1&port=%2").arg(token).arg(m_wsPort);
    // The launcher keeps the order of the two triggers, web view first. Both pages get the same
    // fragment, since they talk to the same server with the same token.
    QCOMPARE(browser.opened,
        (QStringList{
            QUrl::fromLocalFile(QFileInfo(m_folder->filePath(QStringLiteral("www/webview.html")))
                                    .absoluteFilePath())
                    .toString()
                + fragment,
            QUrl::fromLocalFile(
                QFileInfo(m_folder->filePath(QStringLiteral("www/barchart/index.html")))
                    .absoluteFilePath())
                    .toString()
                + fragment}));
}

void TstMainWindow::streamingDialogOnceTheRelayIsSetUp()
{
    // The pairing it shows makes the access token.
    MemorySecretStore::Installed store;
    WebSocketAccess::forgetKeptToken();
    auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    auto window = makeWindow();
    // Asked three times while the set-up grows: nothing stored, a host alone, then host and
    // secret. The answer changes while the window stays open, so the settings and the secret store
    // are looked at on each call.
    QVERIFY(!window->canCreateStreamingDialog());
    writeSetting("services/relay/host", QStringLiteral("relay.example"));
    // A host without the secret cannot authenticate yet.
    QVERIFY(!window->canCreateStreamingDialog());
    // The secret goes into the secret store and not into the settings file, so writeSetting()
    // cannot supply it.
    QVERIFY(platform::SecretStore::instance().set(
        RelaySettings::secretName(), QStringLiteral("Abc123def456")));
    QVERIFY(window->canCreateStreamingDialog());
    QWidget parent;
    // The window hands out the dialog as a PhoneStreamSink; callers reach the actual widget
    // through widget(). The dialog's parent is the local widget, not the main window, which lets
    // it outlive the window further down.
    PhoneStreamSink *sink = window->createStreamingDialog(&parent);
    auto *dialog = qobject_cast<StreamingDialog *>(sink->widget());
    QVERIFY(dialog);
    QCOMPARE(dialog->parentWidget(), &parent);
    // A widget with a parent is normally drawn inside it. The dialog has to be a top-level window
    // in spite of its parent, which is what isWindow() confirms.
    QVERIFY(dialog->isWindow());
    // It shows the WebSocket server's pairing address, and lets the server go before itself.
    QVERIFY(dialog->pairing());
    QTRY_VERIFY(dialog->pairing()->pairingAddress().startsWith(
        QStringLiteral("ws://127.0.0.1:%1/?token=").arg(m_wsPort)));
    // The window, and the WebSocket server with it, goes while the dialog still exists. The
    // address has to turn empty, because the dialog would otherwise keep asking a server that has
    // been destroyed.
    window.reset();
    QCOMPARE(dialog->pairing()->pairingAddress(), QString());
    // Its refresh runs on without the server: the timer's next turn does what this call does.
    auto *refreshTimer = dialog->pairing()->findChild<QTimer *>();
    QVERIFY(refreshTimer && refreshTimer->isActive());
    dialog->pairing()->refresh();
    QCOMPARE(dialog->pairing()->pairingAddress(), QString());
}

void TstMainWindow::plotWindowStreamsToTheRelay()
{
    // As a new user meets it: the plot window's button leads to the relay's setup, and once that
    // is done to the streaming dialog, whose stream a relay on 127.0.0.1 receives.
    MemorySecretStore::Installed store;
    WebSocketAccess::forgetKeptToken();
    auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    // Declared before the window, so the relay is destroyed after it and still listens while the
    // window's streaming connection is torn down.
    FakeRelay relay;
    auto window = makeWindow();
    // The same ECU and job name are used for the job published at the end of the test; the plot
    // window streams the results of its own job.
    CJob job("DME", "STATUS_STREAM");
    auto *plot = qobject_cast<PlotWindow *>(window->openPlotWindow(job, Qt::WindowFlags()));
    QVERIFY(plot);
    plot->show();
    auto *button = plot->findChild<QPushButton *>(QStringLiteral("btnStreaming"));
    QVERIFY(button->isVisible() && button->isEnabled());
    QVERIFY2(button->toolTip().contains(QStringLiteral("Phone Streaming Relay")),
        qPrintable(button->toolTip()));
    // The set-up dialog is not run modally: click() returns at once, and the dialog is then found
    // as a visible child of the plot window.
    button->click();
    QPointer<RelaySettingsDialog> setup = plot->findChild<RelaySettingsDialog *>();
    QVERIFY(setup && setup->isVisible());
    auto *close = setup->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close);
    QTest::keyClicks(
        setup->findChild<QLineEdit *>(QStringLiteral("relayHost")), QStringLiteral("127.0.0.1"));
    // Host and port are not enough. The problem text goes away once the secret has been typed, and
    // it is checked before and after, so both outcomes of the check are covered.
    QVERIFY(!setup->inputProblem().isEmpty()); // no secret yet
    setup->findChild<QSpinBox *>(QStringLiteral("relayPort"))->setValue(relay.port());
    QTest::keyClicks(setup->findChild<QLineEdit *>(QStringLiteral("relaySecret")),
        QStringLiteral("Abc123def456"));
    QVERIFY(setup->inputProblem().isEmpty());
    close->click();
    // Closing deletes the set-up dialog through the event loop, so its end is polled. The
    // streaming dialog is looked for after that, as it opens in its place.
    QTRY_VERIFY(setup.isNull());

    auto *dialog = plot->findChild<StreamingDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(button->toolTip().contains(QStringLiteral("QR code")));
    dialog->findChild<QCheckBox *>(QStringLiteral("chkEnableStreaming"))->setChecked(true);
    // The secret is the first thing the relay receives, with nothing before or after it until the
    // relay has answered. The whole buffer is compared, so an early byte of the stream would show.
    QTRY_COMPARE(relay.received, QByteArray("Abc123def456"));
    relay.reply("phone7\n");
    // The relay's answer, without its line break, becomes the url parameter of the link for the
    // viewer.
    QTRY_COMPARE(
        dialog->viewerLink(), QStringLiteral("http://127.0.0.1:7593/app/b.html?url=phone7"));
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("lblQRCode"))->isVisible());

    // The plot window's next finished job goes to the relay: the columns, then the values.
    auto run = JobPtr::create("DME", "STATUS_STREAM");
    run->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    CJobResult rpm;
    rpm.name = "STAT_RPM";
    rpm.format = CJobResult::FormatReal;
    rpm.realValue = 812.5;
    rpm.text = QStringLiteral("812.5");
    run->addResult(rpm);
    // The comma expression publishes the job again on each poll until its value has arrived,
    // because the stream may not be ready at the first attempt. The relay can therefore hold the
    // values several times. The inner parentheses keep the comma from splitting the macro's
    // argument.
    QTRY_VERIFY((JobResultRing::instance().publish(run, 0), relay.received.contains("812.5")));
    // Drops the 12 bytes of the secret at the front. What follows has to begin with the record
    // that names the columns, since the values cannot be read without it.
    const QByteArray stream = relay.received.mid(12);
    QVERIFY2(stream.startsWith("{\"_type\":\"meta\",\"columns\":["), stream.constData());
    QVERIFY(stream.contains("\"STAT_RPM\""));
}

void TstMainWindow::phonesWindowIsOneChildAndGoesBeforeTheServer()
{
    // The pairing it shows makes the access token.
    MemorySecretStore::Installed store;
    WebSocketAccess::forgetKeptToken();
    auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
    auto window = makeWindow();
    // Triggered twice: the second use has to find the window already open. The loop below counts
    // the phone windows among the children and expects one.
    auto *entry = window->findChild<QAction *>(QStringLiteral("actionPhones"));
    entry->trigger();
    entry->trigger();
    int phones = 0;
    QPointer<PhoneDiscoveryDialog> dialog;
    for (QMdiSubWindow *sub : window->getSubWindowList()) {
        if (auto *found = qobject_cast<PhoneDiscoveryDialog *>(sub->widget())) {
            ++phones;
            dialog = found;
        }
    }
    QCOMPARE(phones, 1);
    // On top, the address a phone scans, with the token.
    auto *pairing = dialog->findChild<PhonePairingWidget *>();
    QVERIFY(pairing);
    QTRY_VERIFY(pairing->pairingAddress().startsWith(
        QStringLiteral("ws://127.0.0.1:%1/?token=").arg(m_wsPort)));
    // isVisibleTo(dialog) asks whether the label would show if the dialog did, so the check does
    // not depend on the state of the windows around it.
    QVERIFY(pairing->findChild<QLabel *>(QStringLiteral("pairingQrCode"))->isVisibleTo(dialog));
    // It says what to do on the phone, and its buttons say why they cannot be pressed yet.
    QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("steps"))
                ->text()
                .contains(QStringLiteral("scan the code")));
    for (const char *name : {"connect", "connectAll"}) {
        auto *button = dialog->findChild<QPushButton *>(QLatin1String(name));
        // With no phone heard there is nothing to connect to, and the disabled buttons explain
        // this in their tool tips. Both are checked in the same way.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->toolTip(), QStringLiteral("No phone heard yet: tick Listen first."));
    }
    // Listening is the user's choice in the window.
    WebSocketServer *server = window->services().webSocketServer();
    // Opening the window must not start the discovery by itself; it begins when the box is ticked
    // below.
    QVERIFY(!server->isDiscovering());
    // Picks a free UDP port in the way init() picks a TCP one. The beacon's usual port might be in
    // use by another program on the machine.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, 0));
    const quint16 free = probe.localPort();
    probe.close();
    dialog->findChild<QSpinBox *>(QStringLiteral("beaconPort"))->setValue(free);
    dialog->findChild<QCheckBox *>(QStringLiteral("listen"))->setChecked(true);
    QTRY_VERIFY(server->isDiscovering());
    QCOMPARE(server->discoveryPort(), free);
    // The window goes while discovery is still running. The QPointer has to be null directly
    // afterwards, which shows that the dialog was destroyed within the shutdown and not by a later
    // turn of the event loop.
    window.reset();
    QVERIFY(dialog.isNull());
}

void TstMainWindow::firstRunSerialDefaults()
{
    LogCapture portLog(QStringLiteral("portpicker"), log4cplus::DEBUG_LOG_LEVEL);
    auto window = makeWindow();
    // The defaults are in place as soon as the window stands, without waiting for the port scan.
    // They belong to a settings file that names no port; existingPortKeptAndDetectionRunsOnce()
    // shows that they are left out when one is set.
    QCOMPARE(setting("serial/port").toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(setting("serial/pause_before").toInt(), 0);
    QCOMPARE(setting("serial/pause_read").toInt(), 0);
    QCOMPARE(setting("serial/pause_after").toInt(), 20);
    QCOMPARE(setting("serial/syncwrite").toInt(), 1);
    // Marked done once the scan has finished; no port found leaves the default in place.
    QTRY_VERIFY(portLog.lines().contains(
        QStringLiteral("first-run auto-detect: no clear OBD adapter found, keeping the serial port "
                       "'/dev/ttyUSB0'")));
    // The done mark is set although nothing was found: it records that a scan has finished, not
    // that it was successful. Without it each start would search again.
    QCOMPARE(setting("serial/autodetect_done").toBool(), true);
    QCOMPARE(setting("serial/port").toString(), QStringLiteral("/dev/ttyUSB0"));
}

void TstMainWindow::detectionCutShortIsRepeated()
{
    // The window closes while the first-run scan still waits for the system: nothing was found,
    // so nothing is marked done, and the next start looks again.
    m_ports->close();
    {
        auto window = makeWindow();
        // The scan is now held inside the port lister, which the test has closed, so the window is
        // destroyed while the scan is still under way.
        QTRY_COMPARE(m_ports->waiting(), 1);
        QVERIFY(!setting("serial/autodetect_done").toBool());
    }
    QVERIFY(!setting("serial/autodetect_done").toBool());
    m_ports->setPorts({FakeSerialPortLister::ftdi(QStringLiteral("/dev/ttyUSB3"))});
    // Lets the abandoned scan go on after its window has gone, this time with a clear adapter to
    // report. The loop is then turned once, so a late result would have its chance to be
    // delivered; neither the mark nor the port may be written from it.
    m_ports->open();
    QTRY_COMPARE(m_ports->returned(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!setting("serial/autodetect_done").toBool());

    LogCapture portLog(QStringLiteral("portpicker"), log4cplus::INFO_LOG_LEVEL);
    // A second start with the same settings file finds no done mark, so it scans again, and now
    // the result counts.
    auto again = makeWindow();
    QTRY_VERIFY(portLog.lines().contains(
        QStringLiteral("first-run auto-detect: selected port '/dev/ttyUSB3'")));
    QCOMPARE(setting("serial/autodetect_done").toBool(), true);
    QCOMPARE(setting("serial/port").toString(), QStringLiteral("/dev/ttyUSB3"));
}

void TstMainWindow::existingPortKeptAndDetectionRunsOnce()
{
    // Stands for a user who has already configured the port. The first start then adds no serial
    // defaults, which the missing syncwrite key shows, and the pause keeps its value of 7.
    writeSetting("serial/port", QStringLiteral("COM5"));
    writeSetting("serial/pause_after", 7);
    {
        LogCapture portLog(QStringLiteral("portpicker"), log4cplus::DEBUG_LOG_LEVEL);
        auto window = makeWindow();
        QCOMPARE(setting("serial/port").toString(), QStringLiteral("COM5"));
        QCOMPARE(setting("serial/pause_after").toInt(), 7);
        QVERIFY(!setting("serial/syncwrite").isValid());
        QTRY_VERIFY(portLog.lines().contains(QStringLiteral("tryAutoDetect: no ports found")));
        QTRY_COMPARE(setting("serial/autodetect_done").toBool(), true);
    }
    // A second start never looks again, even with a cable plugged in now.
    m_ports->setPorts({FakeSerialPortLister::ftdi(QStringLiteral("/dev/ttyUSB3"))});
    LogCapture portLog(QStringLiteral("portpicker"), log4cplus::DEBUG_LOG_LEVEL);
    // The number of scans is noted before the second start, so an unchanged count shows that the
    // ports were not listed again. The log has to hold the one line about skipping and nothing
    // else.
    const int scans = m_ports->scans();
    auto second = makeWindow();
    QCOMPARE(portLog.lines(),
        QStringList{QStringLiteral("maybeAutoDetectPortOnFirstRun: already done, skipping")});
    QCOMPARE(m_ports->scans(), scans);
    QCOMPARE(setting("serial/port").toString(), QStringLiteral("COM5"));
}

void TstMainWindow::firstRunWritesTheDetectedAdapter_data()
{
    QTest::addColumn<QString>("implementation"); // "ediabaslib" or "bmw"
    QTest::addColumn<QByteArray>("config"); // EdiabasLib.config, or ediabas.ini
    QTest::addColumn<QByteArray>("obdIni");
    QTest::addColumn<QList<FakeSerialPortLister::Port>>("ports");
    QTest::addColumn<QString>("storedPort"); // serial/port afterwards
    QTest::addColumn<QByteArray>("configAfter"); // null: unchanged
    QTest::addColumn<QByteArray>("obdIniAfter"); // null: unchanged
    QTest::addColumn<QString>("lastLine");

    // Wraps the settings lines in the XML around them, so that a row spells out the lines that
    // matter. In the first row the new key is expected directly after the opening appSettings tag,
    // ahead of the existing ones.
    const auto libConfig = [](const QByteArray &settings) {
        return "<configuration>\n  <appSettings>\n" + settings
            + "  </appSettings>\n</configuration>\n";
    };
    // One USB adapter next to one Bluetooth port. The rows that scan with this list expect COM7,
    // so the Bluetooth port does not make the choice unclear.
    const QList<FakeSerialPortLister::Port> cable{
        FakeSerialPortLister::ftdi(QStringLiteral("COM7")),
        FakeSerialPortLister::bluetooth(QStringLiteral("COM5"))};
    // The [ADS] section names a port and the [OBD] section does not. The configured interface
    // decides which section counts, so the same file serves the row that writes a port and the row
    // that keeps one.
    const QByteArray obdIni("[OBD]\nHardware=OBD\n\n[ADS]\nPort=Com1\n");
    QTest::newRow("EdiabasLib without a port")
        << "ediabaslib" << libConfig("    <add key=\"Interface\" value=\"STD:OBD\"/>\n")
        << QByteArray() << cable << "COM7"
        << libConfig("        <add key=\"ObdComPort\" value=\"COM7\"/>\n    <add key=\"Interface\" "
                     "value=\"STD:OBD\"/>\n")
        << QByteArray() << "first-run auto-detect: wrote ObdComPort=COM7 to EdiabasLib.config";
    QTest::newRow("EdiabasLib naming a port keeps it")
        << "ediabaslib" << libConfig("    <add key=\"ObdComPort\" value=\"COM2\"/>\n")
        << QByteArray() << cable << "COM7" << QByteArray() << QByteArray()
        << "first-run auto-detect: selected port 'COM7'";
    // With a network interface configured there is no serial adapter to find: the port keeps its
    // first-run default, and the test body adds that the ports were not listed at all.
    QTest::newRow("EdiabasLib on ENET looks for no adapter")
        << "ediabaslib" << libConfig("    <add key=\"Interface\" value=\"ENET\"/>\n")
        << QByteArray() << cable << "/dev/ttyUSB0" << QByteArray() << QByteArray()
        << "first-run auto-detect: EDIABAS is configured for ENET, no serial adapter to look for";
    // The port is written with the spelling Com7 that obdIniPortValue() produces, as the first
    // line of the [OBD] section. The rest of the file, the port of [ADS] included, has to stay
    // byte for byte.
    QTest::newRow("BMW section without a port")
        << "bmw" << QByteArray("Interface=STD:OBD\n") << obdIni << cable << "COM7" << QByteArray()
        << QByteArray("[OBD]\nPort=Com7\nHardware=OBD\n\n[ADS]\nPort=Com1\n")
        << "first-run auto-detect: wrote Port=Com7 to obd.ini [OBD]";
    QTest::newRow("BMW section naming a port keeps it")
        << "bmw" << QByteArray("Interface=STD:ADS\n") << obdIni << cable << "COM7" << QByteArray()
        << QByteArray() << "first-run auto-detect: selected port 'COM7'";
    QTest::newRow("BMW on ENET looks for no adapter")
        << "bmw" << QByteArray("Interface=ENET\n") << obdIni << cable << "/dev/ttyUSB0"
        << QByteArray() << QByteArray()
        << "first-run auto-detect: EDIABAS is configured for ENET, no serial adapter to look for";
    // Two equally good candidates give no clear adapter. Neither is chosen, so the default port
    // stays and the configuration file is not touched.
    QTest::newRow("two cables: nothing written")
        << "ediabaslib" << libConfig("    <add key=\"Interface\" value=\"STD:OBD\"/>\n")
        << QByteArray()
        << QList<FakeSerialPortLister::Port>{FakeSerialPortLister::ftdi(
                                                 QStringLiteral("/dev/ttyUSB0")),
               FakeSerialPortLister::ftdi(QStringLiteral("/dev/ttyUSB1"))}
        << "/dev/ttyUSB0" << QByteArray() << QByteArray()
        << "first-run auto-detect: no clear OBD adapter found, keeping the serial port "
           "'/dev/ttyUSB0'";
}

void TstMainWindow::firstRunWritesTheDetectedAdapter()
{
    QFETCH(QString, implementation);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, obdIni);
    QFETCH(QList<FakeSerialPortLister::Port>, ports);
    QFETCH(QString, storedPort);
    QFETCH(QByteArray, configAfter);
    QFETCH(QByteArray, obdIniAfter);
    QFETCH(QString, lastLine);
    // The EDIABAS library "mapped" from the test's folder, with its configuration files there.
    FakeModuleInspector inspector;
    const bool bmw = implementation == QLatin1String("bmw");
    const QString configName
        = bmw ? QStringLiteral("ediabas/ediabas.ini") : QStringLiteral("ediabas/EdiabasLib.config");
    // The library file is a dummy: the inspector merely reports its path, and the configuration
    // files are looked for in the folder that path names.
    QVERIFY(m_folder->write(QStringLiteral("ediabas/libapi64.so"), "ELF"));
    QVERIFY(m_folder->write(configName, config));
    // A null value means that the row has no obd.ini, so none is written. Null is told apart from
    // empty throughout this table.
    if (!obdIni.isNull())
        QVERIFY(m_folder->write(QStringLiteral("ediabas/obd.ini"), obdIni));
    if (bmw)
        inspector.setBmwMapped(m_folder->filePath(QStringLiteral("ediabas/libapi64.so")));
    else
        inspector.setEdiabasLibMapped(m_folder->filePath(QStringLiteral("ediabas/libapi64.so")));
    m_ports->setPorts(ports);

    LogCapture portLog(QStringLiteral("portpicker"), log4cplus::INFO_LOG_LEVEL);
    {
        auto window = makeWindow();
        // The detection runs on after makeWindow() has returned. Its last message is awaited, so
        // the files are compared when the work is done; on a timeout the collected lines are
        // printed.
        QTRY_VERIFY2(!portLog.lines().isEmpty() && portLog.lines().constLast() == lastLine,
            qPrintable(portLog.lines().join('\n')));
        QCOMPARE(setting("serial/autodetect_done").toBool(), true);
    }
    QCOMPARE(setting("serial/port").toString(), storedPort);
    // A null expectation stands for "unchanged", so the file is compared with the exact bytes
    // written at the start. This catches a rewrite that would alter nothing but layout or line
    // ends.
    QCOMPARE(m_folder->read(configName), configAfter.isNull() ? config : configAfter);
    if (!obdIni.isNull())
        QCOMPARE(m_folder->read(QStringLiteral("ediabas/obd.ini")),
            obdIniAfter.isNull() ? obdIni : obdIniAfter);
    if (lastLine.contains(QLatin1String("ENET")))
        QCOMPARE(m_ports->scans(), 0);
}

void TstMainWindow::titleAndSimulationIndicator_data()
{
    // The title column serves two checks: it is the expected window title, and whether it is empty
    // tells if the status bar may have a simulation label.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");
    QTest::newRow("real runs") << QStringList{QStringLiteral("morva")} << QString();
    QTest::newRow("simulation") << Simulation << QStringLiteral("Simulation");
}

// The platform appends the display name to the title, so the window's own title never carries
// it; a simulated session says so in the title and the status bar.
void TstMainWindow::titleAndSimulationIndicator()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    writeSetting("services/runner/autostart", false);
    auto window = makeWindow(arguments);
    QCOMPARE(window->windowTitle(), title);
    auto *indicator = window->statusBar()->findChild<QLabel *>(QStringLiteral("lblSimulation"));
    // The label must exist exactly when a title is expected. A real session has no label at all,
    // as opposed to a hidden one.
    QCOMPARE(indicator != nullptr, !title.isEmpty());
    if (indicator)
        QVERIFY(indicator->isVisible());

    window->on_actionLogging_triggered();
    QMdiSubWindow *logging = window->getSubWindowList().last();
    // For a maximised child Qt puts the child's title into that of the main window. This is where
    // the display name could creep in a second time, so the combined title is examined while the
    // child is maximised.
    logging->showMaximized();
    QTRY_VERIFY2(window->windowTitle().contains(QStringLiteral("Logging")),
        qPrintable(window->windowTitle()));
    QVERIFY2(!window->windowTitle().contains(QGuiApplication::applicationDisplayName()),
        qPrintable(window->windowTitle()));
    logging->showNormal();
    // Leaving the maximised state has to bring back the window's own title, without remains of the
    // child's.
    QTRY_COMPARE(window->windowTitle(), title);
}

void TstMainWindow::simulationArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("simulated");
    // The rows fix the rule: the word counts at either position tried after the program name, but
    // it must match a whole argument with the same case. "-simulation", "Simulation" and
    // "simulation2" give a real session.
    QTest::newRow("exact") << QStringList{QStringLiteral("morva"), QStringLiteral("simulation")}
                           << true;
    QTest::newRow("among others") << QStringList{QStringLiteral("morva"), QStringLiteral("x"),
        QStringLiteral("simulation")}
                                  << true;
    QTest::newRow("none") << QStringList{QStringLiteral("morva")} << false;
    QTest::newRow("dash") << QStringList{QStringLiteral("morva"), QStringLiteral("-simulation")}
                          << false;
    QTest::newRow("capital") << QStringList{QStringLiteral("morva"), QStringLiteral("Simulation")}
                             << false;
    QTest::newRow("longer") << QStringList{QStringLiteral("morva"), QStringLiteral("simulation2")}
                            << false;
}

void TstMainWindow::simulationArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, simulated);
    writeSetting("services/runner/autostart", false);
    auto window = makeWindow(arguments);
    // Asks the runner itself, so the row checks what the argument led to in the service that
    // executes the jobs and not how the window presents it.
    QCOMPARE(window->services().runner()->runner().isSimulation(), simulated);
}

void TstMainWindow::simulatedJobReachesTheRing()
{
    auto window = makeWindow();
    // Subscribed before the job is queued, so that its result cannot be published ahead of the
    // cursor.
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    CJob job("MSD80", "STATUS_MESSWERTBLOCK_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));

    JobPtr finished;
    int status = -1;
    quint64 skipped = 0;
    // The macro evaluates its condition more than once; keep the first job read.
    QTRY_VERIFY_WITH_TIMEOUT(
        !finished.isNull() || JobResultRing::instance().read(cursor, finished, status, skipped),
        30000);
    QCOMPARE(QString::fromStdString(finished->ecuName), QStringLiteral("MSD80"));
    // A simulated job carries results like a real one. The job keeps the ECU name it was queued
    // with, by which receivers tell jobs apart.
    QVERIFY(finished->getResultCount() > 0);
}

void TstMainWindow::autostartOffKeepsRunnerPausedAndShutsDown()
{
    writeSetting("services/runner/autostart", false);
    LogCapture log(QStringLiteral("main"), log4cplus::DEBUG_LOG_LEVEL);
    LogCapture runnerLog(QStringLiteral("qrunnerthread"), log4cplus::DEBUG_LOG_LEVEL);
    auto window = makeWindow();
    // Checked directly after the start: with autostart off the runner begins in its pause and
    // nothing releases it.
    QVERIFY(window->services().runner()->isPaused());
    CJob job("MSD80", "IDENT");
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    QVERIFY(JobQueue::instance()->addJob(job));
    // The runner waits in its pause before it looks at the queue: from there nothing runs until
    // it is unpaused.
    QTRY_VERIFY(
        !runnerLog.linesStartingWith(QStringLiteral("run(): going into pause wait")).isEmpty());
    // One read is enough here. The log line awaited above shows that the runner has reached its
    // pause, and the queued job cannot have been run before that.
    JobPtr finished;
    int status = 0;
    quint64 skipped = 0;
    QVERIFY(
        !JobResultRing::instance().read(cursor, finished, status, skipped)); // paused: nothing ran

    // The thread object may be deleted during the shutdown, so it is watched through a QPointer. A
    // null pointer and a finished thread both count as a proper end.
    QPointer<QThread> runnerThread = window->services().runnerThread();
    // The runner is still waiting in its pause with a job in the queue. The shutdown has to get it
    // out of that wait, because the thread could not finish otherwise.
    window.reset();
    QVERIFY(!runnerThread || runnerThread->isFinished());
    QVERIFY(log.lines().contains(QStringLiteral("< AppServices::shutDown")));
    QVERIFY(log.linesStartingWith(QStringLiteral("runnerThread still running")).isEmpty());
}

void TstMainWindow::databaseDisabledRunsNoWriter()
{
    writeSetting("services/database/enabled", false);
    auto window = makeWindow();
    DatabaseWorker *worker = window->services().databaseWorker();
    QVERIFY(worker);
    // The service object exists in spite of the setting, so other code can ask for it without a
    // null check; being disabled is a state of the worker.
    QVERIFY(!worker->isEnabled());
    // The worker made the day's file and schema even so.
    QVERIFY(QFile::exists(SessionDatabase::dayFilePath()));
}

void TstMainWindow::shutdownWithRunnerBusyIsOrderedAndComplete()
{
    LogCapture log(QStringLiteral("main"), log4cplus::DEBUG_LOG_LEVEL);
    auto window = makeWindow();
    // The job is followed through to its first result, so the runner has demonstrably been working
    // when the shutdown begins.
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    CJob job("MSD80", "STATUS_MESSWERTBLOCK_LESEN");
    QVERIFY(JobQueue::instance()->addJob(job));
    JobPtr finished;
    int status = 0;
    quint64 skipped = 0;
    // The macro evaluates its condition more than once; keep the first job read.
    QTRY_VERIFY_WITH_TIMEOUT(
        !finished.isNull() || JobResultRing::instance().read(cursor, finished, status, skipped),
        30000);

    // Both thread pointers are taken before the reset, since the services that hand them out are
    // destroyed by it.
    QPointer<QThread> runnerThread = window->services().runnerThread();
    QPointer<QThread> receiverThread = window->services().receiverThread();
    GlobalJobReceiver *receiver = window->getGlobalJobReceiver();
    // Drops the lines of the start, so that the comparison below covers the shutdown alone.
    log.clear();
    window.reset();

    QStringList shutdown = log.lines();
    // Whether the shutdown has to wait for a thread depends on how quickly that thread ends, so
    // the two waiting messages may or may not appear. They are removed along with the runner's
    // status lines.
    shutdown.removeAll(QStringLiteral("waiting for runnerThread to finish"));
    shutdown.removeAll(QStringLiteral("waiting for receiverThread to finish"));
    shutdown.erase(std::remove_if(shutdown.begin(), shutdown.end(),
                       [](const QString &line) {
                           return line.startsWith(QLatin1String("onRunnerStatusChanged"));
                       }),
        shutdown.end());
    // What remains must be exactly these four lines in this order: the database writer finishes
    // inside the shutdown, and no warning about a thread that was left running may stand between
    // them.
    QCOMPARE(shutdown,
        (QStringList{QStringLiteral("> AppServices::shutDown"),
            QStringLiteral("waiting for dbWorker to finish"), QStringLiteral("dbWorker finished"),
            QStringLiteral("< AppServices::shutDown")}));
    QVERIFY(!runnerThread || runnerThread->isFinished());
    QVERIFY(!receiverThread || receiverThread->isFinished());
    // The registry went with the window; the next user gets a fresh one.
    QVERIFY(GlobalJobReceiver::instance() != nullptr);
    Q_UNUSED(receiver)
    // The queue was destroyed: a new one starts empty.
    QCOMPARE(JobQueue::instance()->count(), 0);
    // Deferred deletions of the self-deleting threads run without trouble.
    QTRY_VERIFY(!runnerThread && !receiverThread);
}

// A job that EDIABAS keeps busy holds the runner loop longer than the shutdown waits for it; the
// window breaks the job off and still ends in order, with every thread finished.
void TstMainWindow::shutdownBreaksOffJobBusyInEdiabas()
{
    // A latency of 60000 ms keeps the job inside EDIABAS for a minute, longer than the shutdown is
    // prepared to wait for the runner.
    qputenv("EDIABAS_SIM_LATENCY", "60000");
    const QString trace = m_folder->filePath(QStringLiteral("trace.txt"));
    qputenv("EDIABAS_SIM_TRACE", trace.toLocal8Bit());
    LogCapture log(QStringLiteral("main"), log4cplus::DEBUG_LOG_LEVEL);
    // Started without the simulation argument, as the test needs the job to go through the EDIABAS
    // library, where the latency and the trace take effect.
    auto window = makeWindow({QStringLiteral("morva")});
    CJob job("MSD80", "IDENT");
    QVERIFY(JobQueue::instance()->addJob(job));
    // The runner is inside the job once EDIABAS has been asked to run it.
    QTRY_VERIFY_WITH_TIMEOUT(m_folder->read(QStringLiteral("trace.txt")).contains("apiJob"), 20000);
    QPointer<QThread> runnerThread = window->services().runnerThread();
    window.reset();
    // Both variables are put back before the first check after the shutdown. A failing check
    // returns from the function at once and would otherwise leave the long latency to the tests
    // that follow.
    qputenv("EDIABAS_SIM_LATENCY", "0");
    qunsetenv("EDIABAS_SIM_TRACE");

    QVERIFY(log.lines().contains(
        QStringLiteral("runnerThread did not finish in time, breaking off the running job")));
    // Breaking off the job has to succeed: the message for a runner that is still running after
    // that must not appear.
    QVERIFY(log.linesStartingWith(QStringLiteral("runnerThread still running")).isEmpty());
    QVERIFY(log.lines().contains(QStringLiteral("< AppServices::shutDown")));
    QVERIFY(!runnerThread || runnerThread->isFinished());
    QCOMPARE(JobQueue::instance()->count(), 0);
}

// Every execution the runner published, the one it finished while the window closed included, is
// a row of the day's database afterwards, and every job row is closed.
void TstMainWindow::shutdownStoresEveryPublishedExecution()
{
    // Each run takes long enough that the runner is inside a job when the window goes.
    qputenv("EDIABAS_SIM_LATENCY", "150");
    // The cursor is taken before the window exists and used after it has gone, so it sees the
    // executions from the first one to those finished during the shutdown. The guard gives it back
    // on each way out of the test.
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    const auto retire = qScopeGuard([cursor] { JobResultRing::instance().retire(cursor); });
    auto window = makeWindow({QStringLiteral("morva")});
    CJob engine("MSD80", "STATUS_MOTORDREHZAHL");
    CJob gearbox("GS19", "STATUS_GETRIEBEOELTEMPERATUR");
    QVERIFY(JobQueue::instance()->addJob(engine));
    QVERIFY(JobQueue::instance()->addJob(gearbox));
    int published = 0;
    // Reads until the ring has nothing more for this cursor and returns the running total. A
    // cursor that has fallen behind gets the number of executions it missed in skipped, and these
    // count too: a read with skipped at 2 adds 3.
    const auto drain = [cursor, &published]() {
        JobPtr finished;
        int status = 0;
        quint64 skipped = 0;
        while (JobResultRing::instance().read(cursor, finished, status, skipped))
            published += 1 + int(skipped);
        return published;
    };
    // Two jobs in the queue give four executions and more, because the runner goes through the
    // queue again and again. Waiting for four makes sure that the writer has had repeated
    // executions to store.
    QTRY_VERIFY_WITH_TIMEOUT(drain() >= 4, 20000);
    window.reset();
    qputenv("EDIABAS_SIM_LATENCY", "0");
    // A last drain after the shutdown picks up what was published between the previous one and the
    // end of the runner. Without it the total would be lower than the number of stored rows.
    drain();

    // A connection name of its own keeps this check apart from the connections the program opens
    // on the same file.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(SessionDatabase::dayFilePath());
    QVERIFY(db.open());
    {
        QSqlQuery executions(QStringLiteral("SELECT COUNT(*) FROM job_executions"), db);
        QVERIFY(executions.next());
        // Equality in both directions: a lost execution makes the row count too low, one stored
        // twice makes it too high.
        QCOMPARE(executions.value(0).toInt(), published);
        QSqlQuery rows(QStringLiteral("SELECT name, endTime FROM jobs"), db);
        int count = 0;
        while (rows.next()) {
            ++count;
            // An end time above zero marks a closed job row. On failure the name of the job is
            // printed.
            QVERIFY2(rows.value(1).toLongLong() > 0, qPrintable(rows.value(0).toString()));
        }
        // One row for each of the two queued jobs, however often they were executed.
        QCOMPARE(count, 2);
    }
    db.close();
    // Qt warns when a connection is removed while a handle to it still exists. The queries have
    // ended with their block, and this assignment drops the last handle before removeDatabase() is
    // called.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

// A worker that does not stop is waited for within a budget, like the runner thread, and then
// left to the process exit with a warning: the services are gone while it is still held, and once
// let go it ends without touching anything that went with them.
void TstMainWindow::shutdownLeavesAHeldWorker_data()
{
    // Chooses which of the two workers is held; the expected warning differs for each.
    QTest::addColumn<bool>("writer");
    QTest::addColumn<QString>("warning");
    QTest::newRow("receiver thread") << false
                                     << QStringLiteral("receiverThread did not finish in time; "
                                                       "leaving the receiver to the process exit");
    QTest::newRow("database writer")
        << true
        << QStringLiteral(
               "dbWorker did not finish in time; leaving the database writer to the process exit");
}

void TstMainWindow::shutdownLeavesAHeldWorker()
{
    QFETCH(bool, writer);
    QFETCH(QString, warning);
    LogCapture log(QStringLiteral("main"), log4cplus::DEBUG_LOG_LEVEL);
    QSemaphore entered;
    QSemaphore release;
    // Reports that it has begun, then blocks until the test lets it go. Two semaphores are needed,
    // since the test first has to know that the thread is occupied.
    const auto hold = [&entered, &release]() {
        entered.release();
        release.acquire();
    };
    // The writer's loop is a task of Qt's pool: with every thread of the pool held it cannot
    // begin, so it has not returned when the window goes.
    QThreadPool *pool = QThreadPool::globalInstance();
    // The writer is held back indirectly, by occupying as many tasks as the pool has threads; the
    // receiver has one thread, so a single call is enough. The same number is used for taking and
    // releasing permits.
    const int held = writer ? pool->maxThreadCount() : 1;
    for (int i = 0; writer && i < held; ++i)
        pool->start(hold);
    // Waits until the blocking tasks have all begun. With one pool thread still free, the writer's
    // loop could slip in and the test would not hold it.
    QVERIFY(!writer || entered.tryAcquire(held, morvatest::waitBound(10000)));
    bool letGo = false;
    // A failed check returns early, and the blocked threads would then wait without end. The guard
    // lets them go in that case; letGo keeps it from releasing a second time after the regular
    // release below.
    const auto letGoAtEnd = qScopeGuard([&release, &letGo, held] {
        if (!letGo)
            release.release(held);
    });

    auto window = makeWindow();
    GlobalJobReceiver *receiver = window->getGlobalJobReceiver();
    QPointer<QThread> receiverThread = window->services().receiverThread();
    if (!writer) {
        // Queued to the receiver, the call runs in the receiver's own thread and blocks its event
        // loop there, so the thread cannot act on a request to quit.
        QMetaObject::invokeMethod(receiver, hold, Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, morvatest::waitBound(10000)));
    }
    window.reset();
    // The shutdown gives the worker up after its budget, says so, and still gets to its closing
    // line. Both lines have to be there while the worker is held.
    QVERIFY(log.lines().contains(warning));
    QVERIFY(log.lines().contains(QStringLiteral("< AppServices::shutDown")));
    // The window is gone while the worker is still held.
    if (!writer)
        QVERIFY(receiverThread && receiverThread->isRunning());

    // Set before the release, so the guard at the end does not hand out the permits again.
    letGo = true;
    release.release(held);
    if (writer) {
        // The writer's loop runs now against the writer left to it, finds it stopped and ends.
        QVERIFY(pool->waitForDone(morvatest::waitBound(10000)));
    } else {
        QTRY_VERIFY(!receiverThread || receiverThread->isFinished());
        // The window left the receiver behind, so the test has to delete it. This is done after
        // its thread has ended, when nothing can run in the object any more.
        delete receiver;
    }
}

void TstMainWindow::formSlotsWithoutActions()
{
    writeSetting("services/runner/autostart", false);
    auto window = makeWindow();
    QVERIFY(window->services().runner()->isPaused());
    // Calls the slot directly, because no action of the form leads to it. The runner was started
    // paused, so leaving the pause can be credited to this call.
    window->on_actionUnpause_triggered();
    QTRY_VERIFY(!window->services().runner()->isPaused());
    // The job browser is the single child: the slot opens no window.
    QCOMPARE(window->getSubWindowList().size(), 1);
}

void TstMainWindow::lastPlotKeysReadBack()
{
    {
        // The first start has no keys stored, so the last plot reads back as empty values and not
        // as some default ECU or job.
        auto window = makeWindow();
        QCOMPARE(window->lastPlot().ecu, QString());
        QVERIFY(window->lastPlot().job.jobName.empty());
    }
    CJob job("GS19", "STATUS_BLOCK_LESEN");
    job.argument = "3;JA;ID;1";
    // Written through AppSettings as typed values, among them a whole CJob. The next window has to
    // read the same types back from the settings file.
    AppSettings::instance().setValue(SettingsKeys::WindowsLastPlotEcu, QStringLiteral("GS19"));
    AppSettings::instance().setValue(
        SettingsKeys::WindowsLastPlotJob, QStringLiteral("STATUS_BLOCK_LESEN"));
    AppSettings::instance().setValue(SettingsKeys::WindowsLastPlotGeom, QRect(10, 20, 300, 200));
    AppSettings::instance().setValue(SettingsKeys::WindowsLastJob, QVariant::fromValue(job));
    auto window = makeWindow();
    QCOMPARE(window->lastPlot().ecu, QStringLiteral("GS19"));
    QCOMPARE(window->lastPlot().jobName, QStringLiteral("STATUS_BLOCK_LESEN"));
    QCOMPARE(window->lastPlot().geometry, QRect(10, 20, 300, 200));
    QCOMPARE(window->lastPlot().job.ecuName, std::string("GS19"));
    // The argument holds semicolons, which have a meaning of their own in job arguments; it has to
    // come back unchanged as one string.
    QCOMPARE(window->lastPlot().job.argument, std::string("3;JA;ID;1"));
    // Read back, not reopened.
    QCOMPARE(window->getSubWindowList().size(), 1);
}

void TstMainWindow::plotWindowsOpenAndTheLastIsStored()
{
    auto window = makeWindow();
    CJob first("GS19", "STATUS_A");
    CJob second("DME", "STATUS_B");
    second.argument = "ARG";
    // Two plot windows for different jobs. With the job browser in front they take places 1 and 2
    // in the list of children, the order in which they were created.
    QWidget *a = window->openPlotWindow(first, Qt::WindowFlags());
    QWidget *b = window->openPlotWindow(second, Qt::WindowFlags());
    QVERIFY(qobject_cast<PlotWindow *>(a) && qobject_cast<PlotWindow *>(b));
    a->show();
    b->show();
    const QList<QMdiSubWindow *> subs = window->getSubWindowList();
    QCOMPARE(subs.size(), 3);
    QCOMPARE(subs.at(2)->widget(), b);
    // The gauge grid and the line strip with the unified plot open from the plot window.
    QVERIFY(b->findChild<QPushButton *>(QStringLiteral("btnGauge"))->isEnabled());
    QVERIFY(b->findChild<QPushButton *>(QStringLiteral("btnMultiCurve"))->isEnabled());
    QVERIFY(b->findChild<QPushButton *>(QStringLiteral("btnDataLog"))->isEnabled());

    // A double click closes the plot window and its frame, not whichever child is active.
    subs.at(1)->setFocus();
    // Makes the first plot the active child before the second one is double-clicked. If the
    // handler closed the active child, frame 1 would go and the check on frameB would fail.
    window->mdiArea()->setActiveSubWindow(subs.at(1));
    QPointer<QMdiSubWindow> frameB = subs.at(2);
    QTest::mouseDClick(b, Qt::LeftButton);
    QTRY_VERIFY(!frameB);
    QCOMPARE(window->getSubWindowList().size(), 2);

    // The second plot is closed by now, so closing the main window has to store the one still
    // open. GS19 and STATUS_A are expected although the other plot was opened later.
    QVERIFY(window->close());
    const AppSettings &settings = AppSettings::instance();
    QCOMPARE(settings.value(SettingsKeys::WindowsLastPlotEcu, QString()).toString(),
        QStringLiteral("GS19"));
    QCOMPARE(settings.value(SettingsKeys::WindowsLastPlotJob, QString()).toString(),
        QStringLiteral("STATUS_A"));
    QCOMPARE(settings.value(SettingsKeys::WindowsLastJob, QVariant()).value<CJob>().jobName,
        std::string("STATUS_A"));
    // The geometry is checked for not being empty, since its exact value depends on where the area
    // placed the frame.
    QVERIFY(!settings.value(SettingsKeys::WindowsLastPlotGeom, QRect()).toRect().isEmpty());
}

void TstMainWindow::dataLogButtonOpensOneLoggingWindow()
{
    auto window = makeWindow();
    CJob job("DME", "STATUS_B");
    QWidget *plot = window->openPlotWindow(job, Qt::WindowFlags());
    plot->show();
    auto *button = plot->findChild<QPushButton *>(QStringLiteral("btnDataLog"));
    // Clicked twice: the second click has to find the logging window already there. The action in
    // the Tools menu behaves differently and opens a new one each time, as
    // everyLoggingWindowHearsPlotStatus() uses.
    button->click();
    button->click();
    int loggers = 0;
    for (QMdiSubWindow *sub : window->getSubWindowList())
        loggers += qobject_cast<LoggingWindow *>(sub->widget()) ? 1 : 0;
    QCOMPARE(loggers, 1);
}

void TstMainWindow::multiplotButtonOpensLineStripAndUnified()
{
    auto window = makeWindow();
    CJob job("DME", "STATUS_MOTOR");
    QWidget *plot = window->openPlotWindow(job, Qt::WindowFlags());
    plot->show();
    plot->findChild<QPushButton *>(QStringLiteral("btnMultiCurve"))->click();
    // The newest child is last in the list, which keeps the order of creation; the line strip host
    // opened by the click is therefore found there.
    QMdiSubWindow *sub = window->getSubWindowList().constLast();
    auto *host = qobject_cast<MultiCurveDockHost *>(sub->widget());
    QVERIFY(host);
    QCOMPARE(sub->windowTitle(), QStringLiteral("LineStrip + Unified"));
    // 900 x 700 within what the area shows.
    QCOMPARE(sub->size(), QSize(900, 700).boundedTo(window->mdiArea()->viewport()->size()));
    QVERIFY(sub->isVisible());
    QCOMPARE(host->lineStripDock()->windowTitle(), QStringLiteral("LineStrip: STATUS_MOTOR"));
    QCOMPARE(host->unifiedDock()->windowTitle(), QStringLiteral("Unified: STATUS_MOTOR"));
    QCOMPARE(host->dockWidgetArea(host->lineStripDock()), Qt::TopDockWidgetArea);
    QCOMPARE(host->dockWidgetArea(host->unifiedDock()), Qt::BottomDockWidgetArea);
    // The job is passed from the plot window through the host to the unified plot, so both docks
    // and the plot name the same one.
    QCOMPARE(host->unifiedPlot()->job().getName(), QStringLiteral("STATUS_MOTOR"));
    // The 60/40 split and the plots on screen are checked on a display with OpenGL
    // (tst_multicurvedock_gl); this platform has none, so no events run here.
}

void TstMainWindow::jobBrowserIsFirstChildAndReportsEcu()
{
    auto window = makeWindow();
    const QList<QMdiSubWindow *> subs = window->getSubWindowList();
    QCOMPARE(subs.size(), 1);
    QCOMPARE(subs.first()->widget(), static_cast<QWidget *>(window->ecuJobListWindow()));
    QVERIFY(window->ecuJobListWindow()->isVisible());

    // Nothing is stored in a fresh settings file, so no ECU is selected until the test chooses
    // one.
    QCOMPARE(window->getSelectedEcu(), QString());
    auto *combo = window->ecuJobListWindow()->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    QVERIFY(combo);
    // The browser fills its list some time after it has been built. selectEcu() is called once
    // GS19 is among the entries, with up to 30 seconds allowed for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(combo->findData(QStringLiteral("GS19")) >= 0, 30000);
    window->ecuJobListWindow()->selectEcu(QStringLiteral("GS19"));
    QTRY_COMPARE(window->getSelectedEcu(), QStringLiteral("GS19"));
    // The field shows the start of "name — description", the name.
    QCOMPARE(combo->lineEdit()->cursorPosition(), 0);
    // The visible text starts with the name and may go on with a description. The plain name is
    // kept as the item's data, which is why tests look entries up with findData().
    QVERIFY(combo->currentText().startsWith(QLatin1String("GS19")));
}

void TstMainWindow::addSubWindowInCreationOrder()
{
    auto window = makeWindow();
    // Held in QPointers because the sub-windows take over the labels and delete them; the test can
    // still ask whether they exist.
    QPointer<QLabel> first = new QLabel(QStringLiteral("first"));
    QPointer<QLabel> second = new QLabel(QStringLiteral("second"));
    QMdiSubWindow *firstSub = window->addSubWindow(first);
    QMdiSubWindow *secondSub = window->addSubWindow(second);
    QCOMPARE(firstSub->widget(), first.data());
    firstSub->show();
    secondSub->show();
    // Activating the first child changes which one is on top. The list must not follow this, as
    // callers rely on last() being the newest child.
    window->mdiArea()->setActiveSubWindow(firstSub);

    const QList<QMdiSubWindow *> subs = window->getSubWindowList();
    QCOMPARE(subs.size(), 3);
    QCOMPARE(subs.at(1), firstSub);
    QCOMPARE(subs.at(2), secondSub);

    // A closed child goes with its widget.
    secondSub->close();
    QTRY_VERIFY(!second);
    QCOMPARE(window->getSubWindowList().size(), 2);

    window->ecuSelected(QStringLiteral("MSD80"));
    QCOMPARE(window->getSelectedEcu(), QStringLiteral("MSD80"));
}

void TstMainWindow::windowStateRoundTrip()
{
    // A size the screen holds: a larger one comes back fitted (restoredWindowFitsTheScreen).
    QSize kept;
    {
        auto window = makeWindow();
        auto *dock = new QDockWidget(QStringLiteral("probe"), window.get());
        // Qt stores the place of a dock under its object name, so the dock made for the second
        // window has to carry the same one.
        dock->setObjectName(QStringLiteral("probeDock"));
        window->addDockWidget(Qt::RightDockWidgetArea, dock);
        // At most 900 x 640, and 100 pixels less than the screen both ways, so that the fitting to
        // the screen does not interfere and the size can be compared exactly.
        kept = QSize(900, 640).boundedTo(
            window->screen()->availableGeometry().size() - QSize(100, 100));
        window->resize(kept);
        QVERIFY(window->close());
    }
    QVERIFY(setting("windows/geometry").toByteArray().size() > 0);
    QVERIFY(setting("windows/windowState").toByteArray().size() > 0);
    QVERIFY(setting("windows/MDIgeometry").toByteArray().size() > 0);

    // Built without makeWindow(), which would restore the layout before the dock exists; Qt cannot
    // place a dock it does not find by name.
    RunningWindow window(Simulation);
    auto *dock = new QDockWidget(QStringLiteral("probe"), window.get());
    dock->setObjectName(QStringLiteral("probeDock"));
    // Put on the left on purpose: ending up on the right shows that the stored state moved it.
    window->addDockWidget(Qt::LeftDockWidgetArea, dock);
    window->restoreWindowState();
    QCOMPARE(window->size(), kept);
    QCOMPARE(window->dockWidgetArea(dock), Qt::RightDockWidgetArea);
}

void TstMainWindow::unusableWindowStateLeavesConstructedLayout()
{
    // Bytes that Qt's restore functions do not recognise. They have to be refused as a whole,
    // leaving the window as the form built it.
    writeSetting("windows/geometry", QByteArray("not a geometry"));
    writeSetting("windows/windowState", QByteArray("not a state"));
    auto window = makeWindow();
    // The form's size, as far as the screen holds it with the window's frame.
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize screen = window->screen()->availableGeometry().size() - frame;
    // 1061 x 693 is the size from the form. On a smaller test screen the expectation shrinks to
    // what the screen holds once the frame has been taken off.
    QCOMPARE(window->size(), QSize(1061, 693).boundedTo(screen));
}

void TstMainWindow::fittedFrame_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");
    const QRect fullHd(0, 0, 1920, 1040); // 1080 less a task bar
    QTest::newRow("1,093 px tall on a 1,080 px screen")
        << QRect(0, 0, 1920, 1093) << fullHd << QRect(0, 0, 1920, 1040);
    QTest::newRow("fits: stays") << QRect(100, 100, 800, 600) << fullHd
                                 << QRect(100, 100, 800, 600);
    // The right edge would lie at 1500 + 800 = 2300, which is 380 beyond 1920, so x becomes 1500 -
    // 380 = 1120. The size stays, because the window fits.
    QTest::newRow("off the right: moved in")
        << QRect(1500, 100, 800, 600) << fullHd << QRect(1120, 100, 800, 600);
    QTest::newRow("title bar above the screen: moved down")
        << QRect(100, -50, 800, 600) << fullHd << QRect(100, 0, 800, 600);
    // Too large both ways, so the size is cut to that of the screen and the corner moves to its
    // origin; the result is the available area itself.
    QTest::newRow("larger every way") << QRect(-10, -10, 3000, 2000) << fullHd << fullHd;
    // The second screen starts at x = 1920. The height is cut from 1200 to 1050, which leaves 0 as
    // the one possible y, while x stays at 2000, since 2000 + 1000 is still left of 3840.
    QTest::newRow("on a second screen, too tall")
        << QRect(2000, 50, 1000, 1200) << QRect(1920, 0, 1920, 1050)
        << QRect(2000, 0, 1000, 1050);
}

void TstMainWindow::fittedFrame()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    // A static function over plain rectangles, so screens that the test machine does not have can
    // be tried as well.
    QCOMPARE(MainWindow::fittedFrame(frame, available), fitted);
}

// A geometry kept from a larger screen (or a window grown past this one) comes back within the
// screen, its status bar in sight.
void TstMainWindow::restoredWindowFitsTheScreen()
{
    QRect available;
    {
        auto window = makeWindow();
        available = window->screen()->availableGeometry();
        // 200 pixels wider than the screen and more than a twentieth taller, and moved off the
        // corner too, so both the size and the position have to be corrected on the way back.
        window->setGeometry(QRect(available.topLeft() + QPoint(40, 30),
            available.size() + QSize(200, 13 + available.height() / 20)));
        QVERIFY(window->close());
    }
    auto window = makeWindow();
    window->show();
    // The frame is compared and not the client area, so that the title bar and the borders count
    // as well. It may settle after show(), hence the polling; a timeout prints the numbers.
    QTRY_VERIFY2(available.contains(window->frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                       .arg(window->frameGeometry().x())
                       .arg(window->frameGeometry().y())
                       .arg(window->frameGeometry().width())
                       .arg(window->frameGeometry().height())
                       .arg(available.width())
                       .arg(available.height())));
    QStatusBar *status = window->statusBar();
    // Maps the status bar into the window's coordinates and asks for it to lie fully inside. A
    // window fitted from the outside could still push its lowest row out of sight.
    QVERIFY(window->rect().contains(QRect(status->mapTo(window.get(), QPoint()), status->size())));
}

void TstMainWindow::closeClosesChildrenButNotTheBrowser()
{
    // Covers what close() does while the window object lives on: the added child is deleted with
    // its frame, the job browser stays where it is and is not created anew.
    auto window = makeWindow();
    QPointer<QLabel> child = new QLabel(QStringLiteral("child"));
    window->addSubWindow(child)->show();
    QVERIFY(window->close());
    QTRY_VERIFY(!child);
    QCOMPARE(window->getSubWindowList().size(), 1);
    QVERIFY(window->getSubWindowList().first()->widget() == window->ecuJobListWindow());
}

// Children open at least at their forms' sizes, inside the visible area and cascaded, not on top
// of each other at their layouts' minimum.
void TstMainWindow::childrenOpenAtFormSizeCascaded()
{
    auto window = makeWindow();
    window->resize(1500, 1000);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The area gets its new size through the event loop. The visible rectangle below is taken
    // afterwards, as children are placed by the size the area has when they open.
    QTRY_VERIFY(window->mdiArea()->viewport()->width() > 1400);
    const QRect visible(QPoint(0, 0), window->mdiArea()->viewport()->size());
    QWidget *browser = window->ecuJobListWindow();
    QVERIFY2(browser->width() >= 510 && browser->height() >= 388,
        qPrintable(QStringLiteral("%1x%2").arg(browser->width()).arg(browser->height())));

    // Begins with the browser's corner, so the first window opened may not cover it either.
    QList<QPoint> corners{window->getSubWindowList().first()->pos()};
    for (const char *action :
        {"actionJob_Tool", "actionStats", "actionLogging", "actionCustom_expressions"}) {
        window->findChild<QAction *>(QLatin1String(action))->trigger();
        QMdiSubWindow *sub = window->getSubWindowList().last();
        QVERIFY2(visible.contains(sub->geometry()), action);
        // A child that leaves room for the next steps opens where no other one starts.
        const QSize room = visible.size() - sub->size();
        // 26 pixels is the cascade step the test reckons with. A child that leaves at least 4 * 26
        // = 104 pixels both ways has room for four steps, so it can be asked to start at a corner
        // of its own; for larger children this is not required.
        if (room.width() >= 4 * 26 && room.height() >= 4 * 26)
            QVERIFY2(!corners.contains(sub->pos()), action);
        corners << sub->pos();
        if (qstrcmp(action, "actionJob_Tool") == 0) {
            const QSize shown = sub->widget()->size();
            // The form's size, 526 x 507, is expected where the area has room for it. Otherwise
            // the area counts, less 20 and 40 pixels for the frame around the widget.
            QVERIFY2(shown.width() >= qMin(526, visible.width() - 20)
                    && shown.height() >= qMin(507, visible.height() - 40),
                qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
        }
    }
}

void TstMainWindow::lastSelectedEcuIsSelectedAgain()
{
    {
        auto window = makeWindow();
        auto *combo
            = window->ecuJobListWindow()->findChild<QComboBox *>(QStringLiteral("comboEcu"));
        QTRY_VERIFY_WITH_TIMEOUT(combo->findData(QStringLiteral("GS19")) >= 0, 30000);
        window->ecuJobListWindow()->selectEcu(QStringLiteral("GS19"));
        QTRY_COMPARE(window->getSelectedEcu(), QStringLiteral("GS19"));
        // The selection is written when the window closes, and the key is read back from the
        // settings file before the second start relies on it.
        QVERIFY(window->close());
    }
    QCOMPARE(setting("windows/lastEcu").toString(), QStringLiteral("GS19"));
    auto window = makeWindow();
    auto *combo = window->ecuJobListWindow()->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    // The stored ECU can be selected once the list has been filled, which happens after the start,
    // so the combo box is polled. The window hears of the selection after that.
    QTRY_COMPARE_WITH_TIMEOUT(combo->currentData().toString(), QStringLiteral("GS19"), 30000);
    QTRY_COMPARE(window->getSelectedEcu(), QStringLiteral("GS19"));
}

void TstMainWindow::actionStates()
{
    // One line for each action under test, with the state expected directly after the start. The
    // name is a C string, so it can serve as the failure message too.
    struct Row
    {
        const char *action;
        bool enabled;
        bool visible;
    };
    // A hidden action reads as disabled too: Qt keeps it from being triggered.
    const Row rows[] = {
        // Windows this build provides.
        {"actionDetect_ECU", true, true},
        {"actionCustom_jobs", true, true},
        {"actionCustom_expressions", true, true},
        {"actionStats", true, true},
        // Until its page ships (none beside this test) the web interface entry is disabled.
        {"actionJob_Control", false, true},
        {"actionPhones", true, true},
        {"actionPhone_Relay", true, true},
        {"actionLogging", true, true},
        {"actionDonate", true, true},
        {"actionJob_Tool", true, true},
        {"actionTranslations", true, true},
        {"actionMulti_plot_window", true, true},
        {"actionChart2D", true, true},
        {"actionMap3D", true, true},
        {"actionPLX_Config", true, true},
        {"actionInnovate_Config", true, true},
        // Hidden by the form.
        {"actionPause", false, false},
        {"actionStart", false, false},
        {"actionStart_EDIABAS", false, false},
        {"actionStop_EDIABAS", false, false},
        {"actionWeb_View", false, false},
        {"actionBar_Graph", false, false},
        {"actionDashboards", true, true},
        {"actionSerial_Port_2", true, true},
        {"actionOpen_CSV", true, true},
        {"actionJob_History", true, true},
        {"actionExternal_source", true, true},
        {"actionInnovate", true, true},
        {"actionScripts", true, true},
        {"actionAI_Chat", true, true},
    };
    auto window = makeWindow();
    // The comparisons are written inside QVERIFY2 so that a failure names the action; QCOMPARE
    // would show just two truth values.
    for (const Row &row : rows) {
        auto *found = window->findChild<QAction *>(QLatin1String(row.action));
        QVERIFY2(found, row.action);
        QVERIFY2(found->isEnabled() == row.enabled, row.action);
        QVERIFY2(found->isVisible() == row.visible, row.action);
    }
    // Once shown, the hidden runner entries work; "Start" stays disabled by the form.
    window->findChild<QAction *>(QStringLiteral("actionPause"))->setVisible(true);
    window->findChild<QAction *>(QStringLiteral("actionStart"))->setVisible(true);
    // The two runner entries differ once they are visible: "Pause" can be used, "Start" cannot.
    // Reading the state while they were hidden could not show this, because a hidden action counts
    // as disabled.
    QVERIFY(window->findChild<QAction *>(QStringLiteral("actionPause"))->isEnabled());
    QVERIFY(!window->findChild<QAction *>(QStringLiteral("actionStart"))->isEnabled());
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("actionMap3D"))->toolTip(),
        QStringLiteral("GPU-accelerated 3D surface map (pick X/Y/Z results)"));
    QCOMPARE(window->findChild<QAction *>(QStringLiteral("actionLogging"))->shortcut(),
        QKeySequence(QStringLiteral("F1")));
}

void TstMainWindow::scriptsOpensAConsoleEachTime()
{
    auto window = makeWindow();
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionScripts"));
    // Counted from the number of children at this point, so the test does not depend on which
    // windows the start opens.
    const int before = int(window->getSubWindowList().size());
    action->trigger();
    action->trigger();
    // Two triggers give two consoles, unlike the dashboards and the external source setup, which
    // are raised when they are open already.
    QCOMPARE(int(window->getSubWindowList().size()), before + 2);
    QMdiSubWindow *sub = window->getSubWindowList().last();
    QPointer<ScriptRunnerWindow> console = qobject_cast<ScriptRunnerWindow *>(sub->widget());
    QVERIFY(console);
    QCOMPARE(sub->windowTitle(), QStringLiteral("Scripting console"));
    QVERIFY(sub->isVisible());
    // Closing the child window ends the console and its script thread.
    sub->close();
    // The widget is deleted through the event loop after its frame has closed, so the pointer is
    // polled. The other console has to remain.
    QTRY_VERIFY(console.isNull());
    QCOMPARE(int(window->getSubWindowList().size()), before + 1);
}

void TstMainWindow::dashboardsOpenOnceAndComeBackAtStart()
{
    // Counts by the type of the widget inside each frame, so the other children do not matter.
    const auto dashboardsOf = [](const RunningWindow &window) {
        int n = 0;
        for (QMdiSubWindow *sub : window->getSubWindowList())
            n += qobject_cast<DashboardWindow *>(sub->widget()) ? 1 : 0;
        return n;
    };
    {
        auto window = makeWindow();
        QCOMPARE(dashboardsOf(window), 0);
        QAction *action = window->findChild<QAction *>(QStringLiteral("actionDashboards"));
        QVERIFY(action && action->isEnabled() && action->isVisible());
        // A second use raises the window already open.
        action->trigger();
        action->trigger();
        QCOMPARE(dashboardsOf(window), 1);
        // Open when the program closes: open again at the next start.
        window->close();
    }
    // Asked between the two sessions. The mark comes from closing the program with the dashboard
    // still open, and the next start acts on it.
    QVERIFY(DashboardWindow::wasOpenAtExit());
    auto next = makeWindow();
    QCOMPARE(dashboardsOf(next), 1);
    // Closed by the user: not opened at the next start.
    for (QMdiSubWindow *sub : next->getSubWindowList())
        if (qobject_cast<DashboardWindow *>(sub->widget()))
            sub->close();
    // Closing the sub-window by hand clears the mark at once, without waiting for the program to
    // end. This is how a dashboard the user closed is told from one that went with the window.
    QVERIFY(!DashboardWindow::wasOpenAtExit());
}

namespace {

// The probe closes as it goes out of scope, so the number is free for a server when the function
// returns. 0 means that no port could be had.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}

// The status of a ping to the MCP endpoint with this token.
int pingMcp(quint16 port, const QString &token)
{
    RawHttpClient client;
    // Three kinds of result: 0 when nobody accepts the connection, -1 when a connection stands but
    // no answer comes in time, and otherwise the HTTP status. Callers use 0 to check that the
    // server has stopped.
    if (!client.connectTo(QHostAddress(QHostAddress::LocalHost), port))
        return 0;
    client.send(RawHttpClient::post("/mcp", port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
        {"Authorization: Bearer " + token.toUtf8()}));
    return client.waitForResponses(1) ? client.takeResponse().status : -1;
}

} // namespace

void TstMainWindow::mcpServerFromSettingsAndTheServicesPage()
{
    MemorySecretStore::Installed store;
    // A free port is used so that another running copy of the program cannot answer the pings in
    // place of this one.
    const quint16 port = freePort();
    QVERIFY(port != 0);
    writeSetting("mcp/enabled", true);
    writeSetting("mcp/httpPort", port);
    // The settings file holds a token as an earlier version stored it. The start has to move it,
    // keep it working and remove it from the file, all of which is checked below.
    writeSetting("mcp/bearerToken", QStringLiteral("token-of-an-older-version"));
    LogCapture log(QStringLiteral("services"), log4cplus::DEBUG_LOG_LEVEL);
    auto window = makeWindow();
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    // The start and the address are on the log, never the token.
    QVERIFY(log.lines().contains(QStringLiteral("MCP server listening at ") + url));
    // Looks for the beginning of the token in the log lines captured so far, since a part of it
    // would be as telling as the whole.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("token-of")), qPrintable(line));
    QVERIFY(window->services().mcpServer() && window->services().mcpServer()->isRunning());
    // Started by the window, then serving from a thread of its own.
    QVERIFY(window->services().mcpServer()->thread() != QThread::currentThread());
    // The old token moved into the secret store and works; morva.ini no longer holds it.
    QVERIFY(!setting("mcp/bearerToken").isValid());
    QCOMPARE(store->secrets().value(McpAccess::tokenSecretName()),
        QStringLiteral("token-of-an-older-version"));
    // The pair matters: the moved token is accepted and another one is refused with 401, so the
    // server really compares and does not let each caller in.
    QCOMPARE(pingMcp(port, QStringLiteral("token-of-an-older-version")), 200);
    QCOMPARE(pingMcp(port, QStringLiteral("wrong")), 401);

    window->findChild<QAction *>(QStringLiteral("actionSerial_Port_2"))->trigger();
    QPointer<SettingsDialog> dialog = window->settingsDialog();
    QVERIFY(dialog);
    // Finds the label anew on each call and returns its present text, which lets it be used inside
    // the polling macros.
    auto label = [&dialog](const char *name) {
        return dialog->findChild<QLabel *>(QLatin1String(name))->text();
    };
    auto button = [&dialog](const char *name) {
        return dialog->findChild<QPushButton *>(QLatin1String(name));
    };
    QCOMPARE(label("mcpStatus"), QStringLiteral("● ") + url);
    QCOMPARE(button("mcpBtn")->text(), QStringLiteral("Stop"));

    // The server runs on its own thread: a stop and a start are carried out there, and the page
    // shows them once they are.
    button("mcpBtn")->click();
    QTRY_VERIFY(!window->services().mcpServer()->isRunning());
    QTRY_COMPARE(label("mcpStatus"), QStringLiteral("○ Stopped"));
    // The ping gives 0, so the port no longer accepts connections; the label and the running flag
    // alone could not show that.
    QCOMPARE(pingMcp(port, QStringLiteral("token-of-an-older-version")), 0);

    // Started again on the port of the page.
    const quint16 other = freePort();
    dialog->findChild<QLineEdit *>(QStringLiteral("mcpPortEdit"))->setText(QString::number(other));
    button("mcpBtn")->click();
    QTRY_VERIFY(window->services().mcpServer()->isRunning());
    QTRY_COMPARE(label("mcpStatus"), QStringLiteral("● http://127.0.0.1:%1/mcp").arg(other));
    QTRY_VERIFY(log.lines().contains(
        QStringLiteral("MCP server listening at http://127.0.0.1:%1/mcp").arg(other)));

    button("mcpCopyTokenBtn")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("token-of-an-older-version"));
    // Making a new token also puts it on the clipboard, and this is where the test gets it from,
    // as the page does not need to show it.
    button("mcpNewTokenBtn")->click();
    const QString renewed = QGuiApplication::clipboard()->text();
    QVERIFY(renewed.size() >= 40);
    QCOMPARE(store->secrets().value(McpAccess::tokenSecretName()), renewed);
    // The server was not restarted in between: the old token has to be refused and the new one
    // accepted by the instance that is already running.
    QCOMPARE(pingMcp(other, QStringLiteral("token-of-an-older-version")), 401);
    QCOMPARE(pingMcp(other, renewed), 200);
    // The token is in no log line and not in morva.ini.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(renewed), qPrintable(line));
    // Reads the raw bytes of the file rather than single keys, so the token would be found under
    // whatever key it was written.
    QFile ini(AppSettings::instance().path());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains(renewed.toUtf8()));
}

void TstMainWindow::mcpServerPortTakenAtStart()
{
    MemorySecretStore::Installed store;
    // Stays open until the end of the test, so the port is really taken while the server tries to
    // bind it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    writeSetting("mcp/enabled", true);
    writeSetting("mcp/httpPort", taken.serverPort());
    LogCapture log(QStringLiteral("services"), log4cplus::DEBUG_LOG_LEVEL);
    // Lets the two expected warnings pass and makes the test fail if one of them does not come.
    // They have to be announced before the window is built, because they are printed during the
    // start.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^\\[McpHttpTransport\\] TCP listen failed")));
    QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    auto window = makeWindow();
    QVERIFY(log.lines().contains(
        QStringLiteral("MCP server failed to start on 127.0.0.1:%1 (port in use?)")
            .arg(taken.serverPort())));
    // After a failed start there is no server object, so code that uses the service has to expect
    // a null pointer. The settings page shows this case as stopped.
    QVERIFY(!window->services().mcpServer());
    window->findChild<QAction *>(QStringLiteral("actionSerial_Port_2"))->trigger();
    QCOMPARE(window->settingsDialog()->findChild<QLabel *>(QStringLiteral("mcpStatus"))->text(),
        QStringLiteral("○ Stopped"));
}

void TstMainWindow::externalSourceSetupIsOneChildWindow()
{
    auto window = makeWindow();
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionExternal_source"));
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    const int before = int(window->getSubWindowList().size());
    action->trigger();
    QMdiSubWindow *sub = window->getSubWindowList().last();
    QPointer<ExtLoggerSetupWindow> setup = qobject_cast<ExtLoggerSetupWindow *>(sub->widget());
    QVERIFY(setup);
    QCOMPARE(sub->windowTitle(), QStringLiteral("External logger setup"));
    // The whole form shows: the buttons are not cut off by the frame.
    QVERIFY(sub->isVisible());
    // The form's Close button is found by its object name. Its rectangle is mapped into the
    // frame's coordinates and must lie inside, which it would not if the frame were opened too
    // small for the form.
    auto *close = setup->findChild<QPushButton *>(QStringLiteral("pushButton_3"));
    QVERIFY(sub->rect().contains(QRect(close->mapTo(sub, QPoint(0, 0)), close->size())));
    // A second trigger raises it instead of opening another.
    action->trigger();
    QCOMPARE(int(window->getSubWindowList().size()), before + 1);
    // Besides not opening a second window, the action has to make the existing one the active
    // child, so a window hidden behind others comes forward.
    QCOMPARE(window->mdiArea()->activeSubWindow(), sub);

    // Its Close button closes the child window, frame and all; the action opens a fresh one.
    close->click();
    // Deleted through the event loop after the click. The count is compared afterwards to show
    // that no empty frame is left behind, and the next trigger builds a new form.
    QTRY_VERIFY(setup.isNull());
    QCOMPARE(int(window->getSubWindowList().size()), before);
    action->trigger();
    QCOMPARE(int(window->getSubWindowList().size()), before + 1);
}

// "AI Chat" shows a busy placeholder at once and the chat panel in its place a moment later; each
// trigger opens a panel of its own.
void TstMainWindow::aiChatOpensFromTheMenu()
{
    // The chat looks for its keys in the secret store; the one installed here keeps the test off
    // the machine's own store.
    MemorySecretStore::Installed secrets;
    auto window = makeWindow();
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionAI_Chat"));
    const int before = int(window->getSubWindowList().size());
    action->trigger();
    QMdiSubWindow *loading = window->getSubWindowList().last();
    QCOMPARE(loading->windowTitle(), QStringLiteral("AI Chat"));
    // Watched through a QPointer, because its disappearance is the sign that the panel has taken
    // over.
    QPointer<QWidget> placeholder = loading->widget();
    auto *label = placeholder->findChild<QLabel *>();
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Loading AI Chat..."));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    auto *busy = placeholder->findChild<QProgressBar *>();
    QVERIFY(busy);
    // Equal minimum and maximum of 0 switch a QProgressBar to its busy display, which moves
    // without naming a percentage.
    QCOMPARE(busy->minimum(), 0);
    QCOMPARE(busy->maximum(), 0);
    QCOMPARE(placeholder->layout()->contentsMargins(), QMargins(20, 20, 20, 20));

    QTRY_VERIFY(placeholder.isNull());
    // Still one child more than before, so the panel replaced the placeholder and was not opened
    // next to it. The last child is fetched again, since the earlier pointer may belong to a frame
    // that has gone.
    QCOMPARE(int(window->getSubWindowList().size()), before + 1);
    QMdiSubWindow *sub = window->getSubWindowList().last();
    auto *panel = qobject_cast<AIChatPanel *>(sub->widget());
    QVERIFY(panel);
    QCOMPARE(sub->windowTitle(), QStringLiteral("AI Chat"));
    QTRY_COMPARE(panel->findChild<QComboBox *>(QStringLiteral("providerCombo"))->count(), 2);

    action->trigger();
    // The second trigger opens another panel. Panels are counted anywhere below the window, so a
    // placeholder still showing does not count as one.
    QTRY_COMPARE(int(window->findChildren<AIChatPanel *>().size()), 2);
    QPointer<AIChatPanel> closed = panel;
    sub->close();
    // Closing a frame deletes the panel in it and is not just a way of hiding it.
    QTRY_VERIFY(closed.isNull());
}

// The chat's welcome names the MCP server's address only while the server listens; otherwise it
// gives the tip, also when the settings switch the server on but it could not start.
void TstMainWindow::aiChatWelcomeNamesTheRunningMcpServer_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("off") << false << false;
    QTest::newRow("running") << true << false;
    QTest::newRow("on, but its port is taken") << true << true;
}

void TstMainWindow::aiChatWelcomeNamesTheRunningMcpServer()
{
    QFETCH(bool, enabled);
    QFETCH(bool, portTaken);
    MemorySecretStore::Installed store;
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // freePort() is called while the other socket still holds its own port, so the two numbers
    // differ. In the row with the taken port, the socket stays open until the test ends.
    const quint16 port = portTaken ? taken.serverPort() : freePort();
    if (!portTaken)
        taken.close();
    writeSetting("mcp/enabled", enabled);
    writeSetting("mcp/httpPort", port);
    // The warnings are announced for the row in which the start fails and for no other, because an
    // announced message that does not come fails the test.
    if (portTaken) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[McpHttpTransport\\] TCP listen failed")));
        QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
    }
    auto window = makeWindow();
    window->findChild<QAction *>(QStringLiteral("actionAI_Chat"))->trigger();
    AIChatPanel *panel = nullptr;
    // The panel appears some time after the trigger. The assignment inside the macro is repeated
    // on each poll until the search finds one, and leaves the pointer for the lines below.
    QTRY_VERIFY((panel = window->findChild<AIChatPanel *>()) != nullptr);
    const QString welcome
        = panel->findChild<QTextEdit *>(QStringLiteral("chatView"))->toPlainText();
    const QString address = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    // The address may be named in one of the three rows. In the other two the tip is expected, and
    // the address must not appear anywhere in the text, not even when the settings switch the
    // server on.
    if (enabled && !portTaken) {
        QVERIFY2(welcome.contains(QStringLiteral("MCP server is also available at ") + address),
            qPrintable(welcome));
    } else {
        QVERIFY2(welcome.contains(QStringLiteral("Tip: Morva 2.0 can also expose an MCP server")),
            qPrintable(welcome));
        QVERIFY2(!welcome.contains(address), qPrintable(welcome));
    }
}

void TstMainWindow::settingsDialogIsSingleAndFreshAfterApply()
{
    auto window = makeWindow();
    QAction *settings = window->findChild<QAction *>(QStringLiteral("actionSerial_Port_2"));
    const int before = window->getSubWindowList().size();
    settings->trigger();
    // A QPointer, because apply() deletes the dialog further down. The helper lambdas capture it
    // by reference and are used while it exists.
    QPointer<SettingsDialog> first = window->settingsDialog();
    QVERIFY(first);
    auto *sub = qobject_cast<QMdiSubWindow *>(first->parentWidget());
    QVERIFY(sub);
    QCOMPARE(window->getSubWindowList().size(), before + 1);
    QCOMPARE(window->getSubWindowList().last(), sub);
    QCOMPARE(sub->windowTitle(), QStringLiteral("Settings"));
    // A second "Settings..." raises the same dialog.
    settings->trigger();
    // The same object has to come back, not just another dialog of the same kind; what the user
    // has typed so far would be lost otherwise.
    QCOMPARE(window->settingsDialog(), first.data());
    QCOMPARE(window->getSubWindowList().size(), before + 1);

    // The services it was handed, and its requests carried out by the main window.
    auto label = [&first](const char *name) {
        return first->findChild<QLabel *>(QLatin1String(name))->text();
    };
    auto button = [&first](const char *name) {
        return first->findChild<QPushButton *>(QLatin1String(name));
    };
    // The page looks at its services once a second by itself (the first label shows it); later
    // labels are read as its next look would show them, not a second later.
    auto *page = first->findChild<ServiceSettingsPage *>();
    QVERIFY(page);
    // Calls the handler of the page's timer directly and then reads the label, which saves up to a
    // second per check. The runner label above it is polled without this call and so covers the
    // timer itself.
    auto polled = [&label, page](const char *name) {
        page->onPollTimer();
        return label(name);
    };
    QTRY_VERIFY2(label("runnerStatus").startsWith(QStringLiteral("● Running")),
        qPrintable(label("runnerStatus")));
    QVERIFY2(label("dbStatus").startsWith(QStringLiteral("● Running  queue: ")),
        qPrintable(label("dbStatus")));
    QCOMPARE(label("loggingStatus"), QStringLiteral("● Ready"));
    // The WebSocket server: its clients, and stop and start from its row.
    QTRY_COMPARE(polled("wsStatus"), QStringLiteral("● 0 clients"));
    {
        // The in-memory store and the token are needed for this client alone, so they live in a
        // block of their own and are taken back before the rest of the test goes on.
        MemorySecretStore::Installed store;
        WebSocketAccess::forgetKeptToken();
        auto forget = qScopeGuard([] { WebSocketAccess::forgetKeptToken(); });
        WsTestClient client;
        QVERIFY(client.open(WsTestClient::url(m_wsPort, WebSocketAccess::ensureToken())));
        QTRY_COMPARE(polled("wsStatus"), QStringLiteral("● 1 client"));
        // Stopping the server from the page closes its clients in the regular way, with code 1000.
        // The button then offers to start it again, which the next click does.
        button("wsBtn")->click();
        QVERIFY(client.waitClosed());
        QCOMPARE(client.closeCode(), 1000);
        QTRY_COMPARE(polled("wsStatus"), QStringLiteral("○ Stopped"));
        QCOMPARE(button("wsBtn")->text(), QStringLiteral("Start"));
        button("wsBtn")->click();
        QTRY_COMPARE(polled("wsStatus"), QStringLiteral("● 0 clients"));
        // The restarted server uses the configured port again and not a new one, so clients that
        // know the address can come back.
        QCOMPARE(window->services().webSocketServer()->serverPort(), m_wsPort);
    }
    button("runnerBtn")->click();
    QTRY_VERIFY(window->services().runner()->isPaused());
    QTRY_COMPARE(button("runnerBtn")->text(), QStringLiteral("Resume"));
    button("runnerBtn")->click();
    QTRY_VERIFY(!window->services().runner()->isPaused());
    // The button acts on the writer of the running session, stopping it and then starting it
    // again. The stored setting is a different matter and is changed by the check box below.
    button("dbBtn")->click();
    QTRY_VERIFY(window->services().databaseWorker()->isStopped());
    QTRY_COMPARE(polled("dbStatus"), QStringLiteral("○ Stopped"));
    button("dbBtn")->click();
    QTRY_VERIFY(!window->services().databaseWorker()->isStopped());

    // Apply closes the sub-window and deletes the dialog; the next one reads the settings anew.
    first->findChild<QCheckBox *>(QStringLiteral("dbCheck"))->setChecked(false);
    first->apply();
    QTRY_VERIFY(!first);
    QVERIFY(!window->settingsDialog());
    QCOMPARE(window->getSubWindowList().size(), before);
    QCOMPARE(setting("services/database/enabled").toBool(), false);
    // A new dialog has to be built now. Its box shows the stored value, which a dialog kept from
    // before or filled with defaults would not.
    settings->trigger();
    SettingsDialog *fresh = window->settingsDialog();
    QVERIFY(fresh);
    QVERIFY(!fresh->findChild<QCheckBox *>(QStringLiteral("dbCheck"))->isChecked());
    // The WebSocket server is part of this build: its box shows the stored setting (on by default).
    QVERIFY(fresh->findChild<QCheckBox *>(QStringLiteral("wsCheck"))->isChecked());
    // A fresh dialog has not probed the EDIABAS files yet: its menu fills when it first opens.
    QVERIFY(fresh->findChild<QToolButton *>(QStringLiteral("menuButton"))->menu()->isEmpty());
    QCOMPARE(window->getSubWindowList().size(), before + 1);
}

void TstMainWindow::menusInOrder()
{
    auto window = makeWindow();
    // Takes the titles from the menu bar's own actions, so the order compared is the one on
    // screen, left to right.
    QStringList titles;
    for (const QAction *action : window->menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles,
        (QStringList{QStringLiteral("&File"), QStringLiteral("Tools"),
            QStringLiteral("External Source"), QStringLiteral("Themes"), QStringLiteral("&Window"),
            QStringLiteral("About")}));
    QCOMPARE(menuTexts(menuNamed(*window, "menuFile")),
        (QStringList{"-", "Detect ECU", "-", "Pause", "Start", "-", "&Quit"}));
    // The fixed part of the menu ends with the separator; the numbered entries after it stand for
    // the children. At the start this is the job browser alone, under the title its frame has at
    // that moment.
    QCOMPARE(menuTexts(menuNamed(*window, "menuWindow")),
        (QStringList{"&Tile", "&Cascade", "-",
            "&1 " + window->getSubWindowList().constFirst()->windowTitle()}));
    // The complete list with its separators is compared, so an entry that is added, renamed or
    // moved has to be entered here as well. Hidden entries such as "Web View" are part of the
    // list, because a menu keeps them among its actions.
    QCOMPARE(menuTexts(menuNamed(*window, "menuTools")),
        (QStringList{"Data Logger", "Custom jobs", "Job History", "AI Chat", "Scripts",
            "Log Viewer", "Chart2D", "Multi plot window", "3D Surface", "Job Tool", "Web View",
            "Custom expressions", "Browser Pages", "Phones...", "Bar Graph", "Dashboards", "-",
            "Translations",
            "Stats", "-", "Settings...", "Phone Streaming Relay...", "Outside Actions..."}));
    QCOMPARE(menuTexts(menuNamed(*window, "menuBrowser_Pages")),
        (QStringList{
            "Web Interface for Morva", "Live Values (Web View)", "Bar Graph", "Bar Chart"}));
    QCOMPARE(menuTexts(menuNamed(*window, "menuExternal_Source")),
        (QStringList{"&External source", "PLX Config", "Innovate Config", "Innovate Simulator"}));
    QCOMPARE(menuTexts(menuNamed(*window, "menuAbout")), QStringList{"Info"});
}

void TstMainWindow::quitClosesTheWindow()
{
    auto window = makeWindow();
    QAction *quit = window->findChild<QAction *>(QStringLiteral("actionQuit"));
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // The action is connected straight to the closing of the window, so the window is hidden as
    // soon as trigger() returns.
    quit->trigger();
    QVERIFY(!window->isVisible());
}

// The Window menu lists the children in creation order, marks the active one, and its entry
// brings a child that was moved out of sight back into view and to the front.
void TstMainWindow::windowMenuBringsAChildBack()
{
    auto window = makeWindow();
    window->resize(1000, 700);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->on_actionStats_triggered();
    window->on_actionScripts_triggered();
    const QList<QMdiSubWindow *> subs = window->getSubWindowList();
    QCOMPARE(subs.size(), 3);
    QMdiSubWindow *stats = subs.at(1);
    // Far outside any area the window can show, as happens to a child when the main window has
    // become much smaller.
    stats->move(5000, 5000);
    QMenu *menu = menuNamed(*window, "menuWindow");
    // The entries for the children are brought up to date when the menu is about to show. Emitting
    // the signal by hand does this without opening a popup, which would wait for input.
    emit menu->aboutToShow();
    // Leaves out "&Tile", "&Cascade" and the separator. Entry 0 is then the browser, 1 the
    // statistics and 2 the scripting console.
    const QList<QAction *> entries = menu->actions().mid(3);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(1)->text(), "&2 " + stats->windowTitle());
    // The console was opened last and is the active child, so its entry carries the check mark.
    QVERIFY(entries.at(2)->isChecked());
    entries.at(1)->trigger();
    QCOMPARE(window->mdiArea()->activeSubWindow(), stats);
    // Some part of the child has to be visible again. How far it is moved in is left open.
    QVERIFY(window->mdiArea()->viewport()->rect().intersects(stats->geometry()));
}

void TstMainWindow::toolActionsOpenNewChildren_data()
{
    // The class is given by name and compared through the meta-object, so a row needs neither the
    // header nor a type of its own. A class inside a namespace is named with it, as in the first
    // row.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("title"); // empty: the widget's own
    QTest::newRow("stats") << "actionStats"
                           << "morva::StatsWindow"
                           << "Morva Stats";
    QTest::newRow("custom expressions") << "actionCustom_expressions"
                                        << "CustomExpressionsWindow" << QString();
    QTest::newRow("custom jobs") << "actionCustom_jobs"
                                 << "ManageCustomJobForm" << QString();
    QTest::newRow("detect ECU") << "actionDetect_ECU"
                                << "EcuDetectWindow" << QString();
    QTest::newRow("data logger") << "actionLogging"
                                 << "LoggingWindow"
                                 << "Logging";
    QTest::newRow("job tool") << "actionJob_Tool"
                              << "JobTool" << QString();
    QTest::newRow("translations") << "actionTranslations"
                                  << "TranslationManagerWindow" << QString();
    QTest::newRow("multi plot") << "actionMulti_plot_window"
                                << "MultiCurvePlotWindow" << QString();
    QTest::newRow("2D chart") << "actionChart2D"
                              << "Basic2DChart"
                              << "2D Chart";
    QTest::newRow("PLX config") << "actionPLX_Config"
                                << "PLXConfigForm"
                                << "PLX Config";
    QTest::newRow("Innovate config") << "actionInnovate_Config"
                                     << "InnovateConfigForm"
                                     << "Innovate Config";
    QTest::newRow("Innovate tester") << "actionInnovate"
                                     << "InnovateTesterWindow"
                                     << "Innovate tester";
}

void TstMainWindow::toolActionsOpenNewChildren()
{
    QFETCH(QString, action);
    QFETCH(QString, className);
    QFETCH(QString, title);
    auto window = makeWindow();
    auto *trigger = window->findChild<QAction *>(action);
    QVERIFY(trigger);
    trigger->trigger();
    // Triggered a second time to show that these tools may be open more than once. Together with
    // the job browser this makes three children.
    trigger->trigger();

    const QList<QMdiSubWindow *> subs = window->getSubWindowList();
    QCOMPARE(subs.size(), 3);
    for (QMdiSubWindow *sub : subs.mid(1)) {
        QCOMPARE(QString::fromLatin1(sub->widget()->metaObject()->className()), className);
        QVERIFY(sub->isVisible());
        if (!title.isEmpty())
            QCOMPARE(sub->windowTitle(), title);
    }
    // The two children must not share one widget, which equal class names alone would not rule
    // out.
    QVERIFY(subs.at(1)->widget() != subs.at(2)->widget());

    QPointer<QWidget> child = subs.at(1)->widget();
    subs.at(1)->close();
    // Closing one of them has to free the tool itself and not merely hide its frame.
    QTRY_VERIFY(!child);
}

void TstMainWindow::barGraphAndGaugeGridOpenInSubWindows()
{
    auto window = makeWindow();
    auto *barGraph = window->findChild<QAction *>(QStringLiteral("actionBar_Graph"));
    // A hidden action cannot be triggered, so the entry is shown before it is used.
    barGraph->setVisible(true); // the form hides the entry; once shown it works
    QVERIFY(barGraph->isEnabled());
    barGraph->trigger();
    QList<QMdiSubWindow *> subs = window->getSubWindowList();
    // The GPU bar graph, and beside it the launcher of the browser bar-graph pages.
    QCOMPARE(subs.size(), 3);
    // 900 x 700 within what the area shows.
    const QSize shown = window->mdiArea()->viewport()->size();
    QCOMPARE(subs.at(1)->size(), QSize(900, 700).boundedTo(shown));
    QCOMPARE(subs.at(2)->size(), QSize(900, 700).boundedTo(shown));
    // The bar graph's window container; on a display without OpenGL (offscreen), the place that
    // says so instead, which holds the container unshown.
    QWidget *place = subs.at(1)->widget();
    // The offscreen platform has no OpenGL, so both outcomes are possible depending on where the
    // test runs. Each has its own expectation about what stands in the frame.
    if (GpuWindowFrame::openGlAvailable()) {
        QCOMPARE(QString::fromLatin1(place->metaObject()->className()),
            QStringLiteral("QWindowContainer"));
    } else {
        QCOMPARE(place->objectName(), QStringLiteral("noOpenGl"));
        const auto *said = place->findChild<QLabel *>(QStringLiteral("noOpenGlLabel"));
        QVERIFY(said && said->text().startsWith(QLatin1String("The bar graph cannot be drawn")));
        // The notice and the container for the bar graph's window, and nothing else. The container
        // is kept although it is not shown.
        QCOMPARE(place->findChildren<QWidget *>().size(), 2);
    }
    QCOMPARE(QString::fromLatin1(subs.at(2)->widget()->metaObject()->className()),
        QStringLiteral("BarGraphWindow"));
    // The container holds the bar graph's window.
    int barGraphs = 0;
    // The bar graph is a QWindow and not a widget, so it does not appear in a search for child
    // widgets; the application's list of windows is searched instead.
    for (QWindow *w : QGuiApplication::allWindows())
        barGraphs += qobject_cast<NanoBarGraphWindow *>(w) ? 1 : 0;
    QCOMPARE(barGraphs, 1);

    QWidget *grid = window->openGaugeGrid();
    subs = window->getSubWindowList();
    QCOMPARE(subs.size(), 4);
    QVERIFY(qobject_cast<QNanoGaugeGrid *>(grid));
    QCOMPARE(subs.at(3)->widget(), grid);
    // 60 percent of the main window each way, limited to the visible area. A window of 1061 x 693,
    // for example, would give 636 x 415.
    QCOMPARE(subs.at(3)->size(),
        QSize(int(window->width() * 0.6), int(window->height() * 0.6)).boundedTo(shown));
    QVERIFY(subs.at(3)->isVisible());
}

// In a main window that shows less than the windows' sizes, every window the Tools menu and a
// plot window open lies inside the area: none starts beyond its edges.
void TstMainWindow::windowsOpenInsideASmallArea()
{
    auto window = makeWindow();
    window->resize(1000, 640);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Waits for the layout to follow the resize. Below 600 pixels the area is certainly lower than
    // the 700 that the plot windows ask for, so they have to be fitted.
    QTRY_VERIFY(window->mdiArea()->viewport()->height() < 600);
    const QRect visible(QPoint(0, 0), window->mdiArea()->viewport()->size());
    // Returns nothing when the child lies inside the area, and otherwise its title, place and
    // size. The result serves as the condition and as the failure message.
    const auto inside = [&visible](QMdiSubWindow *sub) {
        return visible.contains(sub->geometry()) ? QString()
                                                 : QStringLiteral("%1 at %2,%3 %4x%5")
                                                       .arg(sub->windowTitle())
                                                       .arg(sub->x())
                                                       .arg(sub->y())
                                                       .arg(sub->width())
                                                       .arg(sub->height());
    };
    window->findChild<QAction *>(QStringLiteral("actionJob_History"))->trigger();
    QMdiSubWindow *history = window->getSubWindowList().last();
    QVERIFY2(inside(history).isEmpty(), qPrintable(inside(history)));
    // The history opens big enough to show its cards whole, where the area has the room.
    QVERIFY(history->widget()->width()
        >= qMin(JobHistoryWindow::PreferredSize.width(), visible.width() - 20));
    // As with the width above, the preferred size counts where there is room, and otherwise the
    // area less an allowance for the frame.
    QVERIFY(history->widget()->height()
        >= qMin(JobHistoryWindow::PreferredSize.height(), visible.height() - 40));

    window->openGaugeGrid();
    QMdiSubWindow *gauges = window->getSubWindowList().last();
    QVERIFY2(inside(gauges).isEmpty(), qPrintable(inside(gauges)));
    CJob job("DME", "STATUS_MOTOR");
    // Called directly and not through a plot window's button, since the placing of the new child
    // is what matters here.
    window->createMultiCurveDockWindow(job);
    QMdiSubWindow *strips = window->getSubWindowList().last();
    QCOMPARE(strips->windowTitle(), QStringLiteral("LineStrip + Unified"));
    QVERIFY2(inside(strips).isEmpty(), qPrintable(inside(strips)));
}

// The Log Viewer asks for a log where the data logger writes them.
void TstMainWindow::logViewerStartsInTheLogsFolder()
{
    // The folder name contains a space, so a path that was split or escaped on the way to the
    // dialog would not match.
    const QString logs = m_folder->filePath(QStringLiteral("my logs"));
    QVERIFY(QDir().mkpath(logs));
    writeSetting("logging/logfilepath", logs);
    auto window = makeWindow();
    QString started;
    // The trigger below blocks in the file dialog's own event loop. A timer of 0 ms set beforehand
    // fires inside that loop, when the dialog is already the active modal widget.
    QTimer::singleShot(0, window.get(), [&started] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // With another kind of dialog, or none, nothing is recorded, and the comparison after the
        // trigger fails.
        if (!dialog)
            return;
        started = dialog->directory().absolutePath();
        dialog->reject();
    });
    window->findChild<QAction *>(QStringLiteral("actionOpen_CSV"))->trigger();
    QCOMPARE(started, QDir(logs).absolutePath());
    // The rejected dialog must not leave a viewer window behind; the browser is still the single
    // child.
    QCOMPARE(window->getSubWindowList().size(), 1);
}

void TstMainWindow::detectedEcuIsSelectedInBrowser()
{
    auto window = makeWindow();
    auto *combo = window->ecuJobListWindow()->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    // The ECU has to be in the browser's list before it can be selected, so the test waits for the
    // list to be filled.
    QTRY_VERIFY_WITH_TIMEOUT(combo->findData(QStringLiteral("D50M57A0")) >= 0, 30000);
    window->findChild<QAction *>(QStringLiteral("actionDetect_ECU"))->trigger();
    auto *detect = qobject_cast<EcuDetectWindow *>(window->getSubWindowList().last()->widget());
    QVERIFY(detect);
    // Emits the signal that a finished detection would send. No ECU is asked, and what is tested
    // is the connection from the detection window to the browser.
    emit detect->ecuDetected(QStringLiteral("D50M57A0"));
    // The combo box follows directly within the emit, so no waiting is needed. The main window
    // hears of the change through the browser and may take a turn of the event loop longer.
    QCOMPARE(combo->currentData().toString(), QStringLiteral("D50M57A0"));
    QTRY_COMPARE(window->getSelectedEcu(), QStringLiteral("D50M57A0"));
}

void TstMainWindow::everyLoggingWindowHearsPlotStatus()
{
    auto window = makeWindow();
    QAction *logging = window->findChild<QAction *>(QStringLiteral("actionLogging"));
    logging->trigger();
    logging->trigger();
    // Gathers the logging windows by type. Both were opened from the menu, where each trigger
    // gives a new one.
    QList<LoggingWindow *> windows;
    for (QMdiSubWindow *sub : window->getSubWindowList()) {
        if (auto *w = qobject_cast<LoggingWindow *>(sub->widget()))
            windows << w;
    }
    QCOMPARE(windows.size(), 2);
    // Each is connected to the window's relay exactly once.
    for (LoggingWindow *w : windows) {
        QVERIFY(QObject::disconnect(window.get(), &MainWindow::plotWidgetStatusChanged, w,
            &LoggingWindow::plotWidgetStatusChanged));
        QVERIFY(!QObject::disconnect(window.get(), &MainWindow::plotWidgetStatusChanged, w,
            &LoggingWindow::plotWidgetStatusChanged));
    }
}

void TstMainWindow::aboutDialogsAreModeless()
{
    auto window = makeWindow();
    QAction *info = window->findChild<QAction *>(QStringLiteral("actionDonate"));
    info->trigger();
    info->trigger();
    const QList<AboutDialog *> dialogs = window->findChildren<AboutDialog *>();
    // Both dialogs exist side by side, which shows that the first trigger did not block and that
    // the second did not reuse the open one.
    QCOMPARE(dialogs.size(), 2);
    for (AboutDialog *dialog : dialogs) {
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->parentWidget(), window.get());
    }
    QVERIFY(!QApplication::activeModalWidget());
    QPointer<AboutDialog> first = dialogs.first();
    first->close();
    // Carries out pending deletions now. The dialog is expected to survive this, so closing it
    // hides it and its memory goes with the main window that is its parent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first);
    QVERIFY(!first->isVisible());
}

void TstMainWindow::themesEntryRunsThemeDialog()
{
    auto window = makeWindow();
    QAction *entry = menuNamed(*window, "menuThemes_2")->actions().value(0);
    QVERIFY(entry->isEnabled());
    QString seen;
    // Armed before the entry is used, because the theme dialog runs modally and trigger() returns
    // after it has been closed. The dialog is rejected, so no theme is applied.
    onNextModal([&seen](QWidget *modal) {
        seen = QString::fromLatin1(modal->metaObject()->className());
        qobject_cast<QDialog *>(modal)->reject();
    });
    entry->trigger();
    QCOMPARE(seen, QStringLiteral("ThemeSelectionDialog"));
}

void TstMainWindow::fontDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("applied") << true;
    QTest::newRow("cancelled") << false;
}

void TstMainWindow::fontDialog()
{
    QFETCH(bool, accept);
    // Takes a family that is really installed, so the test does not depend on a particular font.
    // The name is read back from the application later, in case Qt resolves it to another one.
    const QString family = QFontDatabase::families().value(0);
    QVERIFY(!family.isEmpty());
    writeSetting("ui/fontFamily", family);
    writeSetting("ui/fontSize", 13);
    // The dialog changes the font and the palette of the whole application. Both are kept here and
    // put back at the end of the accepted row.
    const QFont fontBefore = QApplication::font();
    const QPalette paletteBefore = QApplication::palette();
    qApp->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    auto window = makeWindow();
    // The reaction is armed before showFontDialog(), which blocks until the dialog has been
    // closed. Accepting without touching a control applies the stored family and size.
    onNextModal([accept](QWidget *modal) {
        auto *dialog = qobject_cast<FontSelectionDialog *>(modal);
        QVERIFY(dialog);
        accept ? dialog->accept() : dialog->reject();
    });
    window->showFontDialog();

    // After cancelling, the style sheet and the font have to be those from before the dialog, even
    // if it showed a preview in the meantime.
    if (!accept) {
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: red; }"));
        QCOMPARE(QApplication::font(), fontBefore);
        return;
    }
    QCOMPARE(setting("ui/fontSize").toInt(), 13);
    QCOMPARE(QApplication::font().pointSize(), 13);
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#252526")));
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text),
        QColor(QStringLiteral("#6A6A6A")));
    // The general font rule stands at the front of the sheet, so that more specific rules after
    // it, such as the one for headings checked below, can override it.
    QVERIFY2(qApp->styleSheet().startsWith(
                 QStringLiteral("QWidget { font-family: \"%1\"; font-size: 13pt; }")
                     .arg(QApplication::font().family())),
        qPrintable(qApp->styleSheet().left(120)));
    QVERIFY(qApp->styleSheet().contains(QLatin1String("QLabel[heading=\"true\"]")));
    QApplication::setFont(fontBefore);
    QApplication::setPalette(paletteBefore);
}

void TstMainWindow::themesMenuListsStyleSheets_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("no folder") << QStringList() << QStringList();
    // Covers two rules at once. The file without the .qss ending is left out, and "Bright" stands
    // between "alpha" and "dark"; a comparison by character code would put the capital letter
    // first.
    QTest::newRow("sorted ignoring case") << QStringList{"dark.qss", "Bright.qss", "alpha.qss",
        "notes.txt"} << QStringList{"alpha", "Bright", "dark"};
    QTest::newRow("no style sheets") << QStringList{"readme.txt"} << QStringList();
}

void TstMainWindow::themesMenuListsStyleSheets()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, entries);
    for (const QString &file : files)
        QVERIFY(m_folder->write(QStringLiteral("themes/") + file, "QWidget {}"));
    auto window = makeWindow();
    // The two fixed entries are there in each row. With no style sheets the separator ends the
    // menu, and the entry for the theme dialog stays usable.
    QCOMPARE(
        menuTexts(menuNamed(*window, "menuThemes_2")), QStringList({"Themes...", "-"}) + entries);
    QVERIFY(menuNamed(*window, "menuThemes_2")->actions().value(0)->isEnabled());
}

void TstMainWindow::themeEntryAppliesStyleSheet()
{
    // The comment in the sheet holds a character that takes two bytes in UTF-8. Reading the file
    // in another encoding would change it and break the comparison below.
    const QByteArray sheet = "QLabel { color: #ff0000; } /* \xc3\xa4 */";
    QVERIFY(m_folder->write(QStringLiteral("themes/dark.qss"), sheet));
    QVERIFY(m_folder->write(QStringLiteral("themes/gone.qss"), "QLabel { color: #00ff00; }"));
    auto window = makeWindow();
    const QList<QAction *> entries = menuNamed(*window, "menuThemes_2")->actions();
    // Places 0 and 1 belong to "Themes..." and the separator, so the sorted files begin at 2, with
    // dark ahead of gone.
    QAction *dark = entries.value(2);
    QAction *gone = entries.value(3);
    QCOMPARE(dark->text(), QStringLiteral("dark"));
    dark->trigger();
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet));
    // Removed after the menu has been built, so the entry still exists while its file does not.
    // Using it has to leave the sheet applied before in force, not clear it.
    QFile::remove(m_folder->filePath(QStringLiteral("themes/gone.qss")));
    gone->trigger();
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet));
    // A style sheet chosen here lasts for this session; no colour theme is stored for the next
    // start.
    QVERIFY(!AppSettings::instance().contains(SettingsKeys::UiColorTheme));
}

void TstMainWindow::mdiBackground_data()
{
    QTest::addColumn<bool>("fromTheme");
    QTest::addColumn<bool>("haveTheme");
    QTest::addColumn<QString>("crust");
    QTest::addColumn<QString>("mantle");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("setting off") << false << true << "#111111"
                                 << ""
                                 << ""
                                 << ""
                                 << "#000000";
    QTest::newRow("no active theme") << true << false << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "#000000";
    // With both colours present the crust wins; the next row shows that the mantle is taken when
    // there is no crust. The base colour comes last and is darkened first.
    QTest::newRow("crust") << true << true << "#111111"
                           << "#222222"
                           << "#333333"
                           << "#eeeeee"
                           << "#111111";
    QTest::newRow("mantle") << true << true << ""
                            << "#222222"
                            << "#333333"
                            << "#eeeeee"
                            << "#222222";
    // The dark base is made darker by 140 percent: 0x64 is 100, and 100 / 1.4 gives about 71 for
    // each channel.
    QTest::newRow("dark base") << true << true << ""
                               << ""
                               << "#646464"
                               << "#eeeeee" << QColor(QStringLiteral("#646464")).darker(140).name();
    // A light base is darkened less, by 115 percent: 0xe6 is 230, and 230 / 1.15 gives 200. The
    // expectations are computed with QColor itself, so they share its rounding.
    QTest::newRow("light base") << true << true << ""
                                << ""
                                << "#e6e6e6"
                                << "#101010"
                                << QColor(QStringLiteral("#e6e6e6")).darker(115).name();
    QTest::newRow("theme without colours") << true << true << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "#000000";
}

void TstMainWindow::mdiBackground()
{
    QFETCH(bool, fromTheme);
    QFETCH(bool, haveTheme);
    QFETCH(QString, crust);
    QFETCH(QString, mantle);
    QFETCH(QString, base);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    writeSetting("ui/mdiAreaThemeBg", fromTheme);
    // The active theme is passed as a dynamic property of the application, where the window looks
    // for it when the background is applied. It has to be set before makeWindow().
    if (haveTheme) {
        qt_themes::Theme theme;
        theme.crust = QColor(crust);
        theme.mantle = QColor(mantle);
        theme.base = QColor(base);
        theme.text = QColor(text);
        qApp->setProperty("theme", QVariant::fromValue(theme));
    } else {
        // An invalid QVariant removes a dynamic property, so the row really runs without a theme.
        // The same is done at the end, to leave none for later tests.
        qApp->setProperty("theme", QVariant());
    }
    auto window = makeWindow();
    QCOMPARE(window->mdiArea()->background().color().name(), expected);
    QCOMPARE(window->mdiArea()->background().style(), Qt::SolidPattern);
    qApp->setProperty("theme", QVariant());
}

void TstMainWindow::tuneDockSplitters()
{
    QWidget host;
    host.resize(400, 500);
    auto *vertical = new QSplitter(Qt::Vertical, &host);
    vertical->addWidget(new QLabel(QStringLiteral("top")));
    vertical->addWidget(new QLabel(QStringLiteral("bottom")));
    // Both properties are set to the opposite of what tuneDockSplitters() is expected to leave, so
    // the checks cannot pass by way of Qt's defaults.
    vertical->setChildrenCollapsible(true);
    vertical->setOpaqueResize(false);
    vertical->setGeometry(0, 0, 400, 500);
    auto *horizontal = new QSplitter(Qt::Horizontal, &host);
    horizontal->addWidget(new QLabel(QStringLiteral("left")));
    horizontal->addWidget(new QLabel(QStringLiteral("right")));
    horizontal->setGeometry(0, 0, 400, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Taken after the window has been laid out, as the sizes are not final before that.
    const QList<int> horizontalBefore = horizontal->sizes();

    MainWindow::tuneDockSplitters(&host);
    QVERIFY(vertical->opaqueResize());
    QVERIFY(!vertical->childrenCollapsible());
    QVERIFY(!horizontal->childrenCollapsible());
    const QList<int> sizes = vertical->sizes();
    QCOMPARE(sizes.size(), 2);
    // 60 % and 40 % of the height, less what the handle takes from both.
    QVERIFY2(qAbs(sizes[0] * 4 - sizes[1] * 6) <= 20,
        qPrintable(QStringLiteral("%1/%2").arg(sizes[0]).arg(sizes[1])));
    // The horizontal splitter is made non-collapsible as well, but its division stays as the
    // layout made it; the 60/40 split is meant for the vertical one.
    QCOMPARE(horizontal->sizes(), horizontalBefore);
    // A null host has to be accepted and ignored. Reaching the end of the test is the check.
    MainWindow::tuneDockSplitters(nullptr);
}

// A maximised child keeps filling the area while the main window is resized.
void TstMainWindow::maximisedChildFollowsTheArea()
{
    // The area is used alone, without a main window, as the behaviour belongs to MdiArea itself.
    MdiArea area;
    area.resize(400, 300);
    QMdiSubWindow *sub = area.addSubWindow(new QLabel(QStringLiteral("child")));
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    sub->showMaximized();
    QTRY_COMPARE(sub->size(), area.viewport()->size());
    // Grows the area first and then shrinks it, since a child that merely keeps its old size would
    // go unnoticed in one direction. The comparison is polled because the child may follow through
    // the event loop.
    for (const QSize size : {QSize(700, 500), QSize(500, 350)}) {
        area.resize(size);
        QTRY_COMPARE(sub->size(), area.viewport()->size());
    }
}

void TstMainWindow::mdiAreaLogo_data()
{
    QTest::addColumn<QStringList>("files");
    // The different heights reveal which of the two files was loaded, as both images are 40 pixels
    // wide.
    QTest::addColumn<int>("logoHeight"); // 0: no logo; the test's jpg is 10 high, its png 20
    QTest::newRow("none") << QStringList() << 0;
    QTest::newRow("png") << QStringList{"logo.png"} << 20;
    QTest::newRow("jpg before png") << QStringList{"logo.jpg", "logo.png"} << 10;
    QTest::newRow("unreadable jpg falls back to png")
        << QStringList{"broken:logo.jpg", "logo.png"} << 20;
}

void TstMainWindow::mdiAreaLogo()
{
    QFETCH(QStringList, files);
    QFETCH(int, logoHeight);
    const int logoWidth = logoHeight == 0 ? 0 : 40;
    for (const QString &file : files) {
        // The prefix marks a file that is to exist without being an image. Its seven characters
        // are cut off to get the real name, and loading has to move on to the next candidate.
        if (file.startsWith(QLatin1String("broken:"))) {
            QVERIFY(m_folder->write(file.mid(7), "not an image"));
            continue;
        }
        QImage image(40, file.endsWith(QLatin1String(".jpg")) ? 10 : 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(m_folder->filePath(file)));
    }
    MdiArea area;
    QCOMPARE(area.logo().width(), logoWidth);
    if (logoWidth == 0) {
        // Without a logo the background keeps a plain brush and has no texture. resizeDone() is
        // called below in this state to show that it copes with having nothing to scale.
        QCOMPARE(area.background().style(), QBrush(Qt::gray).style()); // QMdiArea's own
        area.resize(300, 200);
        area.show();
        // What the settle timer runs once resizing has settled: still no texture.
        area.resizeDone();
        QVERIFY(area.background().texture().isNull());
        return;
    }
    QCOMPARE(area.logo().height(), logoHeight);
    // Before any resizing the texture has the logo's own width of 40; it is scaled when the size
    // has settled.
    QCOMPARE(area.background().texture().width(), logoWidth);
    area.resize(400, 300);
    area.show();
    // Once resizing has settled the logo is scaled to the area's width, keeping its aspect.
    QTRY_COMPARE(area.background().texture().width(), area.width());
    // At a width of 400, the png gives 20 * 400 / 40 = 200 and the jpg 10 * 400 / 40 = 100.
    QCOMPARE(area.background().texture().height(), logoHeight * area.width() / logoWidth);
}

void TstMainWindow::jobControlPage_data()
{
    QTest::addColumn<QStringList>("present"); // relative to the folder; app/ and work/ below it
    QTest::addColumn<QString>("expected");
    // Rows with two files fix the order of the search: the page beside the executable comes before
    // that of the working folder, and there the source tree comes before the plain www folder. The
    // rows with one file add the places tried when the others have none.
    QTest::newRow("beside the executable") << QStringList{"app/www/jobcontrol.html",
        "work/www/jobcontrol.html"} << "app/www/jobcontrol.html";
    QTest::newRow("source tree under the working folder")
        << QStringList{"work/src/www/jobcontrol.html", "work/www/jobcontrol.html"}
        << "work/src/www/jobcontrol.html";
    QTest::newRow("working folder only")
        << QStringList{"work/www/jobcontrol.html"} << "work/www/jobcontrol.html";
    QTest::newRow("above the executable")
        << QStringList{"www/jobcontrol.html"} << "www/jobcontrol.html";
    QTest::newRow("nowhere") << QStringList() << QString();
}

void TstMainWindow::jobControlPage()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    // Both folders are made in each row, even where they stay empty, so the search starts from
    // folders that exist.
    QDir(m_folder->path()).mkpath(QStringLiteral("app"));
    QDir(m_folder->path()).mkpath(QStringLiteral("work"));
    for (const QString &file : present)
        QVERIFY(m_folder->write(file, "<html/>"));
    const QString found = MainWindow::findJobControlPage(
        m_folder->filePath(QStringLiteral("app")), m_folder->filePath(QStringLiteral("work")));
    // The result is an absolute path, which a browser needs whatever the working folder is. When
    // the page is nowhere, an empty string is returned.
    QCOMPARE(found,
        expected.isEmpty() ? QString()
                           : QFileInfo(m_folder->filePath(expected)).absoluteFilePath());
}

void TstMainWindow::obdIniPortValue_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("written");
    // Serial ports are written to obd.ini as "Com" followed by the number, whatever the case of
    // the input. A device path is passed through unchanged, because file names on such systems
    // depend on case.
    QTest::newRow("upper") << "COM7"
                           << "Com7";
    QTest::newRow("lower") << "com3"
                           << "Com3";
    QTest::newRow("mixed") << "cOm12"
                           << "Com12";
    QTest::newRow("device path") << "/dev/ttyUSB0"
                                 << "/dev/ttyUSB0";
}

void TstMainWindow::obdIniPortValue()
{
    QFETCH(QString, port);
    QFETCH(QString, written);
    QCOMPARE(AppServices::obdIniPortValue(port), written);
}

namespace {

// Starts the copy of the program in install offscreen from workDir, with devLogging raised to
// DEBUG and the crash folder inside the test's folder.
void startProgram(QProcess &process, const QDir &install, const QString &workDir,
    const QString &devLogging, const QStringList &arguments)
{
    // Starts from the environment of the test and overrides single variables, so library paths and
    // the like still reach the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MORVA_DEV_LOGGING"), devLogging);
    // The three XDG folders are placed inside the installation copy, which keeps the started
    // program away from the user's own data and settings.
    env.insert(QStringLiteral("XDG_DATA_HOME"), install.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), install.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), install.filePath(QStringLiteral("state")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    // Portable: its files beside it, where the test reads its log.
    morvatest::startEndingWithTest(process, install.filePath(QStringLiteral("morva")),
        QStringList{QStringLiteral("--portable")} + arguments);
}

QString programLog(const QDir &install)
{
    // A log that cannot be opened yields an empty string. The callers poll this function from the
    // moment the program is started, before the file needs to exist.
    QFile file(install.filePath(QStringLiteral("morva.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The built program from a private copy of the install folder: start-up builds the services, then
// the main window over them, and runs the loop. Nothing asks it to quit, so it is stopped.
void TstMainWindow::programComesUpWithItsWindow()
{
    QDir install(m_folder->path());
    // The folders have to exist before the files are copied, since QFile::copy() does not create
    // them.
    QVERIFY(install.mkpath(QStringLiteral("ediabaslib")));
    QVERIFY(install.mkpath(QStringLiteral("work")));
    QVERIFY(QFile::copy(
        morvatest::binDir() + QStringLiteral("/morva"), install.filePath(QStringLiteral("morva"))));
    QVERIFY(QFile::copy(morvatest::binDir() + QStringLiteral("/ediabaslib/libapi64.so"),
        install.filePath(QStringLiteral("ediabaslib/libapi64.so"))));
    QProcess morva;
    startProgram(morva, install, install.filePath(QStringLiteral("work")), QStringLiteral("main"),
        {QStringLiteral("simulation")});
    QVERIFY(morva.waitForStarted());
    // Reads the whole log again on each call, so it can be polled while the program is still
    // writing.
    const auto log = [&install]() { return programLog(install); };
    // Waits for the message that the runner has left its pause. It comes after the start of the
    // services and shows that the event loop is running, as the report arrives through it.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("onRunnerStatusChanged:2")), 30000);
    const QString text = log();
    // The services are built before the window over them.
    QVERIFY(text.indexOf(QStringLiteral("initDatabaseWorker: done")) >= 0);
    // Compares positions in one snapshot of the log, taken after the wait. A missing line gives -1
    // and fails the check as well, since the first position was shown to be 0 or more.
    QVERIFY(text.indexOf(QStringLiteral("initMainUI: done"))
        > text.indexOf(QStringLiteral("initDatabaseWorker: done")));
    QVERIFY2(!text.contains(QStringLiteral("WARN  main:")), morvatest::logLines(text).constData());
    // The program has to be still running at this point; a crash after the last message would
    // otherwise go unnoticed.
    QCOMPARE(morva.state(), QProcess::Running);
    // Killed and not closed, so no orderly shutdown is expected from it. The wait afterwards lets
    // the process end before its folder is removed.
    morva.kill();
    morva.waitForFinished(morvatest::waitBound(10000));
}

// A copy of the build tree (the program, its EDIABAS stand-in with its configuration, the sample
// ECU set and its job lists) started from an empty working folder elsewhere: the job browser lists
// every sample ECU, and the ECU folder resolves without a warning.
void TstMainWindow::freshBuildListsSampleEcusFromAnyFolder()
{
    QDir install(m_folder->filePath(QStringLiteral("build")));
    // Makes the build folder itself, into which the parts are copied. The folder for the start is
    // a different one and stays empty, so nothing can be found there by accident.
    QVERIFY(install.mkpath(QStringLiteral(".")));
    for (const QString &part : {QStringLiteral("morva"), QStringLiteral("ediabaslib"),
             QStringLiteral("ecu"), QStringLiteral("jobs")})
        QVERIFY2(m_folder->copyFromBin(part, QStringLiteral("build")), qPrintable(part));
    const QString elsewhere = m_folder->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // The expected number is taken from the copied list and not written down here, so the test
    // keeps working when sample ECUs are added. MSD80 is asked for by name, to rule out an empty
    // or foreign list.
    const QStringList expected
        = QString::fromUtf8(m_folder->read(QStringLiteral("build/jobs/eculist.txt")))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(expected.contains(QStringLiteral("MSD80")));

    // Its WebSocket server on a port the system picks free: another copy of the program on this
    // machine may hold the default ones.
    QSettings(install.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("services/websocket/port"), 0);
    QProcess morva;
    startProgram(morva, install, elsewhere, QStringLiteral("ecujoblist"), QStringList());
    QVERIFY(morva.waitForStarted());
    const auto log = [&install]() { return programLog(install); };
    // The awaited line names the number of ECUs and the file they came from. The path has to be
    // the one beside the program, which shows that the working folder was not used.
    const QString listed
        = QStringLiteral("%1 ECUs listed from %2")
              .arg(expected.size())
              .arg(QDir::toNativeSeparators(install.filePath(QStringLiteral("jobs/eculist.txt"))));
    QTRY_VERIFY2_WITH_TIMEOUT(
        log().contains(listed), morvatest::logLines(log()).constData(), 30000);
    // The standard error output is read after the process has ended, so that it is complete when
    // it is searched for complaints.
    morva.kill();
    morva.waitForFinished(morvatest::waitBound(10000));
    const QString errors = QString::fromLocal8Bit(morva.readAllStandardError());
    QVERIFY2(!errors.contains(QStringLiteral("could not be resolved")), qPrintable(errors));
    // The form's slot table connects without a complaint about handlers that have no action.
    QVERIFY2(!errors.contains(QStringLiteral("No matching signal")), qPrintable(errors));
    // The browser's message for an empty list must not appear at any time, not even before the
    // list was filled.
    QVERIFY(!log().contains(QStringLiteral("no ECU listed")));
}

void TstMainWindow::sampleEcusAnswer_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("result");
    // The job tool's default, then the ECUs the simulation mode's tables name.
    QTest::newRow("MSV70 SPEICHER_LESEN") << "MSV70"
                                          << "SPEICHER_LESEN"
                                          << "LAR;0x000000;254"
                                          << "DATEN";
    QTest::newRow("MSV70 STATUS_LMM") << "MSV70"
                                      << "STATUS_LMM"
                                      << ""
                                      << "STAT_LMM_WERT";
    QTest::newRow("D73N57C0") << "D73N57C0"
                              << "STATUS_LADELUFTTEMPERATUR"
                              << ""
                              << "STAT_LADELUFTTEMPERATUR_WERT";
    QTest::newRow("BMS43DS0") << "BMS43DS0"
                              << "STATUS_MESSWERTE"
                              << ""
                              << "STAT_VALUE1_19_WERT";
    QTest::newRow("BMS46DS0") << "BMS46DS0"
                              << "STATUS_MESSWERTE"
                              << ""
                              << "STAT_VALUE2_9_WERT";
    QTest::newRow("BMS46DS1") << "BMS46DS1"
                              << "STATUS_SINUS"
                              << ""
                              << "STAT_SIN0_WERT";
}

// The sample ECUs that the defaults name answer through the EDIABAS stand-in.
void TstMainWindow::sampleEcusAnswer()
{
    QFETCH(QString, ecu);
    QFETCH(QString, job);
    QFETCH(QString, argument);
    QFETCH(QString, result);
    // Taken before the window and the job, so the first execution is seen. The guard returns the
    // cursor to the ring, as these rows would otherwise leave one behind each time.
    JobResultRing::Cursor *cursor = JobResultRing::instance().subscribe();
    const auto retire = qScopeGuard([cursor] { JobResultRing::instance().retire(cursor); });
    // Without the simulation argument the runner goes through the EDIABAS interface, so the sample
    // .prg files themselves are put to the test.
    auto window = makeWindow({QStringLiteral("morva")});
    CJob queued(ecu.toStdString(), job.toStdString());
    queued.argument = argument.toStdString();
    QVERIFY(JobQueue::instance()->addJob(queued));
    JobPtr finished;
    int status = -1;
    quint64 skipped = 0;
    // The macro evaluates its condition more than once; keep the first job read.
    QTRY_VERIFY_WITH_TIMEOUT(
        !finished.isNull() || JobResultRing::instance().read(cursor, finished, status, skipped),
        30000);
    // The status is checked before the results, since a failed job has an error text that explains
    // more than a missing name would.
    QVERIFY2(status == 0, qPrintable(QString::fromStdString(finished->errorText)));
    QStringList names;
    // Collects the names of the results so that a failure can list what the job did return.
    for (const CJobResult &r : finished->results)
        names << QString::fromStdString(r.name);
    QVERIFY2(names.contains(result), qPrintable(names.join(QLatin1Char(','))));
}

// Creates a QApplication, which the widgets need, in contrast to the variants of this macro
// without a user interface.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
