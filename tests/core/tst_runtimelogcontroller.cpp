// The program log set-up: level table, default appenders with "morva.log", a user's
// "log4cplus.properties", switching the log off and on, and the start-up environment values.

#include "core/runtimelogcontroller.h"
#include "core/morvalog.h"
#include "core/programdatafolder.h"
#include "platform/exclusivefilelock.h"
#include "platform/secretvalues.h"
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

int chainedLevel(const char *name)
{
    return log4cplus::Logger::getInstance(name).getChainedLogLevel();
}

int rootLevel()
{
    return log4cplus::Logger::getRoot().getLogLevel();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends file descriptor 1 to a file while it lives, so the console appender's lines can be read.
class StdoutCapture
{
public:
    explicit StdoutCapture(const QString &path)
        : m_path(path)
    {
        std::cout.flush();
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int fd
            = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    QByteArray finish()
    {
        restore();
        return readFile(m_path);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

const QByteArray kProperties = "log4cplus.rootLogger=DEBUG, NULL\n"
                               "log4cplus.appender.NULL=log4cplus::NullAppender\n"
                               "log4cplus.logger.runner=INFO\n"
                               "log4cplus.logger.outside.component=DEBUG\n";

} // namespace

class TestRuntimeLogController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void levelTable_data();
    void levelTable();
    void defaultSetupWritesMorvaLog();
    void fileOnlyLeavesConsoleAlone();
    void logFileClosedOnExec();
    void keepPreviousLog_data();
    void keepPreviousLog();
    void previousLogNotKeptSaysWhy();
    void secondInstanceLeavesTheHeldLogAlone();
    void propertiesFileKeepsRootAtWarn();
    void propertiesFileLevels_data();
    void propertiesFileLevels();
    void devLoggingRaisesLoggerDespitePropertiesFile();
    void setLoggerLevelAddsNameAndFollowsDisable();
    void setEnabledSwitchesEveryTableLogger();
    void setEnabledWithSameValueChangesNothing();
    void parseEnableLogging_data();
    void parseEnableLogging();
    void parseDevLoggers_data();
    void parseDevLoggers();
    void applyEnvironmentRaisesListedLoggersOnly();
    void secretsMaskedInEveryAppender_data();
    void secretsMaskedInEveryAppender();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TestRuntimeLogController::init()
{
    // Every case starts from an unconfigured log: no appenders, all levels unset.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    m_folder = std::make_unique<TestFolder>();
}

void TestRuntimeLogController::cleanup()
{
    platform::SecretValues::clearForTests();
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    m_folder.reset();
}

void TestRuntimeLogController::levelTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("level");
    // Nothing below INFO by default: a user's log must not grow by DEBUG lines nobody asked for.
    QTest::newRow("ediabas") << "ediabas" << 20000;
    QTest::newRow("ecudetectworker") << "ecudetectworker" << 20000;
    QTest::newRow("ecudetectwindow") << "ecudetectwindow" << 20000;
    QTest::newRow("portpicker") << "portpicker" << 20000;
    // Which secret store is in use, and each server's start and address.
    QTest::newRow("secretstore") << "secretstore" << 20000;
    QTest::newRow("services") << "services" << 20000;
    QTest::newRow("runner") << "runner" << 30000;
    QTest::newRow("DB") << "DB" << 30000;
    QTest::newRow("CSVReader") << "CSVReader" << 30000;
    QTest::newRow("resultTableView") << "resultTableView" << 30000;
    QTest::newRow("ai.chatpanel") << "ai.chatpanel" << 30000;
    QTest::newRow("14point7") << "14point7" << 30000;
    QTest::newRow("perf") << "perf" << 30000;
    QTest::newRow("logging2") << "logging2" << 30000;
    QTest::newRow("db lower case is another name") << "db" << -1;
    QTest::newRow("csvreader lower case") << "csvreader" << -1;
    QTest::newRow("unknown") << "something.else" << -1;
}

void TestRuntimeLogController::levelTable()
{
    QFETCH(QString, name);
    QFETCH(int, level);
    RuntimeLogController controller;
    QCOMPARE(controller.levelTable().size(), 62);
    QCOMPARE(controller.tableLevel(name), level);
    QVERIFY(controller.isEnabled());
}

void TestRuntimeLogController::defaultSetupWritesMorvaLog()
{
    const QString logPath = RuntimeLogController::defaultLogFilePath();
    QCOMPARE(logPath,
        ProgramDataFolder::filePath(ProgramDataFolder::Kind::State, QStringLiteral("morva.log")));
    {
        QFile stale(logPath);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("2026-01-02 03:04:05,006 STALE LINE FROM AN EARLIER RUN\n");
    }

    const QString utf8Text = QStringLiteral("Öltemperatur 90 °C – Zündung ✓ 日本");
    StdoutCapture capture(m_folder->filePath(QStringLiteral("stdout.txt")));
    RuntimeLogController controller;
    controller.init();
    MLOG_INFO("ediabas", utf8Text);
    MLOG_DEBUG("ediabas", "ediabas debug hidden");
    MLOG_INFO("portpicker", "portpicker info");
    MLOG_DEBUG("portpicker", "portpicker debug hidden");
    MLOG_DEBUG("runner", "runner debug hidden");
    MLOG_INFO("runner", "runner info hidden");
    MLOG_WARN("runner", "runner warn shown");
    MLOG_INFO("not.in.table", "outsider info hidden");
    MLOG_ERROR("not.in.table", "outsider error shown");
    const QByteArray console = capture.finish();
    const QByteArray file = readFile(logPath);

    QVERIFY2(!file.contains("STALE LINE"), "morva.log was not emptied at start");
    // The earlier start's log is kept beside it under its start time.
    QCOMPARE(readFile(QFileInfo(logPath).dir().filePath(
                 QStringLiteral("morva-2026-01-02_03-04-05.log"))),
        QByteArray("2026-01-02 03:04:05,006 STALE LINE FROM AN EARLIER RUN\n"));
    for (const QByteArray &out : {file, console}) {
        QVERIFY2(out.contains(utf8Text.toUtf8()), out.constData());
        QVERIFY(out.contains("INFO  portpicker: portpicker info\n"));
        QVERIFY(out.contains("WARN  runner: runner warn shown\n"));
        QVERIFY(out.contains("ERROR not.in.table: outsider error shown\n"));
        QVERIFY(!out.contains("hidden"));
    }
    const QRegularExpression linePattern(
        QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[[^\\]]+\\] INFO  ediabas: ")
            + QRegularExpression::escape(utf8Text) + QStringLiteral("$"),
        QRegularExpression::MultilineOption);
    QVERIFY2(linePattern.match(QString::fromUtf8(file)).hasMatch(), file.constData());
    QCOMPARE(file.count('\n'), 4);
}

void TestRuntimeLogController::fileOnlyLeavesConsoleAlone()
{
    StdoutCapture capture(m_folder->filePath(QStringLiteral("stdout.txt")));
    RuntimeLogController controller;
    controller.init(RuntimeLogController::Output::FileOnly);
    MLOG_WARN("runner", "file only line");
    const QByteArray console = capture.finish();
    QVERIFY2(console.isEmpty(), console.constData());
    QVERIFY(readFile(RuntimeLogController::defaultLogFilePath())
                .contains("WARN  runner: file only line\n"));
}

// No program this one starts (a script host, a helper) inherits the log open for writing.
void TestRuntimeLogController::logFileClosedOnExec()
{
    RuntimeLogController controller;
    controller.init(RuntimeLogController::Output::FileOnly);
    const QString logPath
        = QFileInfo(RuntimeLogController::defaultLogFilePath()).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int held = 0;
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(name)) != logPath)
            continue;
        ++held;
        QVERIFY2(::fcntl(name.toInt(), F_GETFD) & FD_CLOEXEC, qPrintable(name));
    }
    QCOMPARE(held, 1);
}

