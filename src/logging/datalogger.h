#pragma once
// Writes one CSV data log and its ".info" side file at a time for a chosen set of job results,
// starting and stopping files on request or by a value rule; the values and the bytes of its rows
// are its CsvRowFormatter's. Lives on the logging thread; the
// configuration calls, start and stop may come from the GUI thread and run there queued, in order,
// and queueJob, linesWritten, isRuleEnabled, fileName and resetStartTime are safe from any thread.

#include "core/cjob.h"
#include "core/cjobresultpair.h"
#include "core/unitsystem.h"
#include "logging/csvrowformatter.h"
#include "logging/logrule.h"
#include "logging/writefailurereport.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <string>

class DataLogger : public QObject
{
    Q_OBJECT

public:
    enum State : qint32 { Idle = 0, Stopping = 1, Running = 2 };

    explicit DataLogger(QObject *parent = nullptr);
    ~DataLogger() override;

    // Configuration, read by the next start.
    void setDecimalChar(QChar decimalChar);
    void setMarkersEnabled(bool enabled);
    void setSeparator(QChar separator);
    void setFillAllColumns(bool fill);
    void setTimeFormat(int timeformat);
    void setLogFolder(const QString &folder);
    void setFilePrefix(const QString &prefix);
    void setColUnits(bool colUnits);
    // Only the wide layout (1) is written; the value is kept for callers that set it.
    void setLayout(int layout);
    void setRule(const LogRule &rule);
    // With immediate start the clock of each file starts at the first job that it logs (that job
    // reads 0), instead of at start(): a job that ran shortly before the start is then logged
    // rather than dropped.
    void setImmediateStart(bool immediate);
    // The shape of the next log. Compatible (the default): Latin-1, the columns titled by their
    // result display names. Otherwise UTF-8, "<job>.<result> [unit]" titles, units in the side
    // file, text cells quoted where they hold the separator. Either way the side file names the
    // encoding, and a character it cannot hold is written as "?" (U+FFFD) and said
    // (logTextReplaced).
    void setCompatibleLayout(bool compatible);
    // The rows of the next log: 0 writes one row per logged job run, as measured; a positive
    // interval writes one row every interval ms of the log's clock, from the first logged run
    // on, each holding the last value of every column.
    void setRowInterval(int intervalMs);
    // The units of the next log: as measured (the default) or those of the choice, converted by
    // the unit system. A log keeps the units it started with, whatever the user switches to while
    // it runs: its header, side file and every number follow that one choice. A header whose
    // columns the choice converts names every known unit, in either layout.
    void setUnitChoice(const UnitSystem::Choice &choice);

    void addToFilter(const CJobResultPair &column);
    void clearFilter();
    void addSyncJob(const QString &jobName);
    // Empties the sync jobs, so a job the user took off the list is an ordinary job in the next log.
    void clearSyncJobs();

    // Opens a new log (the argument is only a note for the program log).
    void start(const QString &reason = QString());
    void stop();

    bool isRuleEnabled() const { return m_ruleEnabled.load(std::memory_order_acquire); }
    // Data lines the current file holds: a line whose write failed is not among them.
    int linesWritten() const { return m_linesWritten.load(std::memory_order_acquire); }
    // Rows the current log lost: lines whose write failed and jobs the feed skipped (queueGap).
    // Each loss is marked in the file by a gap line once the file takes lines again.
    qint64 linesLost() const { return m_linesLost.load(std::memory_order_acquire); }
    QString fileName() const;
    State state() const;
    // Start of the current log, ms since the epoch; 0 before the first start.
    qint64 startTime() const { return m_startTime.load(std::memory_order_acquire); }
    int markerNumber() const { return m_markerNumber.load(std::memory_order_acquire); }
    void resetStartTime();

signals:
    void logFileStarted(QString filename);
    void logFileStopped(QString filename);
    // Sent right before logFileStopped with the data lines the file holds; linesWritten() reads 0
    // by the time a queued receiver sees either.
    void logFileClosed(QString filename, int lines);
    // A log file that could not be created; no logFileStarted follows and the logger is idle.
    void logFileError(QString filename, QString message);
    // A write to the open log (or its side file) failed, message naming the cause (a full disk,
    // say). Sent once per file and cause; the log goes on, counting the lines it could not write.
    void logWriteError(QString filename, QString message);
    // A column's values came in a unit the unit system cannot restate in the column's: they are
    // left out of the log (which marks where) until they come in a unit it can. Once per change.
    void logUnitChanged(QString filename, QString message);
    // A value or a column title holds a character that the log's encoding cannot hold ("\u20AC"
    // in the compatible layout's Latin-1): it was written as "?" (U+FFFD in UTF-8), as message
    // says, naming the column. Sent once per file and column.
    void logTextReplaced(QString filename, QString message);

public slots:
    void handleData(const CJob &job);
    void queueJob(const CJob &job);
    // The feed skipped count jobs that ran between fromMs and toMs (execution times, ms since the
    // epoch), after the jobs queued so far: the log marks the gap in that place. Any thread.
    void queueGap(quint64 count, qint64 fromMs, qint64 toMs);
    // The same for a caller on the logger's thread that hands jobs over by handleData.
    void markGap(quint64 count, qint64 fromMs, qint64 toMs);
    void onMarkerEvent();
    void processQueue();
    // Every line reaches the file as it is made; this flushes the file (nothing when none is open).
    void writeBuffer();

private:
    // Runs fn on the logger's thread: at once when called there, else queued in caller order.
    template <typename Fn> void onOwnThread(Fn &&fn);

