/*
 * Forms the main window around one MDI area: menu actions create tool windows, addSubWindow()
 * gives them a frame and a size, and the services object supplies the runner, the servers and the
 * database worker they need. Plot windows reach the loggers through a status signal that the main
 * window passes on. Slots named after an action and its signal are connected by name in setupUi(),
 * so renaming one cuts its menu entry off. Closing stores the geometry, the last plot window and
 * the selected ECU, which restoreWindowState() and the next start read back.
 */
#include "shell/ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "shell/appservices.h"

#include "shell/ui/aboutdialog.h"
#include "ai/ui/aichatpanel.h"
#include "core/appsettings.h"
#include "shell/ui/appstartup.h"
#include "execution/crunner.h"
#include "execution/ui/customexpressionswindow.h"
#include "shell/ui/settingsdialog.h"
#include "execution/ui/ecudetectwindow.h"
#include "gpu/dashboard/ui/dashboardwindow.h"
#include "gpu/ui/bargraphwindow.h"
#include "gpu/ui/webviewwindow.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "shell/ui/fontselectiondialog.h"
#include "catalog/ui/jobargumentdialog.h"
#include "catalog/ui/jobtool.h"
#include "logging/loggingsettings.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/loggingwindow.h"
#include "catalog/ui/managecustomjobform.h"
#include "shell/ui/mdiarea.h"
#include "shell/ui/multicurvedockhost.h"
#include "shell/ui/servicespagelink.h"
#include "shell/ui/browserpagesmenu.h"
#include "shell/ui/windowmenu.h"
#include "logging/ui/sessionsyncstatuslabel.h"
#include "mqtt/ui/mqttstatuslabel.h"
#include "core/folderfiles.h"
#include "gpu/ui/gpuwindowframe.h"
#include "core/morvalog.h"
#include "gpu/ui/gpuwindowframe.h"
#include "core/pauseclock.h"
#include "gpu/ui/map3dwindow.h"
#include "plots/ui/basic2dchart.h"
#include "execution/qrunnerthread.h"
#include "scripting/ui/outsideactionswindow.h"
#include "scripting/ui/scriptrunnerwindow.h"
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
#include "remote/mcpserver.h"
#include "remote/relaysettings.h"
#include "remote/ui/phonediscoverydialog.h"
#include "remote/ui/relaysettingsdialog.h"
#include "remote/ui/streamingdialog.h"
#include "remote/websocketserver.h"
#include "remote/wwwpagelauncher.h"
#include "catalog/ui/translationmanagerwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Queued signals and settings variants carry the colour theme before any window exists.
const int ThemeMetaTypeId = qRegisterMetaType<qt_themes::Theme>("qt_themes::Theme");

const char *const MainLog = "main";

// How long a status-bar note stays.
constexpr int StatusMessageMs = 8000;
// The pause around starting and stopping EDIABAS by hand.
constexpr int EdiabasCommandPauseMs = 500;

// Gives lines such as "initMainUI: start"; a start without its "done" shows the construction step
// that did not finish.
void logStep(const char *step, const char *phase)
{
    MLOG_DEBUG(MainLog, QStringLiteral("%1: %2").arg(QLatin1String(step), QLatin1String(phase)));
}

} // namespace

