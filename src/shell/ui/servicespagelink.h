#pragma once
// The settings dialog's services page over the running services: the dialog gets the WebSocket
// server, the database writer, the runner, the logging service and the MCP server to show, and its
// start and stop requests reach AppServices. The token requests stay with the main window, which
// owns the clipboard and the status bar. GUI thread.

class AppServices;
class SettingsDialog;

void linkServicesPage(SettingsDialog *dialog, AppServices &appServices);
