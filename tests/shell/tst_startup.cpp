// The real program started headless from a private copy of the install folder: the EDIABAS
// binding it logs, the missing-library path that must not block on a box, the translate mode, its
// log on a pipe, a second instance beside a running one, the command line that answers without
// starting, the orderly end on SIGTERM, SIGINT and SIGHUP, and
// the crash handler that start-up installs. The copy runs portable (its files beside it), with
// HOME and the XDG folders in its temporary folder.

#include "childendswithtest.h"
#include "loglines.h"
#include "platform/crashdumpname.h"
#include "waitbound.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>

namespace {

enum class LibraryPlace { Subfolder, TopLevel, None };

// The executable and, as asked, the EDIABAS stand-in copied into a temporary folder, so that
// "morva.ini" and "morva.log" beside the executable belong to the test alone.
class InstallCopy
{
public:
    explicit InstallCopy(LibraryPlace place)
    {
        const QDir bin(qEnvironmentVariable("MORVA_BIN_DIR"));
        m_ok = QFile::copy(bin.filePath(QStringLiteral("morva")), executable());
        const QString library = bin.filePath(QStringLiteral("ediabaslib/libapi64.so"));
        if (place == LibraryPlace::Subfolder) {
            // The stand-in with the EdiabasLib.config the build ships beside it.
            m_ok = m_ok && QDir(m_dir.path()).mkdir(QStringLiteral("ediabaslib"))
                && QFile::copy(library, m_dir.filePath(QStringLiteral("ediabaslib/libapi64.so")))
                && QFile::copy(bin.filePath(QStringLiteral("ediabaslib/EdiabasLib.config")),
                    m_dir.filePath(QStringLiteral("ediabaslib/EdiabasLib.config")));
        } else if (place == LibraryPlace::TopLevel) {
            m_ok = m_ok && QFile::copy(library, m_dir.filePath(QStringLiteral("libapi64.so")));
        }
        QDir(m_dir.path()).mkdir(QStringLiteral("data"));
        QDir(m_dir.path()).mkdir(QStringLiteral("work"));
        // The WebSocket server listens on a port the system picks free: another copy of the
        // program on this machine may hold the default ones (33333, then 33334).
        setSetting(QStringLiteral("services/websocket/port"), 0);
    }

    bool ok() const { return m_ok && m_dir.isValid(); }
    // The shipped folder beside the build's executable (for example "translations") copied along.
    bool ship(const QString &folder)
    {
        const QDir from(QDir(qEnvironmentVariable("MORVA_BIN_DIR")).filePath(folder));
        if (!QDir(m_dir.path()).mkpath(folder))
            return false;
        for (const QString &file : from.entryList(QDir::Files)) {
            if (!QFile::copy(from.filePath(file), QDir(m_dir.filePath(folder)).filePath(file)))
                return false;
        }
        return !from.entryList(QDir::Files).isEmpty();
    }
    QString path() const { return m_dir.path(); }
    QString executable() const { return m_dir.filePath(QStringLiteral("morva")); }
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    // Everything the copy holds below its folder, as relative paths.
    QStringList files() const
    {
        QStringList found;
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(m_dir.path()).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    void setSetting(const QString &key, const QVariant &value)
    {
        QSettings settings(m_dir.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QString log(const QString &name = QStringLiteral("morva.log")) const
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void start(QProcess &process, const QStringList &arguments = {}) const
    {
        startAsIs(process, QStringList{QStringLiteral("--portable")} + arguments);
    }

    // Started without --portable (the command line is the test's own).
    void startAsIs(QProcess &process, const QStringList &arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(
            QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("home/state")));
        env.remove(QStringLiteral("QT_THEMES"));
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.filePath(QStringLiteral("work")));
        // A killed test leaves no program behind (its WebSocket server listens).
        morvatest::startEndingWithTest(process, executable(), arguments);
    }

    void setEnvironment(const QString &name, const QString &value)
    {
        m_environment.insert(name, value);
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
    QHash<QString, QString> m_environment;
};

// The logs of earlier starts kept beside the copy's "morva.log".
QStringList keptLogs(const InstallCopy &install)
{
    return QDir(install.path()).entryList({QStringLiteral("morva-2*.log")}, QDir::Files);
}

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(morvatest::waitBound(10000));
    }
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void bindsEdiabasLibFromSubfolder_data()
    {
        QTest::addColumn<QString>("setting"); // empty: not in the file
        QTest::newRow("default") << QString();
        QTest::newRow("mixed case") << QStringLiteral("EdiabasLib");
    }