// Shows the window as its last step, so creating the object is enough to bring it up. The services
// are used throughout the window's life and must outlive it.
MainWindow::MainWindow(AppServices &services, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_services(services)
{
    Q_UNUSED(ThemeMetaTypeId)
    // The program's keys work while a text field (the job browser's ECU field at start) has the focus.
    TextFieldShortcuts::install();
    // The form comes first: the next step works on the actions and menus that setupUi() creates.
    initBasicSetup();
    initMainUI();
    connect(&m_services, &AppServices::webSocketServerEnding, this,
        &MainWindow::releaseWebSocketServer);
    // The settings page may be open while the MCP server changes, and is then given the current
    // one; with no page open there is nothing to update.
    connect(&m_services, &AppServices::mcpServerChanged, this, [this] {
        if (m_settingsDialog)
            m_settingsDialog->setMcpServer(m_services.mcpServer());
    });
    // The platform appends the display name to every top-level title, so the window's own title
    // leaves it out: the bar reads "Morva 2.0", and "Logging — Morva 2.0" with a maximised child,
    // never the name twice.
    setWindowTitle(windowTitleFor(m_services.isSimulation()));
    if (m_services.isSimulation())
        showSimulationIndicator();
    show();
}

MainWindow::~MainWindow()
{
    // The child windows go with the window, before the services they use are shut down.
    releaseWebSocketServer();
    // Frees only the structure of pointers. The widgets it points to are children of the window
    // and go afterwards, in the base class destructor.
    delete ui;
    ui = nullptr;
}

// ---- construction steps ---------------------------------------------------------------------

void MainWindow::initBasicSetup()
{
    logStep("initBasicSetup", "start");
    ui->setupUi(this);
    logStep("initBasicSetup", "done");
}

// The order counts: the MDI area has to exist before the job browser is added to it and before the
// window menu is built on it.
void MainWindow::initMainUI()
{
    logStep("initMainUI", "start");
    buildThemesMenu();
    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    // The launcher is fetched when a page is opened, not here, so one set later through
    // setBrowserLauncher() is used as well.
    auto *pages = new BrowserPagesMenu(
        ui->actionJob_Control,
        [this](const QString &path) { return pageLauncher()->openPage(path); }, statusBar(), this);
    // In the job control entry's place, which moves into it.
    ui->menuTools->insertMenu(ui->actionJob_Control, pages);
    // Removed only after the insertion, because the action marks the place; with it already gone
    // the submenu would land at the end of the menu.
    ui->menuTools->removeAction(ui->actionJob_Control);

    m_mdiArea = new MdiArea(this);
    setCentralWidget(m_mdiArea);

    // The browser reports the selected ECU through ecuSelected() itself.
    m_ecuJobListWindow = new EcuJobListWindow(this, this);
    addSubWindow(m_ecuJobListWindow);
    auto *windows = new WindowMenu(m_mdiArea, this);
    menuBar()->insertMenu(ui->menuAbout->menuAction(), windows);
    // What MCP clients, the AI chat and phones did, for the user to see and export.
    QAction *outsideActions = ui->menuTools->addAction(tr("Outside Actions..."));
    connect(outsideActions, &QAction::triggered, this,
        [this] { addSubWindow(new OutsideActionsWindow)->show(); });
    statusBar()->addPermanentWidget(new MqttStatusLabel(m_services.mqttService(), this));
    // The sync service may be absent; the status bar then has no sync label.
    if (ServerSync *sync = m_services.serverSync())
        statusBar()->addPermanentWidget(new SessionSyncStatusLabel(sync, this));
    logStep("initMainUI", "done");
}

// Each style sheet entry carries the bare file name as its text, and onThemeSelected() turns that
// text back into a path. Changing or translating the text would break the lookup. The folder is
// read once here, so the menu does not follow later changes in it.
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
    QStringList files = FolderFiles::regularNames(themesDir, {QStringLiteral("*.qss")}, "themes");
    files.sort(Qt::CaseInsensitive);
    // Cuts the four characters of the extension: "Dark.qss" becomes "Dark".
    for (QString &file : files)
        file.chop(4);
    return files;
}

// The token reaches the clipboard in either case. A filled error only selects the other message,
// which tells the user that the token was not stored.
void MainWindow::copyMcpToken()
{
    QString error;
    QGuiApplication::clipboard()->setText(m_services.mcpToken(&error));
    statusBar()->showMessage(error.isEmpty()
            ? tr("MCP token copied to the clipboard.")
            : tr("MCP token copied; the secret store could not keep it: %1").arg(error),
        StatusMessageMs);
}

// Works like copyMcpToken() but asks the services for a new token first, so clients set up with
// the earlier one have to be given this one.
void MainWindow::renewMcpToken()
{
    QString error;
    QGuiApplication::clipboard()->setText(m_services.renewMcpToken(&error));
    statusBar()->showMessage(error.isEmpty()
            ? tr("New MCP token copied to the clipboard; clients need it from now on.")
            : tr("New MCP token copied; the secret store could not keep it (it holds until Morva "
                 "closes): %1")
                  .arg(error),
        StatusMessageMs);
}

QString MainWindow::windowTitleFor(bool simulation)
{
    return simulation ? tr("Simulation") : QString();
}

