#pragma once
// Writes one CSV data log and its ".info" side file at a time for a chosen set of job results,
// starting and stopping files on request or by a value rule. Lives on the logging thread; the
// configuration calls, start and stop may come from the GUI thread and run there queued, in order,
// and queueJob, linesWritten, isRuleEnabled, fileName and resetStartTime are safe from any thread.

#include "core/cjob.h"
#include "core/cjobresultpair.h"
#include "logging/logrule.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

    void addToFilter(const CJobResultPair &column);
    void clearFilter();
    void addSyncJob(const QString &jobName);
    // Empties the sync jobs, so a job the user took off the list is an ordinary job in the next log.
    void clearSyncJobs();

    // Opens a new log (the argument is only a note for the program log).
    void start(const QString &reason = QString());
    void stop();

    bool isRuleEnabled() const { return m_ruleEnabled.load(std::memory_order_acquire); }
    int linesWritten() const { return m_linesWritten.load(std::memory_order_acquire); }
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

public slots:
    void handleData(const CJob &job);
    void queueJob(const CJob &job);
    void onMarkerEvent();
    void processQueue();
    // Every line reaches the file as it is made; this flushes the file (nothing when none is open).
    void writeBuffer();

private:
    // One stored value per column key (job name "." result name). Short texts and cells, which
    // is every number, live in the slot itself: storing one is a copy, with no call and no
    // allocation.
    struct Slot
    {
        static constexpr int ShortText = 24;
        static constexpr int ShortCell = 32;
        // The text as UTF-16 code units, copied rather than shared: storing 50 values a run
        // would otherwise cost two atomic reference-count changes each.
        char16_t shortText[ShortText] = {};
        std::u16string longText; // a text longer than ShortText
        qsizetype textSize = 0;
        const char16_t *textData() const { return textSize <= ShortText ? shortText : longText.data(); }
        QString textView() const
        {
            return QString::fromRawData(reinterpret_cast<const QChar *>(textData()), textSize);
        }
        QByteArray raw;       // Latin-1 text
        QByteArray longCell;  // a cell longer than ShortCell
        qsizetype cellSize = 0; // as a number cell, or raw when the text is no number
        bool needsRaw = false; // a binary column shows it
        quint64 run = 0;      // the job run that stored it last
        char shortCell[ShortCell] = {};
        const char *cellData() const { return cellSize <= ShortCell ? shortCell : longCell.constData(); }
    };
    struct Column
    {
        CJobResultPair pair;
        int slot = -1;
        bool binary = false;
    };
    // The slots of one job name. A job's results come in the same order run after run, so the
    // slot found for each position is remembered and confirmed by comparing the name, which is
    // cheaper than hashing it.
    struct JobSlots
    {
        std::unordered_map<std::string, int> byResult;
        std::vector<std::string> seenNames; // result name at each position in the last run
        std::vector<int> seenSlots;         // its slot, -1 when no column shows it
    };

    // Runs fn on the logger's thread: at once when called there, else queued in caller order.
    template <typename Fn>
    void onOwnThread(Fn &&fn);

    void doStart(qint64 startMs);
    void doStop();
    void closeFile();
    // Closes the log file and reports its end (logFileClosed, logFileStopped).
    void endFile();
    // Writes one line (ended by "\r\n") with one write, behind the header when it is the first.
    void writeLine(const QByteArray &line);
    void checkRules(const Column &column);
    void scheduleProcessingLocked();
    void setState(State state);
    int slotFor(const std::string &jobName, const std::string &resultName);
    void storeValue(Slot &slot, const QString &text);
    void setCell(Slot &slot);
    // The bytes a column shows in the current run; null when it shows none.
    const char *cellOf(const Column &column, qsizetype *size) const;

    QFile m_file;
    QList<CJobResultPair> m_pairs;
    std::vector<Column> m_columns;
    std::vector<Slot> m_slots;
    int m_longCells = 0;     // slots whose cell is longer than a short cell
    int m_binaryColumns = 0; // columns that show a raw text
    // job name -> result name -> slot; only column keys have a slot.
    std::unordered_map<std::string, JobSlots> m_slotIndex;
    std::unordered_set<std::string> m_columnJobs;
    quint64 m_run = 0;
    qint64 m_currentJobTime = 0; // execution time of the job run being written
    bool m_immediateStart = false;
    bool m_startPinned = false;  // the current file's clock was set by its first job
    std::atomic<int> m_linesWritten{0};
    std::atomic<qint64> m_startTime{0};
    bool m_fillAllColumns = true;
    mutable std::mutex m_stateLock; // std::mutex: visible to ThreadSanitizer, unlike the futex inside QMutex
    State m_state = Idle;
    QStringList m_syncJobs;
    LogRule m_rule;
    std::string m_ruleResultName; // UTF-8, as the columns hold it
    std::atomic<bool> m_ruleEnabled{false};
    QByteArray m_cellBuffer;  // reused for every line
    QByteArray m_lineBuffer;
    bool m_enableMarkers = false;
    std::atomic<int> m_markerNumber{0};
    const QByteArray m_markerPrefix = QByteArrayLiteral("Marker.");
    bool m_processingScheduled = false;
    int m_timeformat = 1;
    QString m_timePattern = QStringLiteral("HH:mm:ss.zzz");
    int m_layout = 1;
    QChar m_separator = QLatin1Char(';');
    char m_sep = ';';          // the separator of the open log
    QChar m_decimalChar = QLatin1Char('.');
    char m_decimal = '.';      // the decimal character of the open log
    mutable std::mutex m_nameLock;
    QString m_fileName;
    QString m_prefix;
    QString m_folder;
    bool m_colUnits = false;
    std::mutex m_queueLock;
    QList<CJob> m_queue;
};
