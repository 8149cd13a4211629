// The device lock: a second holder is refused in this process and in another one, and the lock
// dies with the process that held it, also when that process crashes.

#include "platform/exclusivefilelock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

static constexpr char kChildVariable[] = "MORVA_LOCK_CHILD";

// The child takes the lock, says so, and waits to be killed.
static int runLockChild(const QByteArray &path)
{
    platform::ExclusiveFileLock lock;
    if (!lock.tryLock(QString::fromLocal8Bit(path))) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

class TestExclusiveFileLock : public QObject
{
    Q_OBJECT

private slots:
    void secondHolderInThisProcessIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dev.lock"));
        platform::ExclusiveFileLock first;
        platform::ExclusiveFileLock second;
        QVERIFY(first.tryLock(path));
        QVERIFY(!second.tryLock(path));
        QVERIFY(second.errorString().contains(QStringLiteral("held by another user")));
        first.unlock();
        QVERIFY(second.tryLock(path));
    }

    void lockInAFolderThatDoesNotExist()
    {
        platform::ExclusiveFileLock lock;
        QVERIFY(!lock.tryLock(QStringLiteral("/nonexistent-folder/dev.lock")));
        QVERIFY(!lock.isLocked());
        QVERIFY(!lock.errorString().isEmpty());
    }

    void crashedHolderReleasesTheLock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dev.lock"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY((said += child.readAllStandardOutput()).contains("locked")
            || child.state() != QProcess::Running);
        QCOMPARE(child.state(), QProcess::Running);

        platform::ExclusiveFileLock lock;
        QVERIFY(!lock.tryLock(path));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(lock.tryLock(path), qPrintable(lock.errorString()));
    }
};

int main(int argc, char *argv[])
{
    const QByteArray path = qgetenv(kChildVariable);
    if (!path.isEmpty())
        return runLockChild(path);
    QCoreApplication app(argc, argv);
    TestExclusiveFileLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exclusivefilelock.moc"