void MainWindow::showSimulationIndicator()
{
    auto *label = new QLabel(tr("SIMULATION"), this);
    label->setObjectName(QStringLiteral("lblSimulation"));
    label->setToolTip(tr("Started with the argument \"simulation\": every job gets invented "
                         "results; no ECU is asked."));
    label->setStyleSheet(QStringLiteral(
        "QLabel { color: #1E1E1E; background: #E0A85F; font-weight: bold; padding: 1px 8px; }"));
    // A permanent widget sits at the right of the status bar and is not covered by the temporary
    // messages shown there.
    statusBar()->addPermanentWidget(label);
}

// ---- shutdown steps ---------------------------------------------------------------------------

void MainWindow::releaseWebSocketServer()
{
    // Runs when the services announce the server's end and again from the destructor, so it has to
    // cope with having nothing left to release.
    if (m_settingsDialog)
        m_settingsDialog->setWebSocketServer(nullptr);
    // The phones window and the streaming dialogs ask the server; they go first, or let it go.
    delete m_phonesWindow;
    // A streaming dialog goes with its plot window, so an entry may already be null here; those
    // are skipped.
    for (const QPointer<StreamingDialog> &dialog : std::as_const(m_streamingDialogs)) {
        if (dialog)
            dialog->setWebSocketServer(nullptr);
    }
    m_streamingDialogs.clear();
}

// Each plot window writes the same settings keys, so with plots A and B opened in that order B's
// values remain. With no plot window open nothing is written and the values of an earlier session
// stay.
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
        // Only logs the first curve's result of each plot; a plot without curves is passed over
        // and nothing is stored here.
        for (PlotWidgetContainer *container : plot->plotWidgets()) {
            if (const CustomQwtCurve *curve = container->plotWidget()->curveAt(0)) {
                MLOG_DEBUG(MainLog,
                    QStringLiteral("job:'%1',result:'%2'")
                        .arg(QString::fromStdString(job.jobName),
                            QString::fromStdString(curve->resultPair().resultName)));
            }
        }
    }
}

// ---- window state ---------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Everything is stored before the child windows are closed: storeLastPlotWindow() looks
    // through the open ones and would find none afterwards.
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::WindowsGeometry, saveGeometry());
    // The number is the version of the saved layout. restoreWindowState() has to pass the same
    // one, or restoreState() refuses the data and leaves the layout as it is.
    settings.setValue(SettingsKeys::WindowsWindowState, saveState(2));
    settings.setValue(SettingsKeys::WindowsMdiGeometry, m_mdiArea->saveGeometry());
    storeLastPlotWindow();
    // The ECU last selected in the job browser is selected again at the next start.
    if (!m_selectedEcu.isEmpty())
        settings.setValue(SettingsKeys::WindowsLastEcu, m_selectedEcu);
    m_mdiArea->closeAllSubWindows();
    // Accepted whatever the children answered, so a child that ignores its close does not keep the
    // main window open.
    event->accept();
}

void MainWindow::restoreWindowState()
{
    // Geometry first, then the docks and toolbars, then the fit to the screen, which has to judge
    // the final size.
    const AppSettings &settings = AppSettings::instance();
    restoreGeometry(settings.get(SettingsKeys::WindowsGeometry));
    restoreState(settings.get(SettingsKeys::WindowsWindowState), 2);
    // Within the screen, with the docks' layout settled first (it may grow the window): a window
    // taller than its screen hides its status bar.
    if (layout())
        layout()->activate();
    fitToScreen();
    // The last plot window is read back but deliberately not reopened.
    m_lastPlot.ecu = settings.get(SettingsKeys::WindowsLastPlotEcu);
    m_lastPlot.jobName = settings.get(SettingsKeys::WindowsLastPlotJob);
    m_lastPlot.geometry = settings.get(SettingsKeys::WindowsLastPlotGeom);
    m_lastPlot.job = settings.get(SettingsKeys::WindowsLastJob);
    // Takes the same way as the menu entry, so an already open dashboard is activated and not
    // doubled.
    if (DashboardWindow::wasOpenAtExit())
        on_actionDashboards_triggered();
}

