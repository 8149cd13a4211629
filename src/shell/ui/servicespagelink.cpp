#include "shell/ui/servicespagelink.h"

#include "shell/ui/settingsdialog.h"
#include "execution/qrunnerthread.h"
#include "remote/mcpserver.h"
#include "remote/websocketserver.h"
#include "shell/appservices.h"

void linkServicesPage(SettingsDialog *dialog, AppServices &appServices)
{
    AppServices *services = &appServices;
    dialog->setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
    dialog->setWebSocketServer(services->webSocketServer());
    dialog->setDatabaseWorker(services->databaseWorker());
    dialog->setRunnerThread(services->runner());
    dialog->setLoggingService(services->loggingService());
    dialog->setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
    dialog->setMcpServer(services->mcpServer());
    QObject::connect(dialog, &SettingsDialog::mcpStartRequested, services,
        [services](ushort port) { services->startMcpServer(port); });
    QObject::connect(
        dialog, &SettingsDialog::mcpStopRequested, services, &AppServices::stopMcpServer);
    QObject::connect(dialog, &SettingsDialog::databaseStartRequested, services,
        &AppServices::startDatabaseWorker);
    QObject::connect(
        dialog, &SettingsDialog::databaseStopRequested, services, &AppServices::stopDatabaseWorker);
    QObject::connect(dialog, &SettingsDialog::runnerStartRequested, services,
        [services] { services->runner()->unpause(); });
    QObject::connect(dialog, &SettingsDialog::runnerStopRequested, services,
        [services] { services->runner()->pause(); });
    QObject::connect(dialog, &SettingsDialog::webSocketStartRequested, services,
        [services](ushort port) { services->startWebSocketServer(quint16(port)); });
    QObject::connect(dialog, &SettingsDialog::webSocketStopRequested, services,
        &AppServices::stopWebSocketServer);
    if (WebSocketServer *server = services->webSocketServer())
        QObject::connect(server, &WebSocketServer::clientCountChanged, dialog,
            &SettingsDialog::onWsClientCountChanged, Qt::QueuedConnection);
}