void TestRuntimeLogController::keepPreviousLog_data()
{
    // The folder before the start ("morva.log" is the last start's log; a value is a file's
    // content), the bound of bytes, and the names the folder holds afterwards.
    using Files = QMap<QString, QByteArray>;
    QTest::addColumn<Files>("before");
    QTest::addColumn<qint64>("keptBytes");
    QTest::addColumn<QStringList>("after");
    const auto startedAt = [](int day) {
        return QStringLiteral("2026-12-%1 10:00:00,000 [1] INFO  main: started\n")
            .arg(day, 2, 10, QLatin1Char('0'))
            .toUtf8();
    };
    const auto keptOn = [](int day) {
        return QStringLiteral("morva-2026-12-%1_10-00-00.log").arg(day, 2, 10, QLatin1Char('0'));
    };
    const qint64 plenty = RuntimeLogController::KeptBytes;

    QTest::newRow("first start") << Files{} << plenty << QStringList{};
    QTest::newRow("named by its first line's time")
        << Files{{"morva.log", startedAt(1)}} << plenty << QStringList{keptOn(1)};
    QTest::newRow("two starts in one second")
        << Files{{"morva.log", startedAt(1)}, {keptOn(1), startedAt(1)}} << plenty
        << QStringList{"morva-2026-12-01_10-00-00-2.log", keptOn(1)};
    Files nine{{"morva.log", startedAt(10)}};
    QStringList lastNine;
    for (int day = 1; day <= 9; ++day)
        nine.insert(keptOn(day), startedAt(day));
    for (int day = 2; day <= 10; ++day)
        lastNine << keptOn(day);
    QTest::newRow("ten starts: the oldest goes") << nine << plenty << lastNine;
    QTest::newRow("the bound of bytes: the oldest go")
        << Files{{"morva.log", startedAt(3)}, {keptOn(2), startedAt(2)}, {keptOn(1), startedAt(1)}}
        << qint64(startedAt(1).size() * 2) << QStringList{keptOn(2), keptOn(3)};
    QTest::newRow("the newest stays beyond the bound") << Files{{"morva.log", startedAt(2)},
        {keptOn(1), startedAt(1)}} << qint64(1) << QStringList{keptOn(2)};
    QTest::newRow("other files are left alone")
        << Files{{"morva.log", startedAt(1)}, {"morva.log.1", "old\n"},
               {"morva-outside.jsonl", "{}\n"}, {"morva-notes.log", "mine\n"}}
        << plenty
        << QStringList{keptOn(1), "morva-notes.log", "morva-outside.jsonl", "morva.log.1"};
    QTest::newRow("without a time the file's own")
        << Files{{"morva.log", "no time here\n"}} << plenty << QStringList{"by mtime"};
}