// Cuts the size down first and moves second, so the moves always find room. Example: a 2000 x 800
// frame at (1500, -30) on a 1920 x 1040 screen at (0, 0) becomes 1920 wide, its right edge moves
// to 1919, which puts the left edge at 0, and its top moves down to 0. The result is 1920 x 800 at
// (0, 0).
QRect MainWindow::fittedFrame(const QRect &frame, const QRect &available)
{
    // Without a usable screen area there is nothing to fit to, and the frame is returned
    // unchanged.
    if (available.isEmpty())
        return frame;
    QRect fitted(frame.topLeft(),
        QSize(qMin(frame.width(), available.width()), qMin(frame.height(), available.height())));
    // QRect's right edge is left + width - 1, so both sides of the comparison name the last pixel
    // inside.
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}

void MainWindow::fitToScreen()
{
    // In these states the window system sets the size, and a new geometry would disturb it.
    if (isMaximized() || isFullScreen() || isMinimized())
        return;
    const QRect frame = frameGeometry();
    const QRect inside = geometry();
    // Null when the frame's centre lies on no screen, for instance after a monitor was unplugged;
    // the window's own screen is used then.
    QScreen *screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QRect fitted = fittedFrame(frame, screen->availableGeometry());
    if (fitted == frame)
        return;
    // The frame's borders and title bar stay as they are around the window's own area.
    const QMargins borders(inside.left() - frame.left(), inside.top() - frame.top(),
        frame.right() - inside.right(), frame.bottom() - inside.bottom());
    // setGeometry() takes the area without the frame, so the borders come off the fitted frame.
    // With borders of 8 left, right and below and 31 above, a fitted frame of 1920 x 1040 leaves
    // 1904 x 1001 for the window's own area.
    const QRect wanted = fitted.marginsRemoved(borders);
    MLOG_INFO(MainLog,
        QStringLiteral("window restored at %1x%2 beyond the screen's %3x%4: fitted")
            .arg(frame.width())
            .arg(frame.height())
            .arg(screen->availableGeometry().width())
            .arg(screen->availableGeometry().height()));
    setGeometry(wanted);
}

// ---- services for other windows -------------------------------------------------------------

void MainWindow::ecuSelected(const QString &ecu)
{
    // Kept for getSelectedEcu() and for closeEvent(), which stores it for the next start.
    m_selectedEcu = ecu;
}

QString MainWindow::getSelectedEcu() const
{
    return m_selectedEcu;
}

// The frame made by the area becomes the widget's parent, replacing any parent given at
// construction, and is deleted when closed, taking the widget along. A caller that keeps a pointer
// to either has to allow for that.
QMdiSubWindow *MainWindow::addSubWindow(QWidget *widget)
{
    // The form's own size (its set-up resized it) or, without one, what its layout asks for; left
    // to the area, a child would open at its layout's minimum and cut its form off.
    const QSize formSize
        = widget->testAttribute(Qt::WA_Resized) ? widget->size() : widget->sizeHint();
    // The wanted size is read before this call, because the area may lay the widget out anew as
    // soon as it has a frame.
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(widget);
    MdiArea::placeSubWindow(m_mdiArea, sub, formSize);
    return sub;
}

QWidget *MainWindow::openPlotWindow(CJob &job, Qt::WindowFlags flags)
{
    return createPlotWindow(job, flags);
}

// Creates a plot window, connects it and returns the widget inside, not its frame. The job status
// it reports goes to onPlotWidgetStatusChanged() and from there to the loggers.
PlotWindow *MainWindow::createPlotWindow(CJob &job, Qt::WindowFlags flags)
{
    // Held until the return, so only one plot window is built at a time. It does not open the
    // method to other threads: widgets may be created on the GUI thread only.
    QMutexLocker locker(&m_plotMutex);
    MLOG_DEBUG(MainLog,
        QStringLiteral("> createPlotWindow,'%1'").arg(QString::fromStdString(job.jobName)));
    auto *plot = new PlotWindow(job, this);
    MLOG_DEBUG(MainLog, " new");
    plot->setMainStyleSheet(styleSheet());
    MLOG_DEBUG(MainLog, " setMainWnd");
    // The services are in place before the window joins the area and can receive its first events.
    plot->setServices(this);
    MLOG_DEBUG(MainLog, " addSubWindow");
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(plot, flags);
    MdiArea::placeSubWindow(m_mdiArea, sub, QSize(800, 400));
    MLOG_DEBUG(MainLog, " connect joblistener");
    connect(
        plot, &PlotWindow::plotWidgetStatusChanged, this, &MainWindow::onPlotWidgetStatusChanged);
    // The plot window's own frame goes with it (a double click closes only the window inside);
    // closing whichever sub-window happens to be active could close another window.
    QPointer<QMdiSubWindow> frame(sub);
    // The close is queued because the plot is still handling its own close event when it emits
    // this. If the frame is deleted before the call comes up, Qt drops the call.
    connect(plot, &PlotWindow::closed, this, [frame](QCloseEvent *) {
        if (frame)
            QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
    });
    MLOG_DEBUG(MainLog, "< createPlotWindow");
    return plot;
}

