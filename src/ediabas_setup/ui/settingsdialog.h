#pragma once
// The settings window: a "Service" page that shows the background services the main window runs
// (once a second) and asks the main window to start, stop, pause or resume them, and an "EDIABAS"
// page that chooses the EDIABAS implementation for the next start, finds installed API libraries,
// reports the loaded one and its interface, edits the ECU folder in the loaded library's own
// configuration file and tests the connection. Apply writes the settings and the ECU folder and
// makes the job catalog resolve its ECU folder again. The dialog owns none of the services.
// Lives on the GUI thread.

#include "core/appsettings.h"
#include "ediabas_setup/backgroundservice.h"
#include "ediabas_setup/ediabasloader.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class DatabaseWorker;
class EdiabasApi;
class LoggingService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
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
    enum class RemoteService { WebSocket, Mcp };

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
    void apply();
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
    QWidget *buildServicePage();
    QWidget *buildEdiabasPage();

    void onCategoryChanged(int row);
    void buildEdiabasMenu();
    void loadEdiabasSettings();
    void onImplementationChanged();
    void onConfigureInterfaceClicked();
    void onMenuConfigureEdiabasLib();
    void onMenuConfigureBmwEdiabas();
    // Runs a configuration dialog modally, then shows again what it may have changed.
    void runConfigurationDialog(QDialog &dialog);
    void refreshLoadedDllInfo();
    void refreshEcuPathDisplay();
    void refreshInterfaceInfo();
    bool saveEcuPath();
    // The folder holding path (a file) opened in the system file browser.
    void openFolder(const QString &folder);
    QString selectedImplementation() const;

    void refreshWebSocketRow();
    void refreshDatabaseRow();
    void refreshRunnerRow();
    void refreshLoggingRow();
    void refreshMcpRow();
    void showStartsWithProgram(QCheckBox *check, bool built, bool stored);
    // The "starts with the program" value Apply writes for the server.
    bool startsWithProgram(RemoteService service) const;
    void refreshServerRow(BackgroundService *server, bool built, QLabel *status, QPushButton *button,
                          bool showClients);
    void rewireRunnerThread(QRunnerThread *runner);
    void loadServiceSettings();
    // The port of a port field, or 0 after telling the user that its text is not a port.
    quint16 portOrComplain(QLineEdit *edit, const QString &what);
    // Writes the settings in order and stops at the first failure, telling the user which were
    // already written; written receives the stored names of those written.
    bool writeSettings(const QList<QPair<SettingsKeys::Key, QVariant>> &settings, QStringList *written);
    void reportApplyStopped(const QString &why, const QStringList &written);

    // Widgets.
    QListWidget *m_categoryList = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    QToolButton *m_menuButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QComboBox *m_cmbImpl = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLineEdit *m_lineEcuPath = nullptr;
    QPushButton *m_btnBrowseEcuPath = nullptr;
    QPushButton *m_btnRevealEcuPath = nullptr;
    QLabel *m_ecuPathSourceLabel = nullptr;
    QLabel *m_lblInterfaceValue = nullptr;
    QPushButton *m_btnConfigureInterface = nullptr;
    QLabel *m_lblComPortValue = nullptr;
    QLabel *m_loadedLabel = nullptr;
    QCheckBox *m_wsCheck = nullptr;
    QLabel *m_wsStatus = nullptr;
    QLabel *m_wsLanWarning = nullptr;
    QPushButton *m_wsBtn = nullptr;
    QLineEdit *m_wsPortEdit = nullptr;
    QPushButton *m_wsApplyBtn = nullptr;
    QCheckBox *m_dbCheck = nullptr;
    QLabel *m_dbStatus = nullptr;
    QPushButton *m_dbBtn = nullptr;
    QCheckBox *m_runnerCheck = nullptr;
    QLabel *m_runnerStatus = nullptr;
    QPushButton *m_runnerBtn = nullptr;
    QLabel *m_loggingStatus = nullptr;
    QCheckBox *m_mcpCheck = nullptr;
    QLabel *m_mcpStatus = nullptr;
    QPushButton *m_mcpBtn = nullptr;
    QLineEdit *m_mcpPortEdit = nullptr;
    QPushButton *m_mcpApplyBtn = nullptr;
    QPushButton *m_mcpCopyTokenBtn = nullptr;
    QPushButton *m_mcpNewTokenBtn = nullptr;
    QMenu *m_menu = nullptr;

    QString m_detectedPath;
    QString m_displayedEcuPath;
    bool m_ediabasPrepared = false;

    BackgroundService *m_webSocketServer = nullptr;
    BackgroundService *m_mcpServer = nullptr;
    bool m_webSocketBuilt = false;
    bool m_mcpBuilt = false;
    // Whether each server starts with the program, as the settings file says.
    bool m_wsStoredEnabled = false;
    bool m_mcpStoredEnabled = false;
    QPointer<DatabaseWorker> m_dbWorker;
    QPointer<QRunnerThread> m_runner;
    LoggingService *m_loggingService = nullptr;

    EdiabasApi *m_api = nullptr;
    platform::BrowserLauncher *m_folderOpener = nullptr;
    QTimer m_pollTimer;
};