void TestRuntimeLogController::keepPreviousLog()
{
    using Files = QMap<QString, QByteArray>;
    QFETCH(Files, before);
    QFETCH(qint64, keptBytes);
    QFETCH(QStringList, after);
    QDir folder(m_folder->filePath(QStringLiteral("logs")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile file(folder.filePath(it.key()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    const QString path = folder.filePath(QStringLiteral("morva.log"));
    if (after == QStringList{QStringLiteral("by mtime")}) {
        const QDateTime modified(QDate(2025, 3, 4), QTime(5, 6, 7));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        after = QStringList{RuntimeLogController::keptLogName(modified)};
    }
    const QByteArray last = before.value(QStringLiteral("morva.log"));

    QVERIFY(RuntimeLogController::keepPreviousLog(path, RuntimeLogController::KeptLogs, keptBytes));

    QVERIFY(!QFile::exists(path));
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), after);
    if (!last.isEmpty()) {
        // The last start's log is the newest kept one, whole.
        QStringList kept
            = folder.entryList({QStringLiteral("morva-2*.log")}, QDir::Files, QDir::Name);
        QVERIFY(!kept.isEmpty());
        QCOMPARE(readFile(folder.filePath(kept.last())), last);
    }
}

// What stands in morva.log's place and cannot go (here a folder with a file in it, which root
// cannot remove either) is reported with the system's reason, and left as it is.
void TestRuntimeLogController::previousLogNotKeptSaysWhy()
{
    QDir folder(m_folder->filePath(QStringLiteral("logs")));
    QVERIFY(folder.mkpath(QStringLiteral("morva.log")));
    QVERIFY(m_folder->write(QStringLiteral("logs/morva.log/inside"), "x"));
    QString reason;
    QVERIFY(!RuntimeLogController::keepPreviousLog(
        folder.filePath(QStringLiteral("morva.log")), 0, RuntimeLogController::KeptBytes, &reason));
    QVERIFY2(!reason.isEmpty(), "no reason given");
    QCOMPARE(m_folder->read(QStringLiteral("logs/morva.log/inside")), QByteArray("x"));
}

// Another running instance holds morva.log (its lock beside it): this start neither renames nor
// empties it, and writes a log of its own start beside it that says so.
void TestRuntimeLogController::secondInstanceLeavesTheHeldLogAlone()
{
    const QString logPath = RuntimeLogController::defaultLogFilePath();
    const QByteArray running = "2026-01-02 03:04:05,006 [1] INFO  main: the running instance\n";
    {
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(running);
    }
    platform::ExclusiveFileLock first;
    QVERIFY2(first.tryLock(logPath + QStringLiteral(".lock")), qPrintable(first.errorString()));

    RuntimeLogController controller;
    controller.init(RuntimeLogController::Output::FileOnly);
    MLOG_WARN("runner", "the second instance");

    QCOMPARE(readFile(logPath), running);
    const QString own = controller.logFilePath();
    QCOMPARE(QFileInfo(own).absolutePath(), QFileInfo(logPath).absolutePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^morva-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(-\\d+)?\\.log$"))
                 .match(QFileInfo(own).fileName())
                 .hasMatch(),
        qPrintable(own));
    const QByteArray ownText = readFile(own);
    QVERIFY2(ownText.contains("WARN  services: another running instance writes "
                 + QFile::encodeName(logPath) + ", so this one writes " + QFile::encodeName(own)),
        ownText.constData());
    QVERIFY(ownText.contains("WARN  runner: the second instance\n"));
    QCOMPARE(controller.setupNotes().size(), 1);
}

void TestRuntimeLogController::propertiesFileKeepsRootAtWarn()
{
    QVERIFY(m_folder->write(QStringLiteral("log4cplus.properties"), kProperties));
    RuntimeLogController controller;
    controller.init();
    QCOMPARE(rootLevel(), int(log4cplus::WARN_LOG_LEVEL));
    // Table levels are not applied when the user configures the log.
    QVERIFY(!log4cplus::Logger::getInstance("ediabas").isEnabledFor(log4cplus::DEBUG_LOG_LEVEL));
    QCOMPARE(chainedLevel("perf"), int(log4cplus::WARN_LOG_LEVEL));
}

void TestRuntimeLogController::propertiesFileLevels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("table logger keeps the file's INFO") << "runner" << 20000;
    QTest::newRow("outside logger named by the file") << "outside.component" << 30000;
    QTest::newRow("outside logger created before start-up") << "early.static" << 30000;
    QTest::newRow("outside logger created after start-up") << "late.one" << 30000;
}

void TestRuntimeLogController::propertiesFileLevels()
{
    QFETCH(QString, name);
    QFETCH(int, expected);
    log4cplus::Logger::getInstance("early.static").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    QVERIFY(m_folder->write(QStringLiteral("log4cplus.properties"), kProperties));
    RuntimeLogController controller;
    controller.init();
    QCOMPARE(chainedLevel(name.toLatin1().constData()), expected);
}

void TestRuntimeLogController::devLoggingRaisesLoggerDespitePropertiesFile()
{
    QVERIFY(m_folder->write(QStringLiteral("log4cplus.properties"), kProperties));
    RuntimeLogController controller;
    controller.init();
    QCOMPARE(chainedLevel("ediabas"), int(log4cplus::WARN_LOG_LEVEL));
    controller.applyEnvironment(QByteArray(), QByteArray("ediabas"));
    QCOMPARE(chainedLevel("ediabas"), int(log4cplus::DEBUG_LOG_LEVEL));
}

void TestRuntimeLogController::setLoggerLevelAddsNameAndFollowsDisable()
{
    RuntimeLogController controller;
    controller.init();
    controller.setLoggerLevel(QStringLiteral("brand.new"), RuntimeLogController::Debug);
    QCOMPARE(controller.tableLevel(QStringLiteral("brand.new")), 10000);
    QCOMPARE(controller.levelTable().size(), 63);
    QCOMPARE(chainedLevel("brand.new"), int(log4cplus::DEBUG_LOG_LEVEL));

    controller.setLoggerLevel(QStringLiteral("runner"), RuntimeLogController::Info);
    QCOMPARE(controller.levelTable().size(), 63);
    QCOMPARE(chainedLevel("runner"), int(log4cplus::INFO_LOG_LEVEL));

    controller.setEnabled(false);
    QCOMPARE(chainedLevel("brand.new"), int(log4cplus::OFF_LOG_LEVEL));
    QCOMPARE(chainedLevel("runner"), int(log4cplus::OFF_LOG_LEVEL));

    // While disabled only the table changes; the level arrives with the next enable.
    controller.setLoggerLevel(QStringLiteral("jobqueue"), RuntimeLogController::Trace);
    QCOMPARE(chainedLevel("jobqueue"), int(log4cplus::OFF_LOG_LEVEL));
    controller.setEnabled(true);
    QCOMPARE(chainedLevel("jobqueue"), int(log4cplus::TRACE_LOG_LEVEL));
    QCOMPARE(chainedLevel("brand.new"), int(log4cplus::DEBUG_LOG_LEVEL));
    QCOMPARE(chainedLevel("runner"), int(log4cplus::INFO_LOG_LEVEL));
}

void TestRuntimeLogController::setEnabledSwitchesEveryTableLogger()
{
    RuntimeLogController controller;
    controller.init();
    controller.setEnabled(false);
    QVERIFY(!controller.isEnabled());
    QCOMPARE(rootLevel(), int(log4cplus::OFF_LOG_LEVEL));
    const QHash<QString, int> table = controller.levelTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        QCOMPARE(chainedLevel(it.key().toLatin1().constData()), int(log4cplus::OFF_LOG_LEVEL));
    QVERIFY(
        !log4cplus::Logger::getInstance("not.in.table").isEnabledFor(log4cplus::FATAL_LOG_LEVEL));

    controller.setEnabled(true);
    QCOMPARE(rootLevel(), int(log4cplus::WARN_LOG_LEVEL));
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        QCOMPARE(chainedLevel(it.key().toLatin1().constData()), it.value());
}

void TestRuntimeLogController::setEnabledWithSameValueChangesNothing()
{
    RuntimeLogController controller;
    controller.init();
    log4cplus::Logger::getInstance("runner").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    controller.setEnabled(true);
    QCOMPARE(chainedLevel("runner"), int(log4cplus::TRACE_LOG_LEVEL));
}

void TestRuntimeLogController::parseEnableLogging_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("other number") << QByteArray("42") << true;
    QTest::newRow("negative") << QByteArray("-1") << true;
    QTest::newRow("blanks around") << QByteArray(" 2 ") << true;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("zeros") << QByteArray("000") << false;
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("word") << QByteArray("yes") << false;
    QTest::newRow("number with tail") << QByteArray("1x") << false;
}

