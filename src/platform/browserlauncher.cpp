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
