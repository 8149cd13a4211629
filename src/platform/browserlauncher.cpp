#include "platform/browserlauncher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <mutex>

#ifndef _WIN32
#include <signal.h>
#endif

namespace platform {

namespace {

// The launcher pages this program wrote and has not removed yet, and how long one stays.
struct LauncherPages
{
    std::mutex mutex;
    QStringList paths;
    std::atomic<int> lifetimeMs{60000};
    bool exitHookSet = false;
};

LauncherPages &launcherPages()
{
    static LauncherPages pages;
    return pages;
}

void removeLauncherPagesAtExit()
{
    SystemBrowserLauncher::removeLauncherPages();
}

void forgetLauncherPage(const QString &path)
{
    LauncherPages &pages = launcherPages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    if (pages.paths.removeAll(path) > 0)
        QFile::remove(path);
}

} // namespace

SystemBrowserLauncher::SystemBrowserLauncher(const QString &opener)
    : m_opener(opener)
{
}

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

QString SystemBrowserLauncher::redirectPage(const QUrl &url)
{
    // The runtime folder is this user's own (Qt makes it 0700 and checks its owner).
    const QString folder = launcherPageFolder();
    if (folder.isEmpty())
        return QString();
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QString();
    removeLeftoverPages();

    const QString address = url.toString(QUrl::FullyEncoded);
    QString script = address;
    script.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('<'), QStringLiteral("\\u003c"));
    const QString attribute = address.toHtmlEscaped();
    const QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                        "<meta name=\"referrer\" content=\"no-referrer\">"
                                        "<meta http-equiv=\"refresh\" content=\"0;url=%1\">"
                                        "<script>location.replace(\"%2\");</script></head>\n"
                                        "<body><a href=\"%1\">Open the page</a></body></html>\n")
                             .arg(attribute, script);
    // Made readable by this user only (QTemporaryFile creates it so).
    // Named after this process, so that a later start knows it for a page a crash left.
    QTemporaryFile page(
        folder + QStringLiteral("/page-%1-XXXXXX.html").arg(QCoreApplication::applicationPid()));
    page.setAutoRemove(false);
    if (!page.open() || page.write(html.toUtf8()) < 0 || !page.flush()) {
        page.setAutoRemove(true);
        return QString();
    }
    LauncherPages &pages = launcherPages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    pages.paths.append(page.fileName());
    if (!pages.exitHookSet && QCoreApplication::instance()) {
        // Runs as the application object goes, after the event loop that would run the timers.
        qAddPostRoutine(removeLauncherPagesAtExit);
        pages.exitHookSet = true;
    }
    return page.fileName();
}

QString SystemBrowserLauncher::launcherPageFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/morva-pages");
}

void SystemBrowserLauncher::removeLeftoverPages()
{
    const QString folder = launcherPageFolder();
    if (folder.isEmpty())
        return;
    static const QRegularExpression named(QStringLiteral("^page-(\\d+)-"));
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QFileInfoList pages = QDir(folder).entryInfoList(
        {QStringLiteral("page-*.html")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : pages) {
        const QRegularExpressionMatch match = named.match(info.fileName());
        const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        // A page of a process that is gone (it crashed before it removed its pages) goes at once;
        // one of a running program stays for that program to remove; any goes after ten minutes.
        bool gone = false;
#ifndef _WIN32
        gone = pid > 0 && pid != QCoreApplication::applicationPid() && ::kill(pid_t(pid), 0) != 0
            && errno == ESRCH;
#endif
        if (gone || info.lastModified().toUTC() < stale)
            QFile::remove(info.filePath());
    }
}

void SystemBrowserLauncher::removeAfterOpening(const QString &page)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(launcherPageLifetimeMs(), app, [page] { forgetLauncherPage(page); });
}

void SystemBrowserLauncher::setLauncherPageLifetimeMs(int ms)
{
    launcherPages().lifetimeMs = ms;
}

int SystemBrowserLauncher::launcherPageLifetimeMs()
{
    return launcherPages().lifetimeMs;
}

void SystemBrowserLauncher::removeLauncherPages()
{
    LauncherPages &pages = launcherPages();
    std::lock_guard<std::mutex> lock(pages.mutex);
    for (const QString &path : std::as_const(pages.paths))
        QFile::remove(path);
    pages.paths.clear();
}

bool SystemBrowserLauncher::openUrl(const QUrl &url)
{
    if (url.hasQuery() || url.hasFragment()) {
        const QString page = redirectPage(url);
        if (page.isEmpty())
            return false;
        if (!openPage(page)) {
            forgetLauncherPage(page);
            return false;
        }
        removeAfterOpening(page);
        return true;
    }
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