    void bindsEdiabasLibFromSubfolder()
    {
        QFETCH(QString, setting);
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        if (!setting.isEmpty())
            install.setSetting(QStringLiteral("ediabas/implementation"), setting);
        QProcess morva;
        install.start(morva);
        QVERIFY(morva.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(install.log().contains(QStringLiteral("  EcuPath: ")), 30000);
        const QString log = install.log();
        QVERIFY(log.contains(QStringLiteral("implementation setting: ediabaslib")));
        const QString library = QDir::toNativeSeparators(
            QDir(install.path()).filePath(QStringLiteral("ediabaslib/libapi64.so")));
        QVERIFY2(log.contains(QStringLiteral("using canonical subfolder: ") + library),
            morvatest::logLines(log).constData());
        QVERIFY(log.contains(QStringLiteral("dlopen(") + library + QStringLiteral(") -> OK")));
        // This build names its own things: no Windows library, loader or folder in the log.
        for (const char *windowsWord :
            {"api64.dll", "LoadLibraryExW", "GetLastError", "morva.exe", "C:\\"})
            QVERIFY2(!log.contains(QLatin1String(windowsWord)), windowsWord);
        // The report on the stand-in: where it is, what its version resource says it is, and the
        // EcuPath of the EdiabasLib.config shipped beside it.
        QVERIFY2(log.contains(QStringLiteral("loaded libapi64.so: ") + library),
            morvatest::logLines(log).constData());
        QVERIFY(log.contains(QStringLiteral("  implementation: ediabaslib")));
        QVERIFY(log.contains(QStringLiteral("  version: " API64_EXPECTED_VERSION)));
        QVERIFY(log.contains(QStringLiteral("  EcuPath: ")
            + QDir::toNativeSeparators(QDir(install.path()).filePath("ecu"))));
        // Binding the library raises no error (other services log their own lines meanwhile).
        QVERIFY2(
            !log.contains(QStringLiteral(" ERROR ediabas:")), morvatest::logLines(log).constData());
        QCOMPARE(morva.state(), QProcess::Running);
        stop(morva);
    }

    void fallsBackToTopLevelLibrary()
    {
        InstallCopy install(LibraryPlace::TopLevel);
        QVERIFY(install.ok());
        QProcess morva;
        install.start(morva);
        QTRY_VERIFY_WITH_TIMEOUT(install.log().contains(QStringLiteral("  EcuPath: ")), 30000);
        const QString library = QDir::toNativeSeparators(
            QDir(install.path()).filePath(QStringLiteral("libapi64.so")));
        const QString log = install.log();
        QVERIFY2(
            log.contains(QStringLiteral("EdiabasLib subfolder missing; falling back to top-level: ")
                + library),
            morvatest::logLines(log).constData());
        QVERIFY(log.contains(QStringLiteral("loaded libapi64.so: ") + library));
        // Without a config beside it the stand-in is still known by its version resource.
        QVERIFY(log.contains(QStringLiteral("  implementation: ediabaslib")));
        QVERIFY(log.contains(QStringLiteral("  EcuPath: (not set)")));
        stop(morva);
    }

    // A new user's log: what start-up found, at INFO and above, no DEBUG lines nobody asked for
    // and no error when nothing is wrong.
    void freshStartLogsNoDebugAndNoError()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        QProcess morva;
        install.start(morva);
        QVERIFY(morva.waitForStarted());
        // The first-run port detection runs while the main window is built.
        QTRY_VERIFY_WITH_TIMEOUT(
            install.log().contains(QStringLiteral("first-run auto-detect")), 30000);
        const QString log = install.log();
        QVERIFY2(log.contains(QStringLiteral(" INFO  ediabas: implementation setting: ediabaslib")),
            morvatest::logLines(log).constData());
        QVERIFY2(!log.contains(QStringLiteral(" DEBUG ")),
            morvatest::logLines(log, {QStringLiteral(" DEBUG ")}).constData());
        QVERIFY2(!log.contains(QStringLiteral(" ERROR ")), morvatest::logLines(log).constData());
        stop(morva);
    }

