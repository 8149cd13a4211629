/*
 * Builds a settings page with one row per background service, shows each service's state and lets
 * the user start, stop and configure it. The page does not run the services: the start and stop
 * buttons look at the current state and emit a request, and the rows are redrawn from what the
 * service objects report, on a timer and whenever an object is handed in. Settings go through
 * AppSettings, either directly or through a binder. For the two network servers a "built" flag
 * comes first: it decides whether their buttons work and whether their start-up ticks show the
 * stored choice.
 */
#include "shell/ui/servicesettingspage.h"

#include "core/appsettings.h"
#include "core/jobqueue.h"
#include "core/backgroundservice.h"
#include "ediabas_setup/ui/settingsformparts.h"
#include "execution/qrunnerthread.h"
#include "logging/databaseworker.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace SettingsFormParts;

namespace {

// Milliseconds between two redraws of the status rows, so a change that no signal reports shows up
// about a second late at worst.
constexpr int ServicePollIntervalMs = 1000;
// A database queue longer than this is shown in orange.
constexpr int DatabaseQueueWarnAbove = 100;

} // namespace

// The order matters: buildPage creates the widgets the connects below use, and loadSettings fills
// the stored start-up choices that the setServiceBuilt calls turn into ticks.
ServiceSettingsPage::ServiceSettingsPage(QWidget *parent)
    : QWidget(parent)
{
    buildPage();
    connect(m_wsBtn, &QPushButton::clicked, this, &ServiceSettingsPage::onWsStartStop);
    connect(m_dbBtn, &QPushButton::clicked, this, &ServiceSettingsPage::onDbStartStop);
    connect(m_runnerBtn, &QPushButton::clicked, this, &ServiceSettingsPage::onRunnerStartStop);
    connect(
        m_wsApplyBtn, &QPushButton::clicked, this, &ServiceSettingsPage::webSocketPortApplyClicked);
    connect(m_mcpBtn, &QPushButton::clicked, this, &ServiceSettingsPage::onMcpStartStop);
    connect(m_mcpApplyBtn, &QPushButton::clicked, this, &ServiceSettingsPage::mcpPortApplyClicked);
    connect(m_mcpCopyTokenBtn, &QPushButton::clicked, this,
        &ServiceSettingsPage::mcpCopyTokenRequested);
    connect(
        m_mcpNewTokenBtn, &QPushButton::clicked, this, &ServiceSettingsPage::mcpNewTokenRequested);

    loadSettings();
    // A tick is kept the moment the user sets it, like every other choice of the window: no
    // Apply to forget. Only the user's click writes; the page's own setChecked does not.
    connect(m_wsCheck, &QCheckBox::clicked, this, [this](bool checked) {
        // The remembered choice follows the click, so a later setServiceBuilt draws the tick the
        // user last chose and not the one read when the page was loaded.
        m_wsStoredEnabled = checked;
        keepSetting(SettingsKeys::ServicesWebsocketEnabled, checked);
    });
    connect(m_wsLanCheck, &QCheckBox::clicked, this, &ServiceSettingsPage::onNetworkTicked);
    connect(m_binder, &SettingsBinder::keepFailed, this, &ServiceSettingsPage::sayNotKept);
    connect(m_mcpCheck, &QCheckBox::clicked, this, [this](bool checked) {
        m_mcpStoredEnabled = checked;
        keepSetting(SettingsKeys::McpEnabled, checked);
    });
    // Passes each flag's present value back in, which changes no flag but brings tick, enabled
    // state, tooltip and status row into line with it from the start.
    setServiceBuilt(RemoteService::WebSocket, m_webSocketBuilt);
    setServiceBuilt(RemoteService::Mcp, m_mcpBuilt);
    m_pollTimer.setInterval(ServicePollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ServiceSettingsPage::onPollTimer);
    m_pollTimer.start();
}

// With nullptr, only the disconnecting half of rewireRunnerThread runs, so the runner no longer
// calls into the page while it is torn down.
ServiceSettingsPage::~ServiceSettingsPage()
{
    rewireRunnerThread(nullptr);
}

