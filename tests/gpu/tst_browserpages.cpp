// The browser chart page launchers in a temporary folder tree with a fake launcher: which page of
// the "www" folders is opened (the search order), what the labels then say, the bar graph's
// second page on a timer, and the WebSocket port taken from the settings.

#include "core/appsettings.h"
#include "gpu/ui/bargraphwindow.h"
#include "gpu/ui/webviewwindow.h"
#include "platform/browserlauncher.h"
#include "platform/wwwpages.h"

#include "fakebrowserlauncher.h"
#include "testfolder.h"

#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

using FakeLauncher = FakeBrowserLauncher;

} // namespace

class TstBrowserPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_settings = std::make_unique<TestFolder>();
        AppSettings::setFilePathForTesting(m_settings->filePath(QStringLiteral("morva.ini")));
    }

    void init()
    {
        // <root>/build/bin is the program's folder, <root>/work the working folder.
        m_tree = std::make_unique<TestFolder>();
        QVERIFY(QDir().mkpath(m_tree->filePath(QStringLiteral("build/bin"))));
        QVERIFY(QDir().mkpath(m_tree->filePath(QStringLiteral("work"))));
        m_folders = {m_tree->filePath(QStringLiteral("build/bin")),
            m_tree->filePath(QStringLiteral("work"))};
    }

    void searchOrder_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("beside the program before the working folder")
            << QStringList{"build/bin/www/webview.html", "work/src/www/webview.html"}
            << "build/bin/www/webview.html";
        QTest::newRow("working folder src/www before its www")
            << QStringList{"work/www/webview.html", "work/src/www/webview.html"}
            << "work/src/www/webview.html";
        QTest::newRow("working folder before the program's parents") << QStringList{
            "build/www/webview.html", "work/www/webview.html"} << "work/www/webview.html";
        QTest::newRow("one up before two up") << QStringList{"www/webview.html",
            "build/src/www/webview.html"} << "build/src/www/webview.html";
        QTest::newRow("two up, src")
            << QStringList{"src/www/webview.html"} << "src/www/webview.html";
        QTest::newRow("nowhere") << QStringList{} << QString();
    }

    void searchOrder()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        for (const QString &file : present)
            QVERIFY(m_tree->write(file, "<html></html>"));
        const QString found = platform::findWwwPage(m_folders, {QStringLiteral("webview.html")});
        if (expected.isEmpty())
            QVERIFY(found.isEmpty());
        else
            QCOMPARE(found, QFileInfo(m_tree->filePath(expected)).absoluteFilePath());
    }

    void webViewOpensThePageBesideTheProgram()
    {
        QVERIFY(m_tree->write(QStringLiteral("build/bin/www/webview.html"), "<html></html>"));
        QVERIFY(m_tree->write(QStringLiteral("work/src/www/webview.html"), "<html></html>"));
        FakeLauncher launcher;
        WebViewWindow window(nullptr, &launcher, m_folders);
        const QString page
            = QFileInfo(m_tree->filePath(QStringLiteral("build/bin/www/webview.html")))
                  .absoluteFilePath();
        QCOMPARE(launcher.opened, QStringList{page});
        QVERIFY(window.labelText().startsWith(QStringLiteral("<h2>Browser Opened</h2>")));
        QVERIFY(window.labelText().contains(page));
    }

    void webViewWithoutAPageStartsNothing()
    {
        FakeLauncher launcher;
        WebViewWindow window(nullptr, &launcher, m_folders);
        QVERIFY(launcher.opened.isEmpty());
        QVERIFY(window.labelText().contains(
            QStringLiteral("Could not find <code>www/webview.html</code>")));
    }

    void webViewReportsAFailedStart()
    {
        QVERIFY(m_tree->write(QStringLiteral("work/www/webview.html"), "<html></html>"));
        FakeLauncher launcher;
        launcher.succeed = false;
        WebViewWindow window(nullptr, &launcher, m_folders);
        QCOMPARE(launcher.opened.size(), 1);
        QCOMPARE(window.labelText(),
            QStringLiteral("<h2>Error</h2><p>Could not launch system browser.</p>"));
    }

    void barGraphPrefersTheNewPageAnywhere()
    {
        // The old page beside the program loses against the new page above it: every place of
        // the first name is tried before the second name.
        QVERIFY(m_tree->write(QStringLiteral("build/bin/www/bargraph.html"), "<html></html>"));
        QVERIFY(m_tree->write(QStringLiteral("build/src/www/bargraph-new.html"), "<html></html>"));
        FakeLauncher launcher;
        BarGraphWindow window(nullptr, &launcher, m_folders);
        QCOMPARE(launcher.opened,
            QStringList{
                QFileInfo(m_tree->filePath(QStringLiteral("build/src/www/bargraph-new.html")))
                    .absoluteFilePath()});
        QVERIFY(window.labelText().contains(QStringLiteral("<li><b>bargraph-new.html</b></li>")));
    }

    void barGraphOpensTheChartOnATimerAndNamesTheConfiguredPort()
    {
        AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketPort, 40404);
        QVERIFY(m_tree->write(QStringLiteral("build/bin/www/bargraph-new.html"), "<html></html>"));
        QVERIFY(
            m_tree->write(QStringLiteral("build/bin/www/barchart/index.html"), "<html></html>"));
        FakeLauncher launcher;
        BarGraphWindow window(nullptr, &launcher, m_folders);
        // The constructor returns before the chart is opened: the GUI thread never sleeps.
        QCOMPARE(launcher.opened.size(), 1);
        QTRY_COMPARE(launcher.opened.size(), 2);
        QVERIFY(launcher.opened.at(1).endsWith(QStringLiteral("barchart/index.html")));
        QTRY_VERIFY(window.labelText().contains(QStringLiteral(
            "<ul style='text-align: left;'><li><b>bargraph-new.html</b></li><li><b>D3 Bar "
            "Chart</b></li></ul>")));
        QVERIFY(window.labelText().contains(QStringLiteral("WebSocket port 40404")));
        AppSettings::instance().setValue(
            SettingsKeys::ServicesWebsocketPort, SettingsKeys::ServicesWebsocketPort.defaultValue);
    }

    void barGraphWithOnlyTheChart()
    {
        QVERIFY(m_tree->write(QStringLiteral("work/www/barchart/index.html"), "<html></html>"));
        FakeLauncher launcher;
        BarGraphWindow window(nullptr, &launcher, m_folders);
        QTRY_VERIFY(window.labelText().contains(
            QStringLiteral("<ul style='text-align: left;'><li><b>D3 Bar Chart</b></li></ul>")));
        QVERIFY(window.labelText().contains(QStringLiteral("WebSocket port 33333")));
    }

    void barGraphWithoutPages()
    {
        FakeLauncher launcher;
        BarGraphWindow window(nullptr, &launcher, m_folders);
        QVERIFY(launcher.opened.isEmpty());
        QVERIFY(window.labelText().contains(
            QStringLiteral("Could not find any bar graph visualization files.")));
    }

    void aPathWithBlanksIsOneArgument()
    {
        const QString opener = recordingOpener();
        QVERIFY(!opener.isEmpty());
        const QString page = m_tree->filePath(QStringLiteral("my pages/web view.html"));
        platform::SystemBrowserLauncher launcher(opener);
        QVERIFY(launcher.openPage(page));
        QTRY_VERIFY(QFileInfo(m_tree->filePath(QStringLiteral("arguments.txt"))).size() > 0);
        QCOMPARE(QString::fromUtf8(m_tree->read(QStringLiteral("arguments.txt"))),
            QStringLiteral("1|") + page);
    }

    void anAddressWithATokenNeverStandsOnTheCommandLine()
    {
        const QString opener = recordingOpener();
        QVERIFY(!opener.isEmpty());
        platform::SystemBrowserLauncher launcher(opener);
        const QUrl address(
            QStringLiteral("file:///opt/morva/www/job%20control.html#token=s3cr3t&port=33334"));
        QVERIFY(launcher.openUrl(address));
        QTRY_VERIFY(QFileInfo(m_tree->filePath(QStringLiteral("arguments.txt"))).size() > 0);
        const QString said = QString::fromUtf8(m_tree->read(QStringLiteral("arguments.txt")));
        QVERIFY2(said.startsWith(QStringLiteral("1|")) && !said.contains(QStringLiteral("s3cr3t")),
            qPrintable(said));
        // The opener got the redirect page, which holds the address (escaped for HTML and script).
        QFile page(said.mid(2));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        const QString html = QString::fromUtf8(page.readAll());
        QVERIFY(html.contains(QStringLiteral(
            "url=file:///opt/morva/www/job%20control.html#token=s3cr3t&amp;port=33334")));
        QVERIFY(html.contains(QStringLiteral("location.replace(\"file:///opt/morva/www/"
                                             "job%20control.html#token=s3cr3t&port=33334\")")));
        QCOMPARE(
            page.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        page.remove();
    }

    void launcherPagesGoOnceReadAndAtExit()
    {
        // The page that carries the token stays only as long as a browser takes to read it.
        const QString opener = recordingOpener();
        QVERIFY(!opener.isEmpty());
        platform::SystemBrowserLauncher launcher(opener);
        const int lifetime = platform::SystemBrowserLauncher::launcherPageLifetimeMs();
        auto restore = qScopeGuard(
            [lifetime] { platform::SystemBrowserLauncher::setLauncherPageLifetimeMs(lifetime); });
        const QUrl address(
            QStringLiteral("file:///opt/morva/www/jobcontrol.html#token=s3cr3t&port=33334"));
        const auto openedPage = [this, &launcher, &address]() -> QString {
            QFile::remove(m_tree->filePath(QStringLiteral("arguments.txt")));
            if (!launcher.openUrl(address))
                return QString();
            if (!QTest::qWaitFor([this] {
                    return QFileInfo(m_tree->filePath(QStringLiteral("arguments.txt"))).size() > 0;
                }))
                return QString();
            return QString::fromUtf8(m_tree->read(QStringLiteral("arguments.txt"))).mid(2);
        };

        platform::SystemBrowserLauncher::setLauncherPageLifetimeMs(50);
        QStringList pages;
        for (int i = 0; i < 3; ++i)
            pages << openedPage();
        QVERIFY(!pages.contains(QString()));
        for (const QString &page : std::as_const(pages))
            QTRY_VERIFY2(!QFile::exists(page), qPrintable(page));

        // Still there when the program ends: removed then.
        platform::SystemBrowserLauncher::setLauncherPageLifetimeMs(600000);
        pages.clear();
        for (int i = 0; i < 3; ++i)
            pages << openedPage();
        for (const QString &page : std::as_const(pages))
            QVERIFY2(!page.isEmpty() && QFile::exists(page), qPrintable(page));
        platform::SystemBrowserLauncher::removeLauncherPages();
        for (const QString &page : std::as_const(pages))
            QVERIFY2(!QFile::exists(page), qPrintable(page));

        // An opener that does not start leaves no page behind.
        platform::SystemBrowserLauncher broken(m_tree->filePath(QStringLiteral("no-such-opener")));
        const QString folder
            = QFileInfo(platform::SystemBrowserLauncher::redirectPage(address)).path();
        platform::SystemBrowserLauncher::removeLauncherPages();
        const QStringList before = QDir(folder).entryList(QDir::Files);
        QVERIFY(!broken.openUrl(address));
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
    }

    void redirectPageEscapesTheAddress()
    {
        // Quotes and angle brackets of an address end neither the attribute nor the script.
        const QString page = platform::SystemBrowserLauncher::redirectPage(
            QUrl(QStringLiteral("file:///w/p.html#a=\"</script><b x='1'>\\")));
        QVERIFY(!page.isEmpty());
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QCOMPARE(html.count(QStringLiteral("</script>")), 1);
        QVERIFY2(!html.contains(QStringLiteral("<b x")), qPrintable(html));
        file.remove();
    }

private:
    // An opener that writes down how many arguments it got and the first one, in arguments.txt
    // of the tree; its path, empty when it could not be made.
    QString recordingOpener()
    {
        const QString record = m_tree->filePath(QStringLiteral("arguments.txt"));
        const QString opener = m_tree->filePath(QStringLiteral("opener.sh"));
        if (!m_tree->write(QStringLiteral("opener.sh"),
                QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1'\n")
                    .arg(record)
                    .toUtf8())
            || !QFile::setPermissions(
                opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QString();
        return opener;
    }

    std::unique_ptr<TestFolder> m_settings;
    std::unique_ptr<TestFolder> m_tree;
    platform::WwwFolders m_folders;
};

QTEST_MAIN(TstBrowserPages)
#include "tst_browserpages.moc"
