#pragma once
// The process-wide owner of the logging thread: creates the data loggers on it and drains the
// finished-job ring every 10 ms into the loggers registered as sessions, while the ring gives jobs;
// a quiet ring lets the drain sleep until the next publication (RingDrainClock). The service object
// and its drain clock live on the logging thread.

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "logging/loggingsession.h"
#include "core/perftimer.h"
#include "core/ringlossreport.h"
#include "core/threadendmark.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

class DataLogger;
class QThread;
class RingDrainClock;

class LoggingService : public QObject
{
    Q_OBJECT

public:
    // Created by the first call (the main window's constructor, on the GUI thread); never destroyed.
    static LoggingService *instance();

    // Tests run a service of their own over a ring of their own; the process uses instance().
    explicit LoggingService(JobResultRing &ring);
    ~LoggingService() override;

    // A new data logger without parent on the logging thread. When owner is given, its destruction
    // deletes the logger there (deferred). Any thread.
    DataLogger *createLogger(QObject *owner = nullptr);

    // Registers a configured logger (from createLogger) as a session fed by the ring drain and
    // starts its log. With immediateStart the log's clock starts at the first job it writes,
    // instead of at the start. False when the id is in use or the logger is null.
    bool startSession(const QString &id, DataLogger *logger, bool immediateStart = false);
    // Stops the session's log; the session is removed, and its logger deleted, once the log ended.
    void stopSession(const QString &id);
    QStringList sessionIds() const;
    // Jobs the drain has taken from the ring, delivered or (without sessions) dropped. Any thread.
    quint64 drainedCount() const { return m_drained.load(std::memory_order_relaxed); }
    // Jobs the drain lost by falling more than a ring's lap behind; each loss is marked in the
    // sessions' logs. Any thread.
    quint64 skippedCount() const { return m_lost.lost(); }

    QThread *loggingThread() const { return m_thread; }

signals:
    void sessionStarted(QString id, QString filename, qlonglong startedAtMs);
    void sessionStopped(QString id, QString filename, int linesWritten, qlonglong durationMs);
    void error(QString id, QString message);

private:
    void drainRingBuffer();
    void deliver(const JobPtr &job, LoggingSession &session);
    void deliverGap(quint64 count, qint64 fromMs, qint64 toMs, LoggingSession &session);
    void onLogFileStarted(const QString &filename);
    void removeSession(DataLogger *logger);

    QThread *m_thread = nullptr;
    std::optional<morva::ThreadEndMark> m_threadEnd;
    mutable std::mutex m_lock; // std::mutex: visible to ThreadSanitizer
    QHash<QString, QSharedPointer<LoggingSession>> m_sessions;
    QHash<DataLogger *, QString> m_sessionIds;
    PerfTimer m_drainTimer;
    RingDrainClock *m_drainClock = nullptr; // child: on the logging thread with the service
    JobResultRing &m_ring;
    JobResultRing::Cursor *m_cursor = nullptr;
    std::atomic<quint64> m_drained{0};
    RingLossReport m_lost;
    qint64 m_lastJobTime = 0; // execution time of the last job read, logging thread
};
