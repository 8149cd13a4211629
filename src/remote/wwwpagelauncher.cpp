#include "remote/wwwpagelauncher.h"

#include "remote/websocketaccess.h"

#include <QUrl>

WwwPageLauncher::WwwPageLauncher(platform::BrowserLauncher &opener, std::function<quint16()> port)
    : m_opener(opener)
    , m_port(std::move(port))
{
}

bool WwwPageLauncher::openPage(const QString &path)
{
    // Without the store the token still holds until the program ends (ensureToken).
    const QString token = WebSocketAccess::ensureToken();
    return m_opener.openUrl(WebSocketAccess::pageUrl(path, token, m_port ? m_port() : 0));
}

bool WwwPageLauncher::openUrl(const QUrl &url)
{
    return m_opener.openUrl(url);
}