    void bmwModeLoadsNothing()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        install.setSetting(QStringLiteral("ediabas/implementation"), QStringLiteral("BMW"));
        QProcess morva;
        install.start(morva);
        QTRY_VERIFY_WITH_TIMEOUT(
            install.log().contains(
                QStringLiteral("BMW mode: libapi64.so will resolve from the library search path")),
            30000);
        QVERIFY(install.log().contains(QStringLiteral("implementation setting: bmw")));
        // The window comes up and the loop runs; the library was never looked for.
        // literal wait: a wait that must not end; a slower machine weakens it, never fails it
        QVERIFY(!morva.waitForFinished(1000));
        QVERIFY(!install.log().contains(QStringLiteral("loaded libapi64.so")));
        QVERIFY(!install.log().contains(QStringLiteral("dlopen")));
        stop(morva);
    }

    // Headless, the "EdiabasLib not found" box would wait for a click nobody can give.
    void missingLibraryDoesNotBlock()
    {
        InstallCopy install(LibraryPlace::None);
        QVERIFY(install.ok());
        QProcess morva;
        install.start(morva, {QStringLiteral("translate")});
        QVERIFY(morva.waitForFinished(morvatest::waitBound(30000)));
        QCOMPARE(morva.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morva.exitCode(), 1);
        // No translations folder in this install: the batch conversion says so and fails.
        QVERIFY(QString::fromLocal8Bit(morva.readAllStandardOutput())
                    .contains(QStringLiteral("ERROR: translations dir not found")));
        const QString log = install.log();
        QVERIFY2(log.contains(QStringLiteral("EdiabasLib not found at subPath or topPath; will "
                                             "fall back to the library search path")),
            morvatest::logLines(log).constData());
        QVERIFY(!log.contains(QStringLiteral("loaded libapi64.so")));
    }

