#include "platform/browserlauncher.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

namespace platform {

SystemBrowserLauncher::SystemBrowserLauncher(const QString &opener) : m_opener(opener) {}

bool SystemBrowserLauncher::openPage(const QString &path)
{
    if (!m_opener.isEmpty())
        return QProcess::startDetached(m_opener, {QDir::toNativeSeparators(path)});
#ifdef _WIN32
    // "start" takes a window title before the path; the empty argument fills that place.
    return QProcess::startDetached(QStringLiteral("cmd.exe"),
                                   {QStringLiteral("/c"), QStringLiteral("start"), QString(), QDir::toNativeSeparators(path)});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QDir::toNativeSeparators(path)});
#endif
}

bool SystemBrowserLauncher::openUrl(const QUrl &url)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    if (!m_opener.isEmpty())
        return QProcess::startDetached(m_opener, {address});
#ifdef _WIN32
    // The shell would cut an unquoted address at its "&".
    QProcess process;
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(QStringLiteral("/c start \"\" \"%1\"").arg(address));
    return process.startDetached();
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {address});
#endif
}

SystemBrowserLauncher &SystemBrowserLauncher::instance()
{
    static SystemBrowserLauncher launcher;
    return launcher;
}

QString SystemBrowserLauncher::fileManagerName()
{
    return QStringLiteral("the file manager");
}

} // namespace platform
