#pragma once
// The settings window: a "Service" page that shows the background services the main window runs
// (once a second) and asks the main window to start, stop, pause or resume them, and an "EDIABAS"
// page that chooses the EDIABAS implementation for the next start, finds installed API libraries,
// reports the loaded one and its interface, edits the ECU folder in the loaded library's own
// configuration file and tests the connection, a "Units" page for the units values are shown
// in, and an "MQTT" page for publishing live values to a broker. Every field is kept as the user leaves it: the ticks and the units the moment they are set,
// the rest whenever the dialog closes, by its Close button, Escape or the window's close button
// (done): the settings and the ECU folder are written and the job catalog resolves its ECU folder
// again. A port that is not a port, or a write that fails, is said and keeps the dialog open with
// the user's text. The dialog owns none of the services.
// Lives on the GUI thread.

#include "core/appsettings.h"
#include "core/backgroundservice.h"
#include "ediabas_setup/ediabasloader.h"
#include "shell/ui/servicesettingspage.h"

#include <QDialog>
#include <QStringList>

class DatabaseWorker;
class EdiabasApi;
class EdiabasSettingsPage;
class LoggingService;
class MqttSettingsPage;
class QListWidget;
class QMenu;
class QPushButton;
class QRunnerThread;
class QStackedWidget;
class QToolButton;

namespace platform {
class BrowserLauncher;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The network servers of the services page; each row is live only once its server is part
    // of the build (setServiceBuilt).
    using RemoteService = ServiceSettingsPage::RemoteService;

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The running services; any may be null.
    void setWebSocketServer(BackgroundService *server);
    void setDatabaseWorker(DatabaseWorker *worker);
    void setRunnerThread(QRunnerThread *runner);
    void setLoggingService(LoggingService *service);
    void setMcpServer(BackgroundService *server);
    // Whether the build has the server at all. Until then its row says so and its button is
    // disabled.
    void setServiceBuilt(RemoteService service, bool built);

    // The EDIABAS API the connection test uses (the library's unless set) and the opener of
    // folders in the system file browser (the desktop's unless set). Neither is owned.
    void setEdiabasApi(EdiabasApi *api);
    void setFolderOpener(platform::BrowserLauncher *opener);

    static QString implementationDisplayName(EdiabasLoader::Implementation implementation);
    // A port field's text as a port: a decimal number from 1 to 65535 (blanks around allowed);
    // 0 for anything else.
    static quint16 parsePort(const QString &text);

signals:
    void settingsApplied();
    void webSocketStartRequested(ushort port);
    void webSocketStopRequested();
    void databaseStartRequested();
    void databaseStopRequested();
    void runnerStartRequested();
    void runnerStopRequested();
    void mcpStartRequested(ushort port);
    void mcpStopRequested();
    // The MCP bearer token to the clipboard, or a new one in place of it (the main window holds
    // the server and the token; the dialog never sees the token).
    void mcpCopyTokenRequested();
    void mcpNewTokenRequested();

public slots:
    // Keeps every field and closes (the Close button).
    void apply();
    // Every way of closing keeps what the fields show; the dialog stays open when that fails.
    void done(int result) override;
    void onDetectEdiabasClicked();
    void onBrowseEcuPathClicked();
    void onRevealEcuPathClicked();
    void onMenuResetDefaults();
    void onMenuRevealApi64();
    void onMenuOpenIniLocation();
    void onMenuTestConnection();

    void onPollTimer();
    void onWsStartStop();
    void onDbStartStop();
    void onRunnerStartStop();
    void onWsApply();
    void onWsClientCountChanged(int count);
    void onRunnerStatusChanged(int status);
    void onMcpStartStop();
    void onMcpApply();

protected:
    // Writes one setting; false when the settings file could not be written. Apply stops at the
    // first false.
    virtual bool writeSetting(const SettingsKeys::Key &key, const QVariant &value);

private:
    void buildForm();
    void forwardServiceSignals();
    void onCategoryChanged(int row);
    // Writes the settings in order and stops at the first failure, telling the user which were
    // already written; written receives the stored names of those written.
    bool writeSettings(
        const QList<QPair<SettingsKeys::Key, QVariant>> &settings, QStringList *written);
    // Says why and what was written; with offerDiscard the user may close anyway, and true
    // says so.
    bool reportApplyStopped(const QString &why, const QStringList &written, bool offerDiscard);
    // Writes every field; false (said to the user) when one could not be kept.
    bool keepFields();
    // The server's port from its field, written alone (the port row's own Apply button).
    void applyPort(RemoteService service, const SettingsKeys::Key &key);

    QListWidget *m_categoryList = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QToolButton *m_menuButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QMenu *m_menu = nullptr;
    // Set while done() keeps the fields and closes: a close the closing itself sets off (the
    // frame of the dialog closing it again) passes through.
    bool m_closing = false;
    // The user chose to close although a setting could not be written.
    bool m_discardChosen = false;
    ServiceSettingsPage *m_services = nullptr;
    EdiabasSettingsPage *m_ediabas = nullptr;
    MqttSettingsPage *m_mqtt = nullptr;
};
