// Crash-dump names and the Linux crash handler: a child copy of this test installs the handler,
// crashes for real, and the parent looks at the dump it left in a redirected data folder.

#include "platform/crashdumpname.h"
#include "platform/crashhandler.h"
#include "platform/knownfolders.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Plays two roles in one executable, told apart by this environment variable: when it is set to a
// mode, main() installs the handler and crashes in that way; otherwise it runs the tests. A crash
// test builds an environment with a temporary data folder, starts the executable again through
// runChild(), then checks how the child ended, what it printed and which dump it left.
// singleDump() ties the dump to that run by matching its name against the times noted around the
// child. The remaining tests call the naming, calendar and folder functions directly, without a
// child.
constexpr char kChildVariable[] = "TST_CRASH_CHILD";

// What the child does, chosen by the parent through the environment.
int runCrashChild(const QByteArray &mode)
{
    platform::CrashHandler::install();
    // Printed before the crash and flushed by hand, because text still in the stdio buffer is lost
    // when a signal ends the process.
    std::printf("folder=%s\n", qPrintable(platform::CrashHandler::dumpFolder()));
    std::fflush(stdout);
    if (mode == "segv") {
        // Both the pointer and its target are volatile, so the compiler can neither assume the
        // null value nor drop the write; the fault has to happen at run time.
        volatile int *volatile nowhere = nullptr;
        *nowhere = 42;
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "fpe") {
        // Only sends the signal; no instruction faults. If the handler merely returned, the
        // program would carry on to the return below.
        std::raise(SIGFPE);
    }
    // An unknown mode ends here too. The parent sees a normal exit, which fails its check for
    // CrashExit.
    return 3; // not reached for a crash
}

} // namespace

class tst_CrashHandler : public QObject
{
    Q_OBJECT

private:
    struct ChildRun
    {
        QProcess::ExitStatus status = QProcess::NormalExit;
        int exitCode = -1;
        QString stdOut;
        QDateTime before;
        QDateTime after;
    };

