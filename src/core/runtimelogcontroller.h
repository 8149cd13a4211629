#pragma once
// Sets up the program log once at start-up (a user's "log4cplus.properties" or the console plus
// "morva.log" default, the logs of the starts before kept beside it under names of their start
// times) and keeps the table of component loggers with their levels. The process that writes
// "morva.log" holds "morva.log.lock" beside it for its whole life; a second running instance
// leaves that log alone and writes one of its own, under the name a kept log of its start gets.
// GUI thread only, during start-up, before other threads run; it has no lock.

#include "platform/exclusivefilelock.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class RuntimeLogController : public QObject
{
    Q_OBJECT

public:
    // log4cplus level values, as the level table stores them.
    enum Level {
        Trace = 0,
        Debug = 10000,
        Info = 20000,
        Warn = 30000,
        Error = 40000,
        Fatal = 50000,
        Off = 60000
    };

    // The process-wide controller, created on first call and never destroyed.
    static RuntimeLogController *instance();

    // Stand-alone controllers exist for tests; the program uses instance().
    explicit RuntimeLogController(QObject *parent = nullptr);
    ~RuntimeLogController() override;

    // Where the default set-up writes: the file and the console, or the file alone (a batch mode
    // whose standard output is its own result).
    enum class Output { FileAndConsole, FileOnly };
    void init(Output output = Output::FileAndConsole);
    void setEnabled(bool enabled);
    void setLoggerLevel(const QString &loggerName, int level);
    // Every logger of the table, and the root with every logger not in it, at level (the command
    // line's --log-level).
    void setOverallLevel(int level);

    bool isEnabled() const { return m_enabled; }
    // The table's level for a name, or -1 when the name is not in the table.
    int tableLevel(const QString &loggerName) const { return m_levels.value(loggerName, -1); }
    QHash<QString, int> levelTable() const { return m_levels; }

    // The file the default set-up writes to: "morva.log" in the program's state folder
    // (ProgramDataFolder::Kind::State).
    static QString defaultLogFilePath();
    // The file this controller's default set-up writes to: defaultLogFilePath(), or the log of its
    // own start when another running instance writes that one; empty before init().
    QString logFilePath() const { return m_logFilePath; }
    // What init() could not do as usual (another instance's log left alone, an earlier log that
    // could not be kept), each with its reason, for the log once it is open; init() logs them.
    QStringList setupNotes() const { return m_setupNotes; }
    // The logs of earlier starts the default set-up keeps beside the current one (ten starts in
    // all), fewer when together they would pass KeptBytes; the newest is always kept.
    static constexpr int KeptLogs = 9;
    static constexpr qint64 KeptBytes = 20 * 1024 * 1024;
    // The name a log of an earlier start is kept under: "morva-2026-12-16_15-40-49.log" for the
    // start time, so that the names sort by time.
    static QString keptLogName(const QDateTime &start);
    // The start time of the log at path: the time of its first line, else its modification time.
    static QDateTime logStartTime(const QString &path);
    // Renames the log at path to keptLogName(logStartTime) in its folder ("-2", "-3" ... added
    // where two starts share a second) and removes the kept logs beyond kept and keptBytes, the
    // oldest first; so a start, a batch run included, never erases the logs of the last starts.
    // False when the log at path could not be kept; reason then says why.
    static bool keepPreviousLog(const QString &path, int kept = KeptLogs,
        qint64 keptBytes = KeptBytes, QString *reason = nullptr);
    static QString linePattern();

    // MORVA_ENABLE_LOGGING: true only for an integer other than 0 (blanks around it allowed).
    static bool parseEnableLogging(const QByteArray &value);
    // MORVA_DEV_LOGGING: comma-separated logger names, each trimmed; empty entries are skipped.
    static QStringList parseDevLoggers(const QByteArray &value);
    // What start-up does with the two variables' values once init() has run.
    void applyEnvironment(const QByteArray &enableLogging, const QByteArray &devLogging);

private:
    void configureDefaultAppenders(Output output);
    void applyLevels();

    QHash<QString, int> m_levels;
    platform::ExclusiveFileLock m_logLock;
    QString m_logFilePath;
    QStringList m_setupNotes;
    bool m_enabled = true;
    int m_rootLevel = Warn;
};