    void doStart(qint64 startMs);
    void doStop();
    void closeFile();
    // Closes the log file and reports its end (logFileClosed, logFileStopped).
    void endFile();
    // A job, or a gap of jobs the feed skipped, in the order the feed handed them over.
    struct Queued
    {
        CJob job;
        quint64 skipped = 0; // a gap when not 0
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };
    // Rows lost since the file last took a write, to be marked before the next line.
    struct PendingGap
    {
        quint64 count = 0;
        qint64 fromMs = 0;
        qint64 toMs = 0;
        void add(quint64 more, qint64 from, qint64 to);
    };

    void handleQueued(const Queued &entry);
    // Writes one line (ended by "\r\n"), behind the header when it is the first.
    void writeLine(const QByteArray &line);
    // Appends whole lines to the log with one write, behind the header when the file has none yet
    // and the marks of the rows lost before them. A failed write takes back what part of it got in
    // (a cut line would read as a row of wrong values) and returns false.
    bool appendToFile(const QByteArray &lines);
    void noteWriteFailure(const QString &reason, quint64 lines);
    // Says, once per file and column, the characters that the row just written (held: a row of
    // the fixed rate) or the header (at the start) could not hold.
    void noteReplacedText(bool held);
    void noteReplaced(const QString &where, const QString &character);
    void checkRules(const CsvRowFormatter::Column &column);
    // Says what the run just stored did to its columns' units, and marks it in the log.
    void noteUnits(qint64 runMs);
    // With a row interval: the rows due before untilMs, each with every column's held value.
    void writeHeldRows(qint64 untilMs);
    void scheduleProcessingLocked();
    void setState(State state);

    QFile m_file;
    CsvRowFormatter m_rows;
    qint64 m_currentJobTime = 0; // execution time of the job run being written
    bool m_immediateStart = false;
    bool m_startPinned = false; // the current file's clock was set by its first job
    std::atomic<int> m_linesWritten{0};
    std::atomic<qint64> m_linesLost{0};
    qint64 m_fileBytes = 0; // what the open file holds: whole lines only
    bool m_headerWritten = false;
    PendingGap m_skippedGap; // jobs the feed skipped
    PendingGap m_unwrittenGap; // lines whose write failed
    QByteArray m_unitMarks; // notes of unit changes, written before the next line
    QByteArray m_writeBuffer;
    WriteFailureReport m_writeFailures{"logging", "lines"};
    QSet<QString> m_replacedSaid; // columns whose replaced characters the open file has said
    bool m_writeFailing = false; // the last write to the open file failed
    std::atomic<qint64> m_startTime{0};
    mutable std::mutex
        m_stateLock; // std::mutex: visible to ThreadSanitizer, unlike the futex inside QMutex
    State m_state = Idle;
    QStringList m_syncJobs;
    LogRule m_rule;
    std::string m_ruleResultName; // UTF-8, as the columns hold it
    std::atomic<bool> m_ruleEnabled{false};
    std::atomic<int> m_markerNumber{0};
    bool m_processingScheduled = false;
    int m_layout = 1;
    QChar m_separator = QLatin1Char(';');
    QChar m_decimalChar = QLatin1Char('.');
    mutable std::mutex m_nameLock;
    QString m_fileName;
    QString m_prefix;
    QString m_folder;
    bool m_colUnits = false;
    bool m_compatible = true; // configured
    int m_rowInterval = 0; // configured
    std::mutex m_queueLock;
    QList<Queued> m_queue;
};