void TestRuntimeLogController::parseEnableLogging()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    QCOMPARE(RuntimeLogController::parseEnableLogging(value), enabled);
}

void TestRuntimeLogController::parseDevLoggers_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("unset") << QByteArray() << QStringList();
    QTest::newRow("one") << QByteArray("runner") << QStringList{"runner"};
    QTest::newRow("blanks and empty entry")
        << QByteArray(" ediabas , ,runner ") << QStringList{"ediabas", "runner"};
    QTest::newRow("doubled comma")
        << QByteArray("ediabas,,runner") << QStringList{"ediabas", "runner"};
    QTest::newRow("only commas") << QByteArray(",, ,") << QStringList();
    QTest::newRow("case kept") << QByteArray("DB,CSVReader") << QStringList{"DB", "CSVReader"};
}

void TestRuntimeLogController::parseDevLoggers()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, names);
    QCOMPARE(RuntimeLogController::parseDevLoggers(value), names);
}

void TestRuntimeLogController::applyEnvironmentRaisesListedLoggersOnly()
{
    RuntimeLogController controller;
    controller.init();
    controller.setEnabled(false);
    controller.applyEnvironment(QByteArray("1"), QByteArray(" jobqueue , ,runner"));
    QVERIFY(controller.isEnabled());
    QCOMPARE(chainedLevel("jobqueue"), int(log4cplus::DEBUG_LOG_LEVEL));
    QCOMPARE(chainedLevel("runner"), int(log4cplus::DEBUG_LOG_LEVEL));
    QCOMPARE(chainedLevel("perf"), int(log4cplus::WARN_LOG_LEVEL));
    QCOMPARE(controller.levelTable().size(), 62);
    QVERIFY(!controller.levelTable().contains(QString()));
}

