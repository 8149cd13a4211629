// The launcher pages that carry the access token to the browser: each is named after the process
// that wrote it, and the pages of a process that is gone (a crash) are removed at the next start
// at once, not ten minutes later; a running program's pages stay for it to remove.

#include "platform/browserlauncher.h"
#include "waitbound.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using platform::SystemBrowserLauncher;

class TstBrowserLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QFile::setPermissions(
            m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void pagesOfAProcessThatIsGoneAreRemoved()
    {
        const QString page
            = SystemBrowserLauncher::redirectPage(QUrl(QStringLiteral("file:///x.html#token=t")));
        QVERIFY(!page.isEmpty());
        const QString folder = SystemBrowserLauncher::launcherPageFolder();
        QCOMPARE(QFileInfo(page).path(), folder);
        QVERIFY2(QFileInfo(page).fileName().startsWith(
                     QStringLiteral("page-%1-").arg(QCoreApplication::applicationPid())),
            qPrintable(page));

        // A process that has ended: its pid names no running program.
        QProcess ended;
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForStarted(morvatest::waitBound(60000)));
        const qint64 gonePid = ended.processId();
        QVERIFY(ended.waitForFinished(morvatest::waitBound(60000)));
        QVERIFY(gonePid > 0);
        const QString left
            = QDir(folder).filePath(QStringLiteral("page-%1-abcdef.html").arg(gonePid));
        // A program that still runs: this test's parent.
        const QString running
            = QDir(folder).filePath(QStringLiteral("page-%1-abcdef.html").arg(::getppid()));
        const QString unnamed = QDir(folder).filePath(QStringLiteral("page-abcdef.html"));
        for (const QString &path : {left, running, unnamed}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        SystemBrowserLauncher::removeLeftoverPages();
        QVERIFY(!QFile::exists(left));
        QVERIFY(QFile::exists(running));
        QVERIFY(QFile::exists(unnamed)); // not ten minutes old yet
        QVERIFY(QFile::exists(page)); // this program's own

        SystemBrowserLauncher::removeLauncherPages();
        QVERIFY(!QFile::exists(page));
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(TstBrowserLauncher)
#include "tst_browserlauncher.moc"