// Widgets get the group box or the page as parent, which owns them; the row layouts pass to the
// grid when they are added. Grid rows 0 to 8 are numbered by hand, with the port rows and the
// origins row spanning all three columns, so a new service row means renumbering those below it.
void ServiceSettingsPage::buildPage()
{
    QWidget *page = this;
    setObjectName(QStringLiteral("pageService"));
    auto *layout = new QVBoxLayout(page);
    layout->setObjectName(QStringLiteral("serviceLayout"));
    auto *box = new QGroupBox(tr("Background Services"), page);
    box->setObjectName(QStringLiteral("servicesBox"));
    auto *grid = new QGridLayout(box);
    grid->setObjectName(QStringLiteral("servicesGrid"));

    grid->addWidget(newLabel(tr("<b>Service</b>"), "hdrService", box), 0, 0);
    grid->addWidget(newLabel(tr("<b>Status</b>"), "hdrStatus", box), 0, 1);
    grid->addWidget(newLabel(tr("<b>Action</b>"), "hdrAction", box), 0, 2);

    const QString unknown = tr("○ Unknown");
    // Makes the indented "Port:" line shared by both servers, handing the edit and button back
    // through the pointers. The row ends in a stretch, which callers must allow for when they add
    // more widgets.
    auto portRow = [box](const char *rowName, const char *labelName, const char *editName,
                       QLineEdit **edit, const char *applyName, QPushButton **apply) {
        auto *row = new QHBoxLayout;
        row->setObjectName(QLatin1String(rowName));
        row->setContentsMargins(20, 0, 0, 0);
        row->addWidget(newLabel(tr("Port:"), labelName, box));
        *edit = new QLineEdit(box);
        (*edit)->setObjectName(QLatin1String(editName));
        (*edit)->setMaximumWidth(70);
        row->addWidget(*edit);
        *apply = newButton(tr("Apply"), applyName, box, 56);
        row->addWidget(*apply);
        row->addStretch(1);
        return row;
    };

    m_wsCheck = newCheck(tr("WebSocket Server"), "wsCheck", box);
    m_wsStatus = newLabel(unknown, "wsStatus", box);
    m_wsStatus->setMinimumWidth(150);
    m_wsBtn = newButton(tr("Stop"), "wsBtn", box, 72);
    grid->addWidget(m_wsCheck, 1, 0);
    grid->addWidget(m_wsStatus, 1, 1);
    grid->addWidget(m_wsBtn, 1, 2);
    QHBoxLayout *wsRow = portRow(
        "wsPortRow", "wsPortLabel", "wsPortEdit", &m_wsPortEdit, "wsApplyBtn", &m_wsApplyBtn);
    m_wsLanCheck = newCheck(tr("On the local network"), "wsLanCheck", box);
    m_wsLanCheck->setToolTip(
        tr("Serves browser pages and phones of the local network, not only this computer. They "
           "still need the access token (the Phones window pairs a phone with a QR code)."));
    // The row holds label, edit, button and stretch, so count() is 4 and index 3 puts the box just
    // before the stretch; appending would push it to the far right.
    wsRow->insertWidget(wsRow->count() - 1, m_wsLanCheck);
    grid->addLayout(wsRow, 2, 0, 1, 3);

    m_dbCheck = newCheck(tr("Database Worker"), "dbCheck", box);
    m_dbStatus = newLabel(unknown, "dbStatus", box);
    m_dbBtn = newButton(tr("Stop"), "dbBtn", box, 72);
    grid->addWidget(m_dbCheck, 3, 0);
    grid->addWidget(m_dbStatus, 3, 1);
    grid->addWidget(m_dbBtn, 3, 2);

    m_runnerCheck = newCheck(tr("Job Runner"), "runnerCheck", box);
    m_runnerStatus = newLabel(unknown, "runnerStatus", box);
    m_runnerBtn = newButton(tr("Pause"), "runnerBtn", box, 72);
    grid->addWidget(m_runnerCheck, 4, 0);
    grid->addWidget(m_runnerStatus, 4, 1);
    grid->addWidget(m_runnerBtn, 4, 2);
    // Kept the moment the user ticks them, like every other choice of the window.
    m_binder->bind(m_dbCheck, SettingsKeys::ServicesDatabaseEnabled);
    // These two ticks are loaded and kept by the binder alone. The ticks of the two servers are
    // handled by hand instead, since what they show also depends on whether the server is built
    // in.
    m_binder->bind(m_runnerCheck, SettingsKeys::ServicesRunnerAutostart);

    QLabel *loggingLabel = newLabel(tr("Logging"), "loggingLabel", box);
    loggingLabel->setStyleSheet(statusColourSheet(loggingLabel, Gray));
    m_loggingStatus = newLabel(unknown, "loggingStatus", box);
    grid->addWidget(loggingLabel, 5, 0);
    grid->addWidget(m_loggingStatus, 5, 1);

    m_mcpCheck = newCheck(tr("MCP Server"), "mcpCheck", box);
    m_mcpCheck->setToolTip(
        tr("Model Context Protocol server. Lets external AI clients (Claude Desktop, Cursor, etc.) "
           "call Morva's diagnostic tools using your own AI subscription."));
    m_mcpStatus = newLabel(unknown, "mcpStatus", box);
    m_mcpBtn = newButton(tr("Start"), "mcpBtn", box, 72);
    grid->addWidget(m_mcpCheck, 6, 0);
    grid->addWidget(m_mcpStatus, 6, 1);
    grid->addWidget(m_mcpBtn, 6, 2);
    QHBoxLayout *mcpRow = portRow(
        "mcpPortRow", "mcpPortLabel", "mcpPortEdit", &m_mcpPortEdit, "mcpApplyBtn", &m_mcpApplyBtn);
    grid->addLayout(mcpRow, 7, 0, 1, 3);
    m_mcpApplyBtn->setToolTip(tr("Save port; takes effect on next MCP server start."));
    // MCP clients send the bearer token of the secret store with every request.
    m_mcpCopyTokenBtn = newButton(tr("Copy token"), "mcpCopyTokenBtn", box, 96);
    m_mcpCopyTokenBtn->setToolTip(
        tr("Copies the token MCP clients send as \"Authorization: Bearer <token>\"."));
    m_mcpNewTokenBtn = newButton(tr("New token"), "mcpNewTokenBtn", box, 96);
    m_mcpNewTokenBtn->setToolTip(
        tr("Makes a new token and copies it; clients set up with the old one are refused "
           "from now on."));
    // Each call counts the items anew, so the second button lands after the first and both stay in
    // front of the stretch: index 3, then index 4.
    mcpRow->insertWidget(mcpRow->count() - 1, m_mcpCopyTokenBtn);
    mcpRow->insertWidget(mcpRow->count() - 1, m_mcpNewTokenBtn);
    // Browser pages of other sites that may drive the server (with the token); pages served
    // from this computer's loopback address always may.
    auto *originsRow = new QHBoxLayout;
    originsRow->setObjectName(QStringLiteral("mcpOriginsRow"));
    originsRow->addWidget(newLabel(tr("Allowed pages:"), "mcpOriginsLabel", box));
    m_mcpOriginsEdit = new QLineEdit(box);
    m_mcpOriginsEdit->setObjectName(QStringLiteral("mcpOriginsEdit"));
    m_mcpOriginsEdit->setPlaceholderText(tr("https://inspector.example:8443, …"));
    m_mcpOriginsEdit->setToolTip(
        tr("Web pages of other sites that may call the MCP server from a browser, as "
           "scheme://host:port, separated by commas. Pages served from this computer "
           "(http://localhost, http://127.0.0.1, http://[::1], any port) may always; every page "
           "still needs the token. Takes effect on the next MCP server start."));
    originsRow->addWidget(m_mcpOriginsEdit, 1);
    grid->addLayout(originsRow, 8, 0, 1, 3);
    // editingFinished comes with Return or when the field loses focus, not with each key, so
    // half-typed addresses are not stored; the setText in loadSettings does not set it off.
    connect(m_mcpOriginsEdit, &QLineEdit::editingFinished, this, [this] {
        AppSettings::instance().setValue(SettingsKeys::McpAllowedOrigins, allowedOrigins());
    });

    layout->addWidget(box);
    // Shown while services/websocket/bindHost opens the WebSocket server beyond this computer.
    m_wsLanWarning = newLabel(QString(), "wsLanWarning", page);
    m_wsLanWarning->setWordWrap(true);
    m_wsLanWarning->setStyleSheet(statusColourSheet(m_wsLanWarning, Orange));
    m_wsLanWarning->hide();
    layout->addWidget(m_wsLanWarning);
    // Shown while mcp/bindHost opens the MCP server beyond this computer.
    m_mcpLanWarning = newLabel(QString(), "mcpLanWarning", page);
    m_mcpLanWarning->setWordWrap(true);
    m_mcpLanWarning->setStyleSheet(statusColourSheet(m_mcpLanWarning, Orange));
    m_mcpLanWarning->hide();
    layout->addWidget(m_mcpLanWarning);
    layout->addStretch(1);
}