    // Runs this executable again in the given mode and waits for it to end. The zone must be the
    // one the child names its dump in, since the noted times are compared with that name as
    // wall-clock time.
    ChildRun runChild(const QByteArray &mode, const QProcessEnvironment &environment,
        const QString &workingDir, const QTimeZone &zone = QTimeZone::systemTimeZone())
    {
        ChildRun run;
        QProcess child;
        QProcessEnvironment env = environment;
        env.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(mode));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(workingDir);
        run.before = QDateTime::currentDateTime().toTimeZone(zone).addSecs(-1);
        child.start(QCoreApplication::applicationFilePath(), {});
        // A child that does not end within the bound is killed, so a handler that hangs cannot
        // hold up the test run.
        if (!child.waitForFinished(morvatest::waitBound(30000)))
            child.kill();
        run.after = QDateTime::currentDateTime().toTimeZone(zone).addSecs(1);
        run.status = child.exitStatus();
        run.exitCode = child.exitCode();
        run.stdOut = QString::fromLocal8Bit(child.readAllStandardOutput());
        return run;
    }

    static QProcessEnvironment environmentWithDataHome(const QString &dataHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed rather than set to an empty text, because the variable counts even when empty. A
        // value inherited from the tester's shell would otherwise add the memory map to every
        // dump.
        env.remove(QStringLiteral("MORVA_FULLDUMP"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        return env;
    }

    // The one dump in folder, checked to be named after a second between the run's bounds.
    static QString singleDump(const QString &folder, const ChildRun &run)
    {
        // A folder that does not exist lists no files, so a dump that was not written ends in the
        // same warning as one too many. On failure the result is an empty string, which callers
        // must check.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        if (files.size() != 1) {
            qWarning() << "dump folder" << folder << "holds" << files;
            return QString();
        }
        const QString name = files.first();
        // Tries each second of the run, as names hold whole seconds. The margins in runChild()
        // matter here: a child run from 5.9 s to 6.1 s gives bounds of 4.9 and 7.1, so the steps
        // 4.9, 5.9 and 6.9 cover second 6; with an end of 6.1 the loop would stop before it.
        for (QDateTime t = run.before; t <= run.after; t = t.addSecs(1)) {
            if (platform::CrashDumpName::fileName(t) == name)
                return QDir(folder).filePath(name);
        }
        qWarning() << "dump name" << name << "is not from the run's time";
        return QString();
    }

private slots:
    void fileName_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        QTest::newRow("design example")
            << QDateTime(QDate(2026, 6, 2), QTime(14, 15, 3)) << "crash-20260602-141503.dmp";
        QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0))
                                  << "crash-20260101-000000.dmp";
        QTest::newRow("end of day")
            << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << "crash-19991231-235959.dmp";
    }

    void fileName()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QCOMPARE(platform::CrashDumpName::fileName(time), expected);
    }

    void calendarFromSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("epoch") << qint64(0);
        // One second before the epoch is 1969-12-31 23:59:59. Division in C++ rounds towards zero,
        // so a plain -1 / 86400 would give day 0, which is 1970-01-01.
        QTest::newRow("before epoch") << qint64(-1);
        // 2000 is a leap year because it divides by 400; 2100 below divides by 100 but not by 400,
        // so its February has 28 days.
        QTest::newRow("leap day 2000")
            << QDateTime(QDate(2000, 2, 29), QTime(12, 0, 1), Qt::UTC).toSecsSinceEpoch();
        QTest::newRow("day after leap day 2024")
            << QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        QTest::newRow("2100 has no 29 Feb")
            << QDateTime(QDate(2100, 3, 1), QTime(6, 7, 8), Qt::UTC).toSecsSinceEpoch();
        QTest::newRow("design example")
            << QDateTime(QDate(2026, 6, 2), QTime(14, 15, 3), Qt::UTC).toSecsSinceEpoch();
        // The last second of a leap year, so it falls on day 366.
        QTest::newRow("year 2400")
            << QDateTime(QDate(2400, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
    }

    // The handler cannot call localtime; its own calendar must agree with Qt's.
    void calendarFromSeconds()
    {
        QFETCH(qint64, seconds);
        const QDateTime reference = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const platform::CrashDumpName::Time t = platform::CrashDumpName::fromSeconds(seconds);
        // Both sides are in UTC, so only the calendar arithmetic is compared and the machine's
        // time zone plays no part.
        QCOMPARE(
            QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::UTC),
            reference);
    }

    void formatRefusesShortBuffer()
    {
        // One byte too short: the name has 25 characters and needs 26 with its terminating NUL.
        // format() then reports 0, and otherwise the length without the NUL.
        char buffer[25];
        // Left at its defaults, which stand for 1970-01-01 00:00:00, as the name expected below
        // shows.
        platform::CrashDumpName::Time t;
        QCOMPARE(platform::CrashDumpName::format(t, buffer, sizeof buffer), std::size_t(0));
        char fits[26];
        QCOMPARE(platform::CrashDumpName::format(t, fits, sizeof fits), std::size_t(25));
        QCOMPARE(QByteArray(fits), QByteArray("crash-19700101-000000.dmp"));
    }

    void crashFolderFollowsDataHome()
    {
        QTemporaryDir dataHome;
        // Changes this process's own environment; the crash tests are not affected, since
        // environmentWithDataHome() sets the variable anew for each child.
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
        QCOMPARE(platform::KnownFolders::crashDumpFolder(),
            QDir(dataHome.path()).filePath("morva/crashes"));
        qunsetenv("XDG_DATA_HOME");
    }

    void segvWritesDump()
    {
        QTemporaryDir dataHome;
        // Kept apart from the data folder so that any file the handler drops in the working folder
        // can be noticed.
        QTemporaryDir work;
        const ChildRun run
            = runChild("segv", environmentWithDataHome(dataHome.path()), work.path());
        // The handler must not swallow the signal: after the dump the process still has to end by
        // it.
        QCOMPARE(run.status, QProcess::CrashExit);
        const QString folder = QDir(dataHome.path()).filePath(QStringLiteral("morva/crashes"));
        QVERIFY2(run.stdOut.contains(QStringLiteral("folder=") + folder), qPrintable(run.stdOut));
        const QString dump = singleDump(folder, run);
        QVERIFY(!dump.isEmpty());
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("signal: 11 (SIGSEGV)"), text.constData());
        // The null address that runCrashChild() writes to.
        QVERIFY(text.contains("address: 0x0\n"));
        QVERIFY(text.contains("backtrace:\n"));
        // More than the header: backtrace_symbols_fd wrote frames.
        QVERIFY(text.mid(text.indexOf("backtrace:\n")).count('\n') > 3);
        // The map belongs only to the dump asked for with MORVA_FULLDUMP, which this environment
        // lacks.
        QVERIFY(!text.contains("memory map"));
        // Nothing of the handler's in the working folder. A kernel core file, on a machine set to
        // write one there, is not the handler's.
        QStringList written = QDir(work.path()).entryList(QDir::Files);
        written.removeIf([](const QString &name) {
            return name == QLatin1String("core") || name.startsWith(QLatin1String("core."));
        });
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
    }

    // The handler cannot ask for local time in a crash; the offset prepared at install must hold.
    void dumpNameUsesLocalTime()
    {
        // This zone is 5 hours 30 minutes ahead of UTC. A dump named in UTC, or with the offset
        // cut to whole hours, would fall well outside the few seconds that singleDump() accepts.
        const QTimeZone zone("Asia/Kolkata");
        if (!zone.isValid())
            QSKIP("no time-zone data for Asia/Kolkata");
        QTemporaryDir dataHome;
        QProcessEnvironment env = environmentWithDataHome(dataHome.path());
        // Set for the child only; the parent converts its own times through the zone passed to
        // runChild().
        env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
        const ChildRun run = runChild("segv", env, dataHome.path(), zone);
        QCOMPARE(run.status, QProcess::CrashExit);
        QVERIFY(!singleDump(QDir(dataHome.path()).filePath(QStringLiteral("morva/crashes")), run)
                     .isEmpty());
    }

    void signalsAreReRaised_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("abort") << QByteArray("abort") << QByteArray("signal: 6 (SIGABRT)");
        QTest::newRow("raised fpe") << QByteArray("fpe") << QByteArray("signal: 8 (SIGFPE)");
    }

    // Even a signal the program raised itself ends the process after the dump.
    void signalsAreReRaised()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, line);
        QTemporaryDir dataHome;
        const ChildRun run
            = runChild(mode, environmentWithDataHome(dataHome.path()), dataHome.path());
        QCOMPARE(run.status, QProcess::CrashExit);
        const QString dump
            = singleDump(QDir(dataHome.path()).filePath(QStringLiteral("morva/crashes")), run);
        QVERIFY(!dump.isEmpty());
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(line));
    }

    // Defined with an empty value still asks for the larger dump.
    void fullDumpAddsMemoryMap()
    {
        QTemporaryDir dataHome;
        QProcessEnvironment env = environmentWithDataHome(dataHome.path());
        // A null QString still defines the variable, with nothing after the equals sign.
        env.insert(QStringLiteral("MORVA_FULLDUMP"), QString());
        const ChildRun run = runChild("segv", env, dataHome.path());
        QCOMPARE(run.status, QProcess::CrashExit);
        const QString dump
            = singleDump(QDir(dataHome.path()).filePath(QStringLiteral("morva/crashes")), run);
        QVERIFY(!dump.isEmpty());
        QFile file(dump);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("memory map (/proc/self/maps):\n"));
        // An entry from the map itself, so the heading alone is not enough to pass.
        QVERIFY(text.contains("[stack]"));
    }

    // No usable data folder: the dump goes to "MiniDump.dmp" in the working folder.
    void fallbackToWorkingFolder()
    {
        QTemporaryDir work;
        // XDG_DATA_HOME must hold an absolute path, so a relative one counts as no data folder.
        const ChildRun run = runChild(
            "segv", environmentWithDataHome(QStringLiteral("relative/data")), work.path());
        QCOMPARE(run.status, QProcess::CrashExit);
        // The line break right after the equals sign shows that dumpFolder() returned an empty
        // text.
        QVERIFY2(run.stdOut.contains(QStringLiteral("folder=\n")), qPrintable(run.stdOut));
        QFile file(QDir(work.path()).filePath(QStringLiteral("MiniDump.dmp")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("SIGSEGV"));
        // The relative path must not have been created under the working folder either.
        QVERIFY(!QDir(work.path()).exists(QStringLiteral("relative")));
    }
};

int main(int argc, char *argv[])
{
    // Checked before the application object exists, so the child crashes without Qt's application
    // set up and never starts the tests, which would launch further children.
    const QByteArray mode = qgetenv(kChildVariable);
    if (!mode.isEmpty())
        return runCrashChild(mode);
    // Needed in the parent: runChild() asks it for the path of this executable.
    QCoreApplication app(argc, argv);
    tst_CrashHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashhandler.moc"
