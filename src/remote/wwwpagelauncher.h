#pragma once
// Opens the browser pages the program ships so that they can drive the WebSocket server: the page
// is opened as its local address with "#token=<access token>&port=<port>" (WebSocketAccess), the
// token made first when none exists, the port the server listens on asked at each open. The
// fragment never leaves the browser. Opening goes through another launcher (the system's). Any
// thread the given port function may be asked on.

#include "platform/browserlauncher.h"

#include <QtGlobal>

#include <functional>

class WwwPageLauncher : public platform::BrowserLauncher
{
public:
    WwwPageLauncher(platform::BrowserLauncher &opener, std::function<quint16()> port);

    // path: a page's local file.
    bool openPage(const QString &path) override;
    bool openUrl(const QUrl &url) override;

private:
    platform::BrowserLauncher &m_opener;
    std::function<quint16()> m_port;
};