// Fills the page from the stored settings. The start-up choices of the two servers are only
// remembered here; showStartsWithProgram turns them into ticks, so setServiceBuilt has to run
// afterwards for a newly loaded value to show.
void ServiceSettingsPage::loadSettings()
{
    const AppSettings &settings = AppSettings::instance();
    m_wsStoredEnabled = settings.get(SettingsKeys::ServicesWebsocketEnabled);
    m_wsPortEdit->setText(QString::number(settings.get(SettingsKeys::ServicesWebsocketPort)));
    showNetworkWarning(settings.get(SettingsKeys::ServicesWebsocketBindHost));
    m_binder->load();
    m_mcpStoredEnabled = settings.get(SettingsKeys::McpEnabled);
    m_mcpPortEdit->setText(QString::number(settings.get(SettingsKeys::McpHttpPort)));
    m_mcpOriginsEdit->setText(settings.get(SettingsKeys::McpAllowedOrigins));
    showMcpNetworkWarning(settings.get(SettingsKeys::McpBindHost));
}

// Writes one setting at once and tells the user when that fails. The widget is not set back then:
// it goes on showing the user's choice although the store does not hold it.
void ServiceSettingsPage::keepSetting(const SettingsKeys::Key &key, const QVariant &value)
{
    if (!AppSettings::instance().setValue(key, value))
        sayNotKept(key);
}

