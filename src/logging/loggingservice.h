#pragma once
// The process-wide owner of the logging thread: creates the data loggers on it and drains the
// live runs of the result stream every 10 ms into the loggers registered as sessions, while the
// stream gives jobs; a quiet stream lets the drain sleep until the next publication
// (RingDrainClock). A CSV data log records live runs: the service leaves played rows out (its
// RingReader never reads their lane), so a replay neither lands in a log nor laps the feed. The
// service object and its drain clock live on the logging thread.

#include "core/cjob.h"
#include "core/resultlanes.h"
#include "core/ringreader.h"
#include "logging/loggingsession.h"
#include "core/perftimer.h"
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

    // Tests run a service of their own over lanes (or a ring) of their own; the process uses
    // instance().
    explicit LoggingService(ResultLanes lanes);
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
    quint64 skippedCount() const { return m_reader.lost(); }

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
    RingReader m_reader;
    std::atomic<quint64> m_drained{0};
    qint64 m_lastJobTime = 0; // execution time of the last job read, logging thread
};