void MainWindow::tuneDockSplitters(QWidget *host)
{
    MultiCurveDockHost::tuneDockSplitters(host);
}

bool MainWindow::canCreateMultiCurveDockWindow() const
{
    return true;
}

void MainWindow::createMultiCurveDockWindow(CJob &job)
{
    openMultiCurveDockWindow(m_mdiArea, job);
}

// Takes the area as an argument and touches no other window state. The host has no parent until
// the area frames it.
QMdiSubWindow *MainWindow::openMultiCurveDockWindow(QMdiArea *area, const CJob &job)
{
    auto *host = new MultiCurveDockHost(
        job, MultiCurveDockHost::exportBaseName(job, QDateTime::currentDateTime()));
    QMdiSubWindow *sub = area->addSubWindow(host);
    sub->setWindowTitle(QStringLiteral("LineStrip + Unified"));
    // 900 x 700 where the area has the room; never beyond what it shows.
    MdiArea::fitSubWindow(area, sub, QSize(900, 700));
    sub->show();
    // The docks have their heights once the sub-window is laid out; a window closed before then
    // takes the timer with it.
    QTimer::singleShot(100, host, [host]() { MultiCurveDockHost::tuneDockSplitters(host); });
    return sub;
}

bool MainWindow::canOpenGaugeGrid() const
{
    return true;
}

// Uses the oldest open logger, or opens one when there is none. The menu slot returns nothing, so
// the new window is found by a second search; either way the logger ends up with its active-jobs
// preset selected.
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

// False until a relay is configured; openStreamingSetup() shows the dialog for that.
bool MainWindow::canCreateStreamingDialog() const
{
    return RelaySettings::isConfigured();
}