// Reached from keepSetting and from the binder's keepFailed signal, so both ways of storing report
// a failure in the same words. Both texts go into one arg call, which fills the places in a single
// pass: a "%1" or "%2" inside the path is left as it is.
void ServiceSettingsPage::sayNotKept(const SettingsKeys::Key &key)
{
    QMessageBox::warning(this, tr("Settings"),
        tr("The setting %1 could not be written to %2.")
            .arg(SettingsKeys::storedKey(key),
                QDir::toNativeSeparators(AppSettings::instance().path())));
}

namespace {

// Whether a bindHost setting opens its server beyond this computer, as the servers read it:
// "localhost" and what is not an address mean loopback.
bool servesTheNetwork(const QString &bindHost)
{
    const QHostAddress bound(bindHost.trimmed());
    return !bound.isNull() && !bound.isLoopback();
}

} // namespace

// Unlike its WebSocket counterpart this has no tick box to keep in step: the page only reports
// mcp/bindHost and offers no control for it, which is why the text tells the user what to set.
void ServiceSettingsPage::showMcpNetworkWarning(const QString &bindHostSetting)
{
    const bool beyondThisComputer = servesTheNetwork(bindHostSetting);
    m_mcpLanWarning->setVisible(beyondThisComputer);
    m_mcpLanWarning->setText(beyondThisComputer
            ? tr("⚠ The MCP server listens on %1 (mcp/bindHost): other devices of the network "
                 "can reach it and call its tools with the bearer token. Set mcp/bindHost to "
                 "127.0.0.1 to keep it on this computer.")
                  .arg(bindHostSetting.trimmed())
            : QString());
}

void ServiceSettingsPage::showNetworkWarning(const QString &bindHostSetting)
{
    const QString bindHost = bindHostSetting.trimmed();
    const bool beyondThisComputer = servesTheNetwork(bindHost);
    // setChecked does not emit clicked, so this does not lead back into onNetworkTicked, which
    // itself calls this method.
    m_wsLanCheck->setChecked(beyondThisComputer);
    m_wsLanWarning->setVisible(beyondThisComputer);
    m_wsLanWarning->setText(beyondThisComputer
            ? tr("⚠ The WebSocket server listens on %1 (services/websocket/bindHost): other "
                 "devices of the network can reach it and start jobs with the access token. Pair "
                 "phones in the Phones window; untick \"On the local network\" to keep it on this "
                 "computer.")
                  .arg(bindHost)
            : QString());
}