QTEST_GUILESS_MAIN(TestRuntimeLogController)
void TestRuntimeLogController::secretsMaskedInEveryAppender_data()
{
    QTest::addColumn<QByteArray>("properties");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("default set-up")
        << QByteArray() << QStringList{RuntimeLogController::defaultLogFilePath()};
    // The user's file: an appender of the root and one of a logger of its own.
    QTest::newRow("properties file")
        << QByteArray("log4cplus.rootLogger=WARN, ALL\n"
                      "log4cplus.appender.ALL=log4cplus::FileAppender\n"
                      "log4cplus.appender.ALL.File=all.log\n"
                      "log4cplus.appender.ALL.layout=log4cplus::PatternLayout\n"
                      "log4cplus.appender.ALL.layout.ConversionPattern=%c %m%n\n"
                      "log4cplus.logger.runner=WARN, RUNNER\n"
                      "log4cplus.appender.RUNNER=log4cplus::FileAppender\n"
                      "log4cplus.appender.RUNNER.File=runner.log\n")
        << QStringList{QStringLiteral("all.log"), QStringLiteral("runner.log")};
}

// A token or key the process holds is masked in every line of every appender, whoever wrote it;
// before the store handed it out, the same text goes through as it is.
void TestRuntimeLogController::secretsMaskedInEveryAppender()
{
    QFETCH(QByteArray, properties);
    QFETCH(QStringList, files);
    if (!properties.isEmpty())
        QVERIFY(m_folder->write(QStringLiteral("log4cplus.properties"), properties));
    StdoutCapture capture(m_folder->filePath(QStringLiteral("stdout.txt")));
    RuntimeLogController controller;
    controller.init();
    const QString secret = QStringLiteral("Qx7vR2mL9pZt4WkYa1b2");
    MLOG_WARN("runner", QStringLiteral("before: ") + secret);
    platform::SecretValues::note(secret);
    MLOG_WARN("runner", QStringLiteral("after: ") + secret + QStringLiteral(" and ") + secret);
    log4cplus::Logger::getInstance("library").forcedLog(
        log4cplus::ERROR_LOG_LEVEL, "raw " + secret.toStdString());
    const QByteArray console = capture.finish();
    QStringList outputs;
    for (const QString &file : files)
        outputs << QString::fromUtf8(readFile(file));
    if (properties.isEmpty())
        outputs << QString::fromUtf8(console);
    for (const QString &out : outputs) {
        QVERIFY2(out.contains(QStringLiteral("before: ") + secret), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("after: *** and ***")), qPrintable(out));
        QCOMPARE(out.count(secret), 1);
    }
    // The logger's own appender sees only its lines; the root's sees the library's too.
    QVERIFY(outputs.first().contains(QStringLiteral("raw ***")));
}

#include "tst_runtimelogcontroller.moc"