// Returns while the dialog is still open, as open() does not wait. The dialog deletes itself on
// closing, so the returned pointer is good only until then. Without a parent the main window takes
// that place.
QDialog *MainWindow::openStreamingSetup(QWidget *parent)
{
    auto *dialog = new RelaySettingsDialog(parent ? parent : this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

PhoneStreamSink *MainWindow::createStreamingDialog(QWidget *parent)
{
    // A window of its own with the plot window as parent: it goes with the plot window.
    auto *dialog = new StreamingDialog(parent);
    dialog->setWebSocketServer(m_services.webSocketServer());
    // Listed so that releaseWebSocketServer() can take the server away from the dialog before the
    // server ends.
    m_streamingDialogs.append(dialog);
    return dialog;
}

// The opener is not owned and has to live as long as it is set; null goes back to the system
// browser. The cached launcher is dropped so the next pageLauncher() call builds one on the new
// opener. Pointers returned by earlier calls are invalid from here on, so set it before opening
// windows that are given one.
void MainWindow::setBrowserLauncher(platform::BrowserLauncher *opener)
{
    m_browserOpener = opener;
    m_pageLauncher.reset();
}

// Built on first use and then shared by all callers, who do not own it.
platform::BrowserLauncher *MainWindow::pageLauncher() const
{
    if (!m_pageLauncher) {
        platform::BrowserLauncher &opener
            = m_browserOpener ? *m_browserOpener : platform::SystemBrowserLauncher::instance();
        // The port the server listens on (the next one after a fallback), else the configured one.
        m_pageLauncher = std::make_unique<WwwPageLauncher>(
            opener, [this] { return m_services.webSocketPort(); });
    }
    return m_pageLauncher.get();
}

// Waits until the dialog is closed and returns its text whichever way that happened; the dialog's
// result code is not consulted.
QString MainWindow::editJobArgument(QWidget *parent, const QString &argument)
{
    JobArgumentDialog dialog(parent, argument);
    dialog.exec();
    return dialog.getArgument();
}

// Creation order is part of the contract: storeLastPlotWindow() relies on the newest window coming
// last and openDataLogger() on the oldest coming first.
QList<QMdiSubWindow *> MainWindow::getSubWindowList() const
{
    return m_mdiArea->subWindowList(QMdiArea::CreationOrder);
}

GlobalJobReceiver *MainWindow::getGlobalJobReceiver() const
{
    return m_services.globalJobReceiver();
}

void MainWindow::applyMdiAreaThemeBg()
{
    setMdiAreaBackground(AppSettings::instance().get(SettingsKeys::UiMdiAreaThemeBg));
}

// The theme's colour is used only when asked for and valid; in every other case the area turns
// black.
void MainWindow::setMdiAreaBackground(bool fromTheme)
{
    const QColor theme
        = fromTheme ? qt_themes::mdiBackground(qt_themes::loadTheme(QString())) : QColor();
    // A style sheet on the area could override the brush, so it is cleared first.
    m_mdiArea->setStyleSheet(QString());
    m_mdiArea->setBackground(QBrush(theme.isValid() ? theme : QColor(Qt::black)));
}

// Makes every sub-window frame take up the current style again after the application's style sheet
// has changed; the frames' contents are not touched here.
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

// ---- runner ---------------------------------------------------------------------------------

void MainWindow::onPlotWidgetStatusChanged(int dummystatus, CJob job, QString result)
{
    // Hands the report of any plot window on as the main window's own signal. Each logging window
    // listens to that one, so loggers and plots need not know each other and may be opened in any
    // order.
    emit plotWidgetStatusChanged(dummystatus, job, result);
}

// ---- actions --------------------------------------------------------------------------------

void MainWindow::on_actionLogging_triggered()
{
    auto *window = new LoggingWindow(this, this);
    // Set before the window is shown, so the logger has its database worker from the start.
    window->setDayDatabase(m_services.databaseWorker());
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(tr("Logging"));
    connect(this, &MainWindow::plotWidgetStatusChanged, window,
        &LoggingWindow::plotWidgetStatusChanged);
    window->show();
}

void MainWindow::on_actionMulti_plot_window_triggered()
{
    auto *window = new MultiCurvePlotWindow(this);
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    window->show();
    // Sized before it is moved, since the position depends on the size. In a main window of 1400 x
    // 900 the 600 x 400 frame goes to (400, 250).
    sub->resize(600, 400);
    const QRect own = rect();
    sub->move(own.width() / 2 - sub->width() / 2, own.height() / 2 - sub->height() / 2);
}

void MainWindow::on_actionPause_triggered()
{
    m_services.runner()->pause();
}

void MainWindow::on_actionStart_triggered()
{
    // The same call as for Unpause: Start lifts a pause and does not create a runner.
    m_services.runner()->unpause();
}

void MainWindow::on_actionUnpause_triggered()
{
    m_services.runner()->unpause();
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
    // A detected ECU goes to the job browser, which selects it and reports the selection back
    // through ecuSelected().
    connect(
        window, &EcuDetectWindow::ecuDetected, m_ecuJobListWindow, &EcuJobListWindow::selectEcu);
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
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    busy->setRange(0, 0);
    layout->addWidget(busy);
    layout->addStretch();
    QMdiSubWindow *placeholderFrame = addSubWindow(placeholder);
    placeholderFrame->setWindowTitle(tr("AI Chat"));
    placeholderFrame->show();

    // The user may close the placeholder within the 50 ms, hence the guarded pointers; the panel
    // opens all the same. With the main window as context, the call is dropped if the window goes
    // first.
    QTimer::singleShot(50, this,
        [this, frame = QPointer<QMdiSubWindow>(placeholderFrame),
            widget = QPointer<QWidget>(placeholder)] {
            // The welcome names the MCP server's address only while it really listens.
            auto *panel
                = new AIChatPanel(nullptr, QUrl(), [this] { return m_services.runningMcpUrl(); });
            panel->setAttribute(Qt::WA_DeleteOnClose);
            // The panel is up before the placeholder closes, so the area shows no gap between the
            // two.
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
    // Looked up in the current working directory, not beside the executable.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("morva.chm"))));
}

QString MainWindow::findJobControlPage(const QString &appDir, const QString &workDir)
{
    return platform::findWwwPage({appDir, workDir}, {QStringLiteral("jobcontrol.html")});
}

void MainWindow::on_actionJob_Control_triggered()
{
    const QString page
        = findJobControlPage(QCoreApplication::applicationDirPath(), QDir::currentPath());
    // A page that cannot be found and a browser that cannot be started get separate messages, so
    // the user knows which one to look into.
    if (page.isEmpty()) {
        QMessageBox::warning(this, tr("Job Control"),
            tr("Could not find jobcontrol.html.\nExpected location: www/jobcontrol.html next to "
               "the executable."),
            QMessageBox::Ok);
        return;
    }
    if (!pageLauncher()->openPage(page)) {
        QMessageBox::warning(this, tr("Job Control"),
            tr("Could not open jobcontrol.html in browser.\nPath: %1")
                .arg(QDir::toNativeSeparators(page)),
            QMessageBox::Ok);
    }
}

void MainWindow::on_actionWeb_View_triggered()
{
    auto *window = new WebViewWindow(this, pageLauncher());
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(window);
    sub->setWindowTitle(QStringLiteral("Web View"));
    MdiArea::fitSubWindow(m_mdiArea, sub, QSize(800, 600));
    sub->show();
}

SettingsDialog *MainWindow::settingsDialog() const
{
    return m_settingsDialog;
}

void MainWindow::on_actionSerial_Port_2_triggered()
{
    // Only one settings page exists at a time. Its parent is the MDI frame, and that frame has to
    // be shown and activated; the dialog itself is raised only if it has no parent.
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
    // Connected by hand because the slot's name matches no action. The slot closes the page, so
    // Apply also ends the dialog.
    connect(dialog, &SettingsDialog::settingsApplied, this, &MainWindow::on_settings_applied);
    linkServicesPage(dialog, m_services);
    connect(dialog, &SettingsDialog::mcpCopyTokenRequested, this, &MainWindow::copyMcpToken);
    connect(dialog, &SettingsDialog::mcpNewTokenRequested, this, &MainWindow::renewMcpToken);
    QMdiSubWindow *sub = addSubWindow(dialog);
    sub->setWindowTitle(dialog->windowTitle());
    // Escape closes the dialog; its frame goes with it.
    connect(dialog, &QDialog::finished, sub, &QMdiSubWindow::close);
    sub->show();
}

void MainWindow::on_settings_applied()
{
    // Closing the frame takes the dialog with it; a dialog without a frame is closed directly.
    if (m_settingsDialog) {
        if (auto *sub = qobject_cast<QMdiSubWindow *>(m_settingsDialog->parentWidget()))
            sub->close();
        else
            m_settingsDialog->close();
    }
    // Cleared at once because the deletion after a close comes later, from the event loop. Until
    // then the menu entry would bring the closing page back instead of building a new one.
    m_settingsDialog = nullptr;
    // The new settings take effect without a restart: the browser reads the ECU directory again
    // and the services take up the MQTT settings.
    m_ecuJobListWindow->reloadEcuDirectory();
    m_services.applyMqttSettings();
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
    // One set-up window at a time. The frame is remembered rather than the form, since the area
    // activates frames.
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
    QWidget *container = GpuWindowFrame::container(window, tr("The bar graph"));
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(container);
    MdiArea::fitSubWindow(m_mdiArea, sub, QSize(900, 700));
    sub->show();

    // Beside it, the launcher of the browser bar-graph pages.
    auto *launcher = new BarGraphWindow(this, pageLauncher());
    QMdiSubWindow *launcherSub = m_mdiArea->addSubWindow(launcher);
    launcherSub->setWindowTitle(QStringLiteral("Bar Graph"));
    MdiArea::fitSubWindow(m_mdiArea, launcherSub, QSize(900, 700));
    launcherSub->show();
}

void MainWindow::on_actionDashboards_triggered()
{
    // A search of the open windows finds a running dashboard, so no pointer to it has to be kept
    // and cleared.
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList())
        if (qobject_cast<DashboardWindow *>(sub->widget())) {
            m_mdiArea->setActiveSubWindow(sub);
            return;
        }
    auto *window = new DashboardWindow();
    window->start();
    QMdiSubWindow *sub = addSubWindow(window);
    sub->setWindowTitle(window->windowTitle());
    // Replaces the size addSubWindow() has just given the frame.
    MdiArea::fitSubWindow(m_mdiArea, sub, QSize(1000, 700));
    sub->show();
}

void MainWindow::on_actionPhones_triggered()
{
    if (m_phonesWindow) {
        m_mdiArea->setActiveSubWindow(m_phonesWindow);
        return;
    }
    // There may be no server, and the window cannot work without one, so nothing opens then.
    WebSocketServer *server = m_services.webSocketServer();
    if (!server)
        return;
    auto *window = new PhoneDiscoveryDialog(server, this);
    // Remembered to avoid a second window and to let releaseWebSocketServer() delete it before the
    // server ends.
    m_phonesWindow = addSubWindow(window);
    m_phonesWindow->setWindowTitle(window->windowTitle());
    m_phonesWindow->resize(640, 600);
    m_phonesWindow->show();
}

void MainWindow::on_actionPhone_Relay_triggered()
{
    openStreamingSetup(this);
}

// The conversion to int drops the fraction: a main window of 1366 x 768 asks for 819 x 460. The
// returned grid belongs to its frame and goes when that is closed.
QWidget *MainWindow::openGaugeGrid()
{
    auto *grid = new QNanoGaugeGrid(nullptr);
    grid->start();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(grid);
    sub->setWindowTitle(tr("Gauges"));
    // 0.6 of the main window each way, within what the area shows.
    MdiArea::fitSubWindow(m_mdiArea, sub, QSize(int(width() * 0.6), int(height() * 0.6)));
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
    // The resize above marks the window as sized, which is what makes addSubWindow() take that
    // size and not the size hint.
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
    // A log path that is empty or no longer a folder falls back to the home directory.
    const QString folder
        = QFileInfo(logging.logfilepath).isDir() ? logging.logfilepath : QDir::homePath();
    const QString path
        = QFileDialog::getOpenFileName(this, tr("Open CSV"), folder, tr("CSV Files (*.csv)"));
    // Empty when the user cancels; no window is opened then.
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

StoredJobPlots *MainWindow::createStoredJobPlots(
    QMainWindow *host, const CJob &job, qint64 timeOrigin, const PlotTitles &titles)
{
    return new StoredRunPlots(host, job, timeOrigin, titles);
}

// ---- themes and fonts -----------------------------------------------------------------------

void MainWindow::onThemeSelected()
{
    // The entry is known only through sender(), so this works as the slot of a menu action; called
    // directly it finds no action and does nothing.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    // Reverses styleSheetEntries(): "Dark" is read from themes/Dark.qss, up to the size limit for
    // theme files. If reading fails, the look in use stays.
    const platform::BoundedFile::Result file
        = FolderFiles::readOne(QStringLiteral("themes/") + action->text() + QStringLiteral(".qss"),
            qt_themes::MaxThemeFileBytes, "themes", "style sheet");
    if (!file.ok())
        return;
    // Replaces the whole application style sheet, so nothing of the earlier theme's sheet is left.
    qApp->setStyleSheet(QString::fromUtf8(file.data));
    repolishSubWindows();
}

void MainWindow::showThemeDialog()
{
    ThemeSelectionDialog dialog(this, this);
    dialog.exec();
}

// Stores the chosen font, then rebuilds the default dark look around it in place of any theme. A
// cancelled dialog leaves both the settings and the look alone.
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
    // Set before the style sheet is built below, because that reads family and size back from the
    // application font; in the other order the sheet would carry the old ones.
    QApplication::setFont(QFont(family, size));

    qt_themes::applyThemeData(std::nullopt, QStringLiteral("fusion"));
    qApp->setStyleSheet(QString());
    QApplication::setPalette(AppStartup::darkPalette());
    qApp->setStyleSheet(AppStartup::darkStyleSheet(
        QApplication::font().family(), QApplication::font().pointSize()));
    // The area has a background of its own that the application's sheet and palette do not renew,
    // so it is worked out again after the change.
    applyMdiAreaThemeBg();
    repolishSubWindows();
}

void MainWindow::showConnFailedDialog()
{
    QMessageBox::warning(this, QStringLiteral("Morva"),
        tr("EDIABAS init failed\nSome other program is using com port"), QMessageBox::Ok);
}

// The button has no parent, so the caller has to place it in a layout or delete it. It stretches
// in width while its height stays fixed.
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