// Stores the new bind address, redraws the warning and, if the server is not stopped, restarts it.
// The setting is written before the restart is requested, so a server that reads it when starting
// finds the new address.
void ServiceSettingsPage::onNetworkTicked(bool onNetwork)
{
    const QString bindHost = onNetwork ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
    keepSetting(SettingsKeys::ServicesWebsocketBindHost, bindHost);
    showNetworkWarning(bindHost);
    // A running server moves to the new address now: stopped, then started on its port again
    // (both run on its thread in this order).
    if (m_webSocketBuilt && m_webSocketServer
        && m_webSocketServer->state() != BackgroundService::State::Stopped) {
        emit webSocketStopRequested();
        // The port comes from the settings and not from the edit field, so a port typed but not
        // applied, or one that is no valid number, does not slip in through this tick.
        emit webSocketStartRequested(
            ushort(AppSettings::instance().get(SettingsKeys::ServicesWebsocketPort)));
    }
}

// The server may be null, which the row shows as stopped. Handing one in redraws the row at once
// instead of waiting for the next poll.
void ServiceSettingsPage::setWebSocketServer(BackgroundService *server)
{
    m_webSocketServer = server;
    refreshWebSocketRow();
}

void ServiceSettingsPage::setDatabaseWorker(DatabaseWorker *worker)
{
    m_dbWorker = worker;
    refreshDatabaseRow();
}

// rewireRunnerThread disconnects whatever m_runner still points to, so it must run before the
// member is overwritten; the other way round the old runner would stay connected.
void ServiceSettingsPage::setRunnerThread(QRunnerThread *runner)
{
    rewireRunnerThread(runner);
    m_runner = runner;
    refreshRunnerRow();
}

// Moves the statusChanged connection from the present runner to the given one; either may be null.
// Passing the same runner again drops the connection before making it anew, so one status change
// does not arrive twice. m_runner itself is left to the caller.
void ServiceSettingsPage::rewireRunnerThread(QRunnerThread *runner)
{
    if (m_runner)
        disconnect(m_runner, &QRunnerThread::statusChanged, this,
            &ServiceSettingsPage::onRunnerStatusChanged);
    if (runner)
        connect(runner, &QRunnerThread::statusChanged, this,
            &ServiceSettingsPage::onRunnerStatusChanged);
}

void ServiceSettingsPage::setLoggingService(LoggingService *service)
{
    m_loggingService = service;
    refreshLoggingRow();
}

void ServiceSettingsPage::setMcpServer(BackgroundService *server)
{
    m_mcpServer = server;
    refreshMcpRow();
}

// Records whether the program contains the server, then redraws its tick from the remembered
// choice and its status row. It can be called again at any time, since the choice is kept apart
// from the tick: going from false to true brings a stored tick back.
void ServiceSettingsPage::setServiceBuilt(RemoteService service, bool built)
{
    if (service == RemoteService::WebSocket) {
        m_webSocketBuilt = built;
        showStartsWithProgram(m_wsCheck, built, m_wsStoredEnabled);
        refreshWebSocketRow();
    } else {
        m_mcpBuilt = built;
        showStartsWithProgram(m_mcpCheck, built, m_mcpStoredEnabled);
        refreshMcpRow();
    }
}

void ServiceSettingsPage::showStartsWithProgram(QCheckBox *check, bool built, bool stored)
{
    // A server this build does not have never starts: its box is not ticked whatever the setting
    // says, and the setting is kept as it is for a build that has the server.
    check->setEnabled(built);
    // Only a server that is built and was chosen is ticked: built false with stored true shows an
    // empty, disabled box. No clicked signal follows, so the empty box is not written to the
    // settings.
    check->setChecked(built && stored);
    check->setToolTip(built ? QString() : tr("This server is not part of this build."));
}

// Answers with the tick where the box can be used, and otherwise with the remembered setting. For
// a server that is not built and was stored as true the box is empty, yet the answer is true, so a
// caller that saves it does not wipe the choice.
bool ServiceSettingsPage::startsWithProgram(RemoteService service) const
{
    if (service == RemoteService::WebSocket)
        return m_webSocketBuilt ? m_wsCheck->isChecked() : m_wsStoredEnabled;
    return m_mcpBuilt ? m_mcpCheck->isChecked() : m_mcpStoredEnabled;
}

// Catches changes that reach the page by no signal, such as the length of the database queue or
// the number of queued jobs.
void ServiceSettingsPage::onPollTimer()
{
    refreshDatabaseRow();
    refreshRunnerRow();
    refreshLoggingRow();
    refreshMcpRow();
    // The WebSocket server runs on its own thread: only its own state says whether it listens.
    refreshWebSocketRow();
}