    // Out of the box, from an empty working folder: the batch mode converts the sample sources
    // shipped beside the program, prints only its own lines, and keeps the log of the start
    // before it under that start's time.
    void translateWorksOutOfTheBoxAndKeepsTheLastLog()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        QVERIFY(install.ship(QStringLiteral("translations")));
        for (int run = 1; run <= 2; ++run) {
            QProcess morva;
            install.start(morva, {QStringLiteral("translate")});
            QVERIFY(morva.waitForFinished(morvatest::waitBound(30000)));
            const QString out = QString::fromLocal8Bit(morva.readAllStandardOutput());
            QCOMPARE(morva.exitCode(), 0);
            QVERIFY2(
                out.startsWith(QStringLiteral("=== txt -> po conversion ===")), qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("jobs_all_en_EN.txt -> jobs_all_en_EN.po")),
                qPrintable(out));
            if (run == 1)
                QVERIFY(keptLogs(install).isEmpty());
        }
        QVERIFY(QFile::exists(
            QDir(install.path()).filePath(QStringLiteral("translations/jobs_all_en_EN.po"))));
        // The first run's log survived the second start.
        const QStringList kept = keptLogs(install);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(install.log(kept.first())
                     .contains(QStringLiteral("implementation setting: ediabaslib")),
            morvatest::logLines(install.log(kept.first())).constData());
        QVERIFY(install.log().contains(QStringLiteral("implementation setting: ediabaslib")));
    }

    // The log on standard output reaches a pipe as it is written (a service manager's journal, a
    // terminal multiplexer), not a block at a time or only at the end.
    void logReachesAPipeLineByLine()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        QProcess morva;
        install.start(morva);
        QVERIFY(morva.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            install.log().contains(QStringLiteral("first-run auto-detect")), 30000);
        // The program goes on running and says little more: a buffered stream would hold this
        // line until its buffer filled or the program ended.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += morva.readAllStandardOutput()).contains("first-run auto-detect"), 30000);
        QCOMPARE(morva.state(), QProcess::Running);
        stop(morva);
    }

    // A second instance of the same copy leaves the running one's morva.log where it is and whole,
    // and writes a log of its own beside it, named for its start, that says why.
    void secondInstanceLeavesTheFirstsLogAlone()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        QProcess first;
        install.start(first);
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(install.log().contains(QStringLiteral("  EcuPath: ")), 30000);
        const QString firstLog = install.log();
        QVERIFY(keptLogs(install).isEmpty());

        QProcess second;
        install.start(second);
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(keptLogs(install).size() == 1
                && install.log(keptLogs(install).constFirst()).contains(QStringLiteral("  EcuPath: ")),
            30000);
        const QString secondLog = install.log(keptLogs(install).constFirst());
        const QString path = QDir(install.path()).filePath(QStringLiteral("morva.log"));
        QVERIFY2(secondLog.contains(
                     QStringLiteral("another running instance writes %1, so this one "
                                    "writes %2")
                         .arg(path, QDir(install.path()).filePath(keptLogs(install).constFirst()))),
            morvatest::logLines(secondLog).constData());
        const QString firstNow = install.log();
        QVERIFY2(firstNow.startsWith(firstLog), morvatest::logLines(firstNow).constData());
        QVERIFY2(!firstNow.contains(QStringLiteral("another running instance")),
            morvatest::logLines(firstNow).constData());
        QCOMPARE(first.state(), QProcess::Running);
        stop(second);
        stop(first);
    }

    // --help, --version and a wrong command line answer at once, without a window, a display or
    // a single file written.
    void commandLineAnswersWithoutStarting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--log-level <level>"
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "--portable"
                            << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << "Morva 2.0 " MORVA_EXPECTED_VERSION "\n"
            << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                        << "Unknown option 'frobnicate'.";
        QTest::newRow("unknown word") << QStringList{"simulaton"} << 2 << ""
                                      << "Unknown argument 'simulaton'.";
    }

    void commandLineAnswersWithoutStarting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        const QStringList before = install.files();
        install.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        install.setEnvironment(QStringLiteral("DISPLAY"), QStringLiteral(":none"));
        QProcess morva;
        install.startAsIs(morva, arguments);
        QVERIFY(morva.waitForFinished(morvatest::waitBound(30000)));
        QCOMPARE(morva.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morva.exitCode(), exitCode);
        const QString stdOut = QString::fromLocal8Bit(morva.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(morva.readAllStandardError());
        if (exitCode == 0) {
            QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
            QVERIFY2(stdErr.isEmpty(), qPrintable(stdErr));
            if (arguments.first() == QLatin1String("--version"))
                QCOMPARE(stdOut, out);
        } else {
            // The error first, then the help.
            QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
            QVERIFY2(stdErr.contains(QStringLiteral("Usage: ")), qPrintable(stdErr));
            QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
        }
        QCOMPARE(install.files(), before);
    }

    // A logout, Ctrl+C and a closed terminal end the program through its orderly shutdown: the
    // shutdown's log lines, status 0 and the day database closed (no -wal or -shm left).
    void terminationSignalsShutDownInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }

    void terminationSignalsShutDownInOrder()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        // The shutdown's own trace lines ("main" at DEBUG).
        install.setEnvironment(QStringLiteral("MORVA_DEV_LOGGING"), QStringLiteral("main"));
        // No browser pages here: the WebSocket server stays off.
        install.setSetting(QStringLiteral("services/websocket/enabled"), false);
        QProcess morva;
        install.start(morva);
        QVERIFY(morva.waitForStarted());
        // The window is up and the services run once the first-run port scan has answered.
        QTRY_VERIFY_WITH_TIMEOUT(
            install.log().contains(QStringLiteral("first-run auto-detect")), 30000);
        const QString database
            = QDir(install.path())
                  .filePath(QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"))
                      + QStringLiteral(".db"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(database), 30000);

        QCOMPARE(::kill(static_cast<pid_t>(morva.processId()), signalNumber), 0);
        QVERIFY(morva.waitForFinished(morvatest::waitBound(60000)));

        QCOMPARE(morva.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morva.exitCode(), 0);
        const QString log = install.log();
        const qsizetype received = log.indexOf(name + QStringLiteral(" received, shutting down"));
        const qsizetype begun = log.indexOf(QStringLiteral("> AppServices::shutDown"));
        const qsizetype done = log.indexOf(QStringLiteral("< AppServices::shutDown"));
        const qsizetype ended = log.indexOf(QStringLiteral("Morva ended with status 0"));
        QVERIFY2(received >= 0 && received < begun && begun < done && done < ended,
            morvatest::logLines(log).constData());
        QVERIFY(QFile::exists(database));
        QVERIFY2(!QFile::exists(database + QStringLiteral("-wal")),
            qPrintable(install.files().join(' ')));
        QVERIFY(!QFile::exists(database + QStringLiteral("-shm")));
        // The window's state was stored as at a close by the user.
        QSettings settings(
            QDir(install.path()).filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        QVERIFY(settings.contains(QStringLiteral("windows/geometry")));
    }

    // A dashboards folder holding what is no dashboard (a link to /dev/zero, a FIFO, a 5 MB file)
    // beside one that is, with the dashboard window remembered as open, started headless, where
    // there is no OpenGL: each of the three is named in the log and left unread, the program stays
    // in its normal memory, the window opens and says in the canvas's place that it cannot draw
    // there, and the program runs on and ends in order.
    void dashboardsFolderOfWhatIsNoDashboard()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        install.setSetting(QStringLiteral("services/websocket/enabled"), false);
        const QDir dashboards(install.path() + QStringLiteral("/dashboards"));
        QVERIFY(dashboards.mkpath(QStringLiteral(".")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dashboards.filePath("zero.json")));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(dashboards.filePath("pipe.json")).constData(), 0600), 0);
        QFile big(dashboards.filePath(QStringLiteral("big.json")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(QByteArray(5 * 1024 * 1024, ' ')), qint64(5 * 1024 * 1024));
        big.close();
        QFile good(dashboards.filePath(QStringLiteral("good.json")));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(R"({"name":"Good","columns":12,"rows":8,"widgets":[]})");
        good.close();
        QFile session(dashboards.filePath(QStringLiteral("session.state")));
        QVERIFY(session.open(QIODevice::WriteOnly));
        session.write(R"({"current":"zero.json","open":true})");
        session.close();

        QProcess morva;
        install.start(morva);
        QVERIFY(morva.waitForStarted());
        const QString shown
            = QDir::toNativeSeparators(dashboards.absolutePath()) + QLatin1Char('/');
        const QStringList named{
            shown + QStringLiteral("zero.json skipped: a link to a character device"),
            shown + QStringLiteral("pipe.json skipped: a FIFO"),
            shown + QStringLiteral("big.json skipped: larger than 4194304 bytes"),
            QStringLiteral("The dashboard is not drawn: this display gives no OpenGL context")};
        const auto allNamed = [&] {
            const QString log = install.log();
            return std::all_of(named.cbegin(), named.cend(),
                [&log](const QString &line) { return log.contains(line); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allNamed(), qPrintable(install.log()), 60000);
        QVERIFY2(morva.state() == QProcess::Running, qPrintable(install.log()));
        // Its peak memory: what a start takes (about 150 MB), not the gigabytes /dev/zero gives.
        QFile status(QStringLiteral("/proc/%1/status").arg(morva.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray statusText = status.readAll();
        const qsizetype at = statusText.indexOf("VmHWM:");
        QVERIFY(at >= 0);
        const qint64 peakKb = statusText.mid(at + 6, statusText.indexOf('\n', at) - at - 6)
                                  .trimmed()
                                  .split(' ')
                                  .first()
                                  .toLongLong();
        QVERIFY2(peakKb > 0 && peakKb < 500 * 1024, qPrintable(QString::number(peakKb)));

        QCOMPARE(::kill(static_cast<pid_t>(morva.processId()), SIGTERM), 0);
        QVERIFY(morva.waitForFinished(morvatest::waitBound(60000)));
        QCOMPARE(morva.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morva.exitCode(), 0);
        // Nothing was written over what it could not read.
        QVERIFY(QFileInfo(dashboards.filePath(QStringLiteral("zero.json"))).isSymLink());
        QCOMPARE(QFileInfo(dashboards.filePath(QStringLiteral("big.json"))).size(),
            qint64(5 * 1024 * 1024));
    }

    void crashLeavesDump()
    {
        InstallCopy install(LibraryPlace::Subfolder);
        QVERIFY(install.ok());
        QProcess morva;
        install.start(morva);
        QTRY_VERIFY_WITH_TIMEOUT(install.log().contains(QStringLiteral("  EcuPath: ")), 30000);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        ::kill(static_cast<pid_t>(morva.processId()), SIGSEGV);
        QVERIFY(morva.waitForFinished(morvatest::waitBound(30000)));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        QCOMPARE(morva.exitStatus(), QProcess::CrashExit);
        const QDir crashes(QDir(install.dataHome()).filePath(QStringLiteral("morva/crashes")));
        const QStringList dumps = crashes.entryList(QDir::Files);
        QCOMPARE(dumps.size(), 1);
        bool named = false;
        for (QDateTime t = before; t <= after; t = t.addSecs(1))
            named = named || platform::CrashDumpName::fileName(t) == dumps.first();
        QVERIFY2(named, qPrintable(dumps.first()));
        QFile dump(crashes.filePath(dumps.first()));
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QVERIFY(dump.readAll().contains("signal: 11 (SIGSEGV)"));
    }
};

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
