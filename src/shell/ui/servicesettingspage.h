#pragma once
// The "Service" page of the settings dialog: one row for each background service the main window
// runs (WebSocket server, database worker, job runner, logging, MCP server) with its state, read
// again once a second, and a button that asks for it to be started, stopped, paused or resumed;
// the two servers' ports and whether each service starts with the program. The page owns none of
// the services; it keeps each "starts with the program" tick as the user sets it, and the dialog
// writes the rest of what the page shows. GUI thread.

#include "core/settingsbinder.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class BackgroundService;
class DatabaseWorker;
class LoggingService;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRunnerThread;
class QVariant;

namespace SettingsKeys {
struct Key;
}

class ServiceSettingsPage : public QWidget
{
    Q_OBJECT

public:
    // The network servers of the page; each row is live only once its server is part of the build
    // (setServiceBuilt).
    enum class RemoteService { WebSocket, Mcp };

    explicit ServiceSettingsPage(QWidget *parent = nullptr);
    ~ServiceSettingsPage() override;

    // The running services; any may be null.
    void setWebSocketServer(BackgroundService *server);
    void setDatabaseWorker(DatabaseWorker *worker);
    void setRunnerThread(QRunnerThread *runner);
    void setLoggingService(LoggingService *service);
    void setMcpServer(BackgroundService *server);
    // Whether the build has the server at all. Until then its row says so and its button is
    // disabled.
    void setServiceBuilt(RemoteService service, bool built);

    // The server's port field as a port, or 0 after telling the user that its text is not a port.
    quint16 portOrComplain(RemoteService service);
    // The "starts with the program" value to store for the server: the box, or the stored value
    // while the build lacks the server.
    bool startsWithProgram(RemoteService service) const;
    bool databaseStartsWithProgram() const;
    // The "Allowed pages" field as it is stored.
    QString allowedOrigins() const;
    bool runnerStartsWithProgram() const;

    // A port field's text as a port: a decimal number from 1 to 65535 (blanks around allowed);
    // 0 for anything else.
    static quint16 parsePort(const QString &text);

signals:
    void webSocketStartRequested(ushort port);
    void webSocketStopRequested();
    void databaseStartRequested();
    void databaseStopRequested();
    void runnerStartRequested();
    void runnerStopRequested();
    void mcpStartRequested(ushort port);
    void mcpStopRequested();
    void mcpCopyTokenRequested();
    void mcpNewTokenRequested();
    // A port row's own Apply button.
    void webSocketPortApplyClicked();
    void mcpPortApplyClicked();

public slots:
    void onPollTimer();
    void onWsStartStop();
    void onDbStartStop();
    void onRunnerStartStop();
    void onWsClientCountChanged(int count);
    void onRunnerStatusChanged(int status);
    void onMcpStartStop();

private:
    void buildPage();
    void loadSettings();
    // Writes a setting as the user set it (a warning box when the file refuses it).
    void keepSetting(const SettingsKeys::Key &key, const QVariant &value);
    void sayNotKept(const SettingsKeys::Key &key);
    // The "On the local network" tick and the warning beside it, for the bindHost setting.
    void showNetworkWarning(const QString &bindHostSetting);
    // The warning while mcp/bindHost opens the MCP server beyond this computer.
    void showMcpNetworkWarning(const QString &bindHostSetting);
    void onNetworkTicked(bool onNetwork);
    void refreshWebSocketRow();
    void refreshDatabaseRow();
    void refreshRunnerRow();
    void refreshLoggingRow();
    void refreshMcpRow();
    void showStartsWithProgram(QCheckBox *check, bool built, bool stored);
    void refreshServerRow(BackgroundService *server, bool built, QLabel *status,
        QPushButton *button, bool showClients);
    void rewireRunnerThread(QRunnerThread *runner);
    quint16 portOrComplain(QLineEdit *edit, const QString &what);

    QCheckBox *m_wsCheck = nullptr;
    QLabel *m_wsStatus = nullptr;
    QLabel *m_wsLanWarning = nullptr;
    QLabel *m_mcpLanWarning = nullptr;
    QCheckBox *m_wsLanCheck = nullptr;
    QPushButton *m_wsBtn = nullptr;
    QLineEdit *m_wsPortEdit = nullptr;
    QPushButton *m_wsApplyBtn = nullptr;
    SettingsBinder *m_binder = new SettingsBinder(this, SettingsBinder::Keep::AtOnce);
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
    QLineEdit *m_mcpOriginsEdit = nullptr;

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
    QTimer m_pollTimer;
};