// Draws the status and button of either network server. showClients chooses what a listening
// server displays: its number of clients for WebSocket, its address for MCP. The button text has
// to match what a click does, so it reads "Stop" in any state in which the start/stop handlers
// would ask for a stop.
void ServiceSettingsPage::refreshServerRow(
    BackgroundService *server, bool built, QLabel *status, QPushButton *button, bool showClients)
{
    button->setEnabled(built);
    if (!built) {
        setStatus(status, tr("○ Not part of this build"), Gray);
        button->setText(tr("Start"));
        button->setToolTip(tr("This server is not part of this build."));
        return;
    }
    button->setToolTip(QString());
    // A server that has not been set counts as stopped, so the button offers "Start" and the click
    // handlers, which treat null the same way, emit a start request.
    const BackgroundService::State state
        = server ? server->state() : BackgroundService::State::Stopped;
    if (state == BackgroundService::State::Listening) {
        const int clients = showClients ? server->clientCount() : 0;
        // The second place takes only the plural ending: 1 gives "1 client", while 0 and 3 give "0
        // clients" and "3 clients".
        const QString text = showClients
            ? tr("%1 client%2").arg(clients).arg(clients == 1 ? QString() : QStringLiteral("s"))
            : server->address();
        setStatus(status, QStringLiteral("● ") + text, Green);
        button->setText(tr("Stop"));
    } else if (state == BackgroundService::State::Starting) {
        // A server still starting already offers "Stop", so a start that hangs can be called off.
        setStatus(status, tr("○ Starting…"), Orange);
        button->setText(tr("Stop"));
    } else {
        setStatus(status, tr("○ Stopped"), Gray);
        button->setText(tr("Start"));
    }
}

void ServiceSettingsPage::refreshWebSocketRow()
{
    refreshServerRow(m_webSocketServer, m_webSocketBuilt, m_wsStatus, m_wsBtn, true);
}

// The token buttons depend only on the server being built, not on its running, so a client can be
// given its token before the server is started.
void ServiceSettingsPage::refreshMcpRow()
{
    refreshServerRow(m_mcpServer, m_mcpBuilt, m_mcpStatus, m_mcpBtn, false);
    m_mcpCopyTokenBtn->setEnabled(m_mcpBuilt);
    m_mcpNewTokenBtn->setEnabled(m_mcpBuilt);
}

// A missing worker and a stopped one look the same. The queue turns orange only above the limit:
// 100 waiting entries are still green, 101 are orange.
void ServiceSettingsPage::refreshDatabaseRow()
{
    if (!m_dbWorker || m_dbWorker->isStopped()) {
        setStatus(m_dbStatus, tr("○ Stopped"), Gray);
        m_dbBtn->setText(tr("Start"));
        return;
    }
    const int queued = m_dbWorker->queueCount();
    setStatus(m_dbStatus, tr("● Running  queue: %1").arg(queued),
        queued > DatabaseQueueWarnAbove ? Orange : Green);
    m_dbBtn->setText(tr("Stop"));
}

// The job count is that of the shared JobQueue and not of the runner, so it is shown while the
// runner is paused or not set, and jobs that pile up in the meantime are visible.
void ServiceSettingsPage::refreshRunnerRow()
{
    const int jobs = JobQueue::instance()->count();
    if (!m_runner || m_runner->isPaused()) {
        setStatus(m_runnerStatus, tr("○ Paused  (%1 jobs)").arg(jobs), Gray);
        m_runnerBtn->setText(tr("Resume"));
        return;
    }
    setStatus(m_runnerStatus, tr("● Running  (%1 jobs)").arg(jobs), Green);
    m_runnerBtn->setText(tr("Pause"));
}

// There is no running state to ask for here: having been given a service is all that "Ready"
// means.
void ServiceSettingsPage::refreshLoggingRow()
{
    if (m_loggingService)
        setStatus(m_loggingStatus, tr("● Ready"), Green);
    else
        setStatus(m_loggingStatus, tr("○ Not available"), Gray);
}

