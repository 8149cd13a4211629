#include "shell/ui/settingsdialog.h"

#include "catalog/prgutils.h"
#include "ediabas_setup/ui/ediabassettingspage.h"
#include "ediabas_setup/ui/settingsformparts.h"
#include "logging/ui/sessionstorepage.h"
#include "mqtt/ui/mqttsettingspage.h"
#include "shell/ui/unitsettingspage.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    buildForm();
    connect(
        m_categoryList, &QListWidget::currentRowChanged, this, &SettingsDialog::onCategoryChanged);
    connect(m_applyButton, &QPushButton::clicked, this, &SettingsDialog::apply);
    forwardServiceSignals();
}

SettingsDialog::~SettingsDialog() = default;

// ---- form -----------------------------------------------------------------------------------

void SettingsDialog::buildForm()
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(tr("Settings"));
    resize(760, 500);
    auto *root = new QGridLayout(this);
    root->setObjectName(QStringLiteral("gridLayout_root"));

    m_categoryList = new QListWidget(this);
    m_categoryList->setObjectName(QStringLiteral("categoryList"));
    m_categoryList->setMaximumWidth(160);
    m_categoryList->addItem(tr("Service"));
    m_categoryList->addItem(tr("EDIABAS"));
    m_categoryList->addItem(tr("Units"));
    m_categoryList->addItem(tr("Sessions"));
    m_categoryList->addItem(tr("MQTT"));
    root->addWidget(m_categoryList, 0, 0);

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setObjectName(QStringLiteral("pageStack"));
    m_services = new ServiceSettingsPage;
    m_pageStack->addWidget(m_services);
    m_ediabas = new EdiabasSettingsPage;
    m_pageStack->addWidget(m_ediabas);
    m_pageStack->addWidget(new UnitSettingsPage);
    m_pageStack->addWidget(new SessionStorePage);
    m_mqtt = new MqttSettingsPage;
    m_pageStack->addWidget(m_mqtt);
    root->addWidget(m_pageStack, 0, 1);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("buttonRow"));
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setText(tr("Menu"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button has its menu from the start, whichever page shows; its entries, which probe the
    // configuration files, are made when it first opens or the EDIABAS page is first shown.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("ediabasMenu"));
    m_menu->setToolTipsVisible(true);
    m_ediabas->setMenu(m_menu);
    m_menuButton->setMenu(m_menu);
    buttonRow->addWidget(m_menuButton);
    buttonRow->addStretch(1);
    m_applyButton = SettingsFormParts::newButton(tr("Close"), "applyButton", this);
    m_applyButton->setToolTip(tr("Every change is kept, however the window is closed."));
    buttonRow->addWidget(m_applyButton);
    root->addLayout(buttonRow, 1, 0, 1, 2);

    m_categoryList->setCurrentRow(0);
    m_pageStack->setCurrentIndex(0);
}

void SettingsDialog::forwardServiceSignals()
{
    connect(m_services, &ServiceSettingsPage::webSocketStartRequested, this,
        &SettingsDialog::webSocketStartRequested);
    connect(m_services, &ServiceSettingsPage::webSocketStopRequested, this,
        &SettingsDialog::webSocketStopRequested);
    connect(m_services, &ServiceSettingsPage::databaseStartRequested, this,
        &SettingsDialog::databaseStartRequested);
    connect(m_services, &ServiceSettingsPage::databaseStopRequested, this,
        &SettingsDialog::databaseStopRequested);
    connect(m_services, &ServiceSettingsPage::runnerStartRequested, this,
        &SettingsDialog::runnerStartRequested);
    connect(m_services, &ServiceSettingsPage::runnerStopRequested, this,
        &SettingsDialog::runnerStopRequested);
    connect(m_services, &ServiceSettingsPage::mcpStartRequested, this,
        &SettingsDialog::mcpStartRequested);
    connect(m_services, &ServiceSettingsPage::mcpStopRequested, this,
        &SettingsDialog::mcpStopRequested);
    connect(m_services, &ServiceSettingsPage::mcpCopyTokenRequested, this,
        &SettingsDialog::mcpCopyTokenRequested);
    connect(m_services, &ServiceSettingsPage::mcpNewTokenRequested, this,
        &SettingsDialog::mcpNewTokenRequested);
    connect(m_services, &ServiceSettingsPage::webSocketPortApplyClicked, this,
        &SettingsDialog::onWsApply);
    connect(
        m_services, &ServiceSettingsPage::mcpPortApplyClicked, this, &SettingsDialog::onMcpApply);
}

void SettingsDialog::onCategoryChanged(int row)
{
    m_pageStack->setCurrentIndex(row);
    if (row == 1)
        m_ediabas->prepare();
}

// ---- the pages' operations, as the dialog offers them ---------------------------------------

void SettingsDialog::setWebSocketServer(BackgroundService *server)
{
    m_services->setWebSocketServer(server);
}

void SettingsDialog::setDatabaseWorker(DatabaseWorker *worker)
{
    m_services->setDatabaseWorker(worker);
}

void SettingsDialog::setRunnerThread(QRunnerThread *runner)
{
    m_services->setRunnerThread(runner);
}

void SettingsDialog::setLoggingService(LoggingService *service)
{
    m_services->setLoggingService(service);
}

void SettingsDialog::setMcpServer(BackgroundService *server)
{
    m_services->setMcpServer(server);
}

void SettingsDialog::setServiceBuilt(RemoteService service, bool built)
{
    m_services->setServiceBuilt(service, built);
}

void SettingsDialog::setEdiabasApi(EdiabasApi *api)
{
    m_ediabas->setEdiabasApi(api);
}

void SettingsDialog::setFolderOpener(platform::BrowserLauncher *opener)
{
    m_ediabas->setFolderOpener(opener);
}

QString SettingsDialog::implementationDisplayName(EdiabasLoader::Implementation implementation)
{
    return EdiabasSettingsPage::implementationDisplayName(implementation);
}

quint16 SettingsDialog::parsePort(const QString &text)
{
    return ServiceSettingsPage::parsePort(text);
}

void SettingsDialog::onDetectEdiabasClicked()
{
    m_ediabas->onDetectEdiabasClicked();
}

void SettingsDialog::onBrowseEcuPathClicked()
{
    m_ediabas->onBrowseEcuPathClicked();
}

void SettingsDialog::onRevealEcuPathClicked()
{
    m_ediabas->onRevealEcuPathClicked();
}

void SettingsDialog::onMenuResetDefaults()
{
    m_ediabas->onMenuResetDefaults();
}

void SettingsDialog::onMenuRevealApi64()
{
    m_ediabas->onMenuRevealApi64();
}

void SettingsDialog::onMenuOpenIniLocation()
{
    m_ediabas->onMenuOpenIniLocation();
}

void SettingsDialog::onMenuTestConnection()
{
    m_ediabas->onMenuTestConnection();
}

void SettingsDialog::onPollTimer()
{
    m_services->onPollTimer();
}

void SettingsDialog::onWsStartStop()
{
    m_services->onWsStartStop();
}

void SettingsDialog::onDbStartStop()
{
    m_services->onDbStartStop();
}

void SettingsDialog::onRunnerStartStop()
{
    m_services->onRunnerStartStop();
}

void SettingsDialog::onWsClientCountChanged(int count)
{
    m_services->onWsClientCountChanged(count);
}

void SettingsDialog::onRunnerStatusChanged(int status)
{
    m_services->onRunnerStatusChanged(status);
}

void SettingsDialog::onMcpStartStop()
{
    m_services->onMcpStartStop();
}

// ---- Apply ----------------------------------------------------------------------------------

bool SettingsDialog::writeSetting(const SettingsKeys::Key &key, const QVariant &value)
{
    return AppSettings::instance().setValue(key, value);
}

bool SettingsDialog::writeSettings(
    const QList<QPair<SettingsKeys::Key, QVariant>> &settings, QStringList *written)
{
    for (const auto &[key, value] : settings) {
        if (!writeSetting(key, value)) {
            m_discardChosen = reportApplyStopped(
                tr("The setting %1 could not be written to %2.")
                    .arg(SettingsKeys::storedKey(key),
                        QDir::toNativeSeparators(AppSettings::instance().path())),
                *written, true);
            return false;
        }
        written->append(SettingsKeys::storedKey(key));
    }
    return true;
}

bool SettingsDialog::reportApplyStopped(
    const QString &why, const QStringList &written, bool offerDiscard)
{
    const QString writtenText = written.isEmpty()
        ? tr("Nothing was written.")
        : tr("Already written: %1.").arg(written.join(QStringLiteral(", ")));
    m_ediabas->setStatusText(tr("Not kept. %1").arg(writtenText));
    if (!offerDiscard) {
        QMessageBox::warning(this, tr("Settings"), tr("%1\n\n%2").arg(why, writtenText));
        return false;
    }
    // A file that cannot be written must not hold the window open for good.
    return QMessageBox::warning(this, tr("Settings"),
               tr("%1\n\n%2\n\nClose anyway and discard the rest?").arg(why, writtenText),
               QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Discard;
}

void SettingsDialog::apply()
{
    done(QDialog::Accepted);
}

void SettingsDialog::done(int result)
{
    if (m_closing) {
        QDialog::done(result);
        return;
    }
    m_discardChosen = false;
    if (!keepFields()) {
        if (m_discardChosen)
            QDialog::done(QDialog::Rejected);
        return;
    }
    m_closing = true;
    PRGUtils::instance()->resolveEcuPath();
    emit settingsApplied();
    // Closed as accepted whichever way: nothing was discarded.
    QDialog::done(QDialog::Accepted);
    m_closing = false;
}

bool SettingsDialog::keepFields()
{
    // Ports are checked before anything is written, so a refused port leaves every setting as it was.
    const quint16 wsPort = m_services->portOrComplain(RemoteService::WebSocket);
    if (wsPort == 0)
        return false;
    const quint16 mcpPort = m_services->portOrComplain(RemoteService::Mcp);
    if (mcpPort == 0)
        return false;

    QStringList written;
    const bool settingsWritten = writeSettings(
        {{SettingsKeys::EdiabasDetectedPath, m_ediabas->detectedPath()},
            {SettingsKeys::EdiabasImplementation, m_ediabas->selectedImplementation()},
            {SettingsKeys::ServicesWebsocketEnabled,
                m_services->startsWithProgram(RemoteService::WebSocket)},
            {SettingsKeys::ServicesWebsocketPort, int(wsPort)},
            {SettingsKeys::ServicesDatabaseEnabled, m_services->databaseStartsWithProgram()},
            {SettingsKeys::ServicesRunnerAutostart, m_services->runnerStartsWithProgram()},
            {SettingsKeys::McpEnabled, m_services->startsWithProgram(RemoteService::Mcp)},
            {SettingsKeys::McpHttpPort, int(mcpPort)},
            {SettingsKeys::McpAllowedOrigins, m_services->allowedOrigins()}},
        &written);
    if (!settingsWritten)
        return false;
    QString mqttProblem;
    if (!m_mqtt->save(&mqttProblem)) {
        m_categoryList->setCurrentRow(m_pageStack->indexOf(m_mqtt));
        m_discardChosen = reportApplyStopped(
            tr("The MQTT settings were not kept: %1.").arg(mqttProblem), written, true);
        return false;
    }
    if (!m_ediabas->saveEcuPath()) {
        m_ediabas->setStatusText(
            tr("Closing stopped before the ECU path was saved. Already written: %1.")
                .arg(written.join(QStringLiteral(", "))));
        return false;
    }
    return true;
}

void SettingsDialog::applyPort(RemoteService service, const SettingsKeys::Key &key)
{
    const quint16 port = m_services->portOrComplain(service);
    if (port != 0 && !writeSetting(key, int(port)))
        reportApplyStopped(
            tr("The setting %1 could not be written.").arg(SettingsKeys::storedKey(key)), {},
            false);
}

void SettingsDialog::onWsApply()
{
    applyPort(RemoteService::WebSocket, SettingsKeys::ServicesWebsocketPort);
}

void SettingsDialog::onMcpApply()
{
    applyPort(RemoteService::Mcp, SettingsKeys::McpHttpPort);
}