// Stops the server when it is listening or starting, otherwise starts it on the port in the edit
// field, which need not have been applied first. A port that does not parse ends the click after
// the message, with no request sent.
void ServiceSettingsPage::onWsStartStop()
{
    if (!m_webSocketBuilt)
        return;
    const BackgroundService::State state
        = m_webSocketServer ? m_webSocketServer->state() : BackgroundService::State::Stopped;
    if (state != BackgroundService::State::Stopped) {
        emit webSocketStopRequested();
    } else {
        const quint16 port = portOrComplain(m_wsPortEdit, tr("WebSocket"));
        if (port == 0)
            return;
        emit webSocketStartRequested(port);
    }
    // Shows a state that has already changed by now; where the server changes later on its own
    // thread, the poll timer or a client count signal brings the row up to date.
    refreshWebSocketRow();
}

void ServiceSettingsPage::onWsClientCountChanged(int count)
{
    // The server's own count is read when the row is drawn; the signal only says when.
    Q_UNUSED(count)
    refreshWebSocketRow();
}

// Uses the same test as refreshDatabaseRow, so the request matches the button's text; change both
// together. With no worker set, a start is requested, leaving it to the receiver to provide one.
void ServiceSettingsPage::onDbStartStop()
{
    if (!m_dbWorker || m_dbWorker->isStopped())
        emit databaseStartRequested();
    else
        emit databaseStopRequested();
}

// "Start" here means resume: a runner that is missing or paused gets the start request, any other
// the stop request, which the button calls "Pause".
void ServiceSettingsPage::onRunnerStartStop()
{
    if (!m_runner || m_runner->isPaused())
        emit runnerStartRequested();
    else
        emit runnerStopRequested();
}

void ServiceSettingsPage::onRunnerStatusChanged(int status)
{
    // The status passed along is not used: refreshRunnerRow asks the runner itself, so a signal
    // that arrives late cannot draw an outdated state.
    Q_UNUSED(status)
    refreshRunnerRow();
}

// The port is checked only on the way to a start, so a bad number in the field does not keep the
// user from stopping a running server. The row is not redrawn here; the poll timer does that.
void ServiceSettingsPage::onMcpStartStop()
{
    if (!m_mcpBuilt)
        return;
    if (m_mcpServer && m_mcpServer->state() != BackgroundService::State::Stopped) {
        emit mcpStopRequested();
        return;
    }
    const quint16 port = portOrComplain(m_mcpPortEdit, tr("MCP"));
    if (port != 0)
        emit mcpStartRequested(port);
}

// Returns 0 for text that is no usable port, which works as the error value because 0 itself is
// refused. Spaces around the number are accepted: " 8080 " gives 8080, while "", "-1", "80a" and
// "65536" give 0.
quint16 ServiceSettingsPage::parsePort(const QString &text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok, 10);
    // The range is tested on the wider uint before the cast; cast first, 65537 would wrap round to
    // 1 and pass as a valid port.
    return ok && value >= 1 && value <= 65535 ? quint16(value) : quint16(0);
}

// Returns the port, or 0 after telling the user and putting the cursor into the field, so callers
// only have to give up on 0. The message quotes the text as typed, and the single arg call keeps a
// "%1" typed there from being replaced.
quint16 ServiceSettingsPage::portOrComplain(QLineEdit *edit, const QString &what)
{
    const quint16 port = parsePort(edit->text());
    if (port == 0) {
        QMessageBox::warning(window(), tr("Settings"),
            tr("The %1 port \"%2\" is not a number from 1 to 65535.").arg(what, edit->text()));
        edit->setFocus();
    }
    return port;
}

// For callers outside the page, which name the service and need not know its edit field; the same
// message and the same 0 on failure apply.
quint16 ServiceSettingsPage::portOrComplain(RemoteService service)
{
    if (service == RemoteService::WebSocket)
        return portOrComplain(m_wsPortEdit, tr("WebSocket"));
    return portOrComplain(m_mcpPortEdit, tr("MCP"));
}

bool ServiceSettingsPage::databaseStartsWithProgram() const
{
    return m_dbCheck->isChecked();
}

// Gives the whole comma-separated list as one string, trimmed only at its two ends; splitting and
// checking the entries is left to the reader of the setting.
QString ServiceSettingsPage::allowedOrigins() const
{
    return m_mcpOriginsEdit->text().trimmed();
}

bool ServiceSettingsPage::runnerStartsWithProgram() const
{
    return m_runnerCheck->isChecked();
}
