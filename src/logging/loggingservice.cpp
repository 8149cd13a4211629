#include "logging/loggingservice.h"

#include "logging/datalogger.h"
#include "core/jobmetatypes.h"
#include "core/morvalog.h"
#include "core/ringdrainclock.h"
#include "core/tsanannotations.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {
constexpr int DrainIntervalMs = 10;
constexpr int PerfReportIntervalMs = 2000;
} // namespace

LoggingService *LoggingService::instance()
{
    static LoggingService *const service = new LoggingService(ResultLanes::process());
    return service;
}

LoggingService::LoggingService(ResultLanes lanes)
    : m_drainTimer(QStringLiteral("LoggingService::drainRingBuffer"), PerfReportIntervalMs)
    // A log records live runs: a played row is not the car now.
    , m_reader(PlayedPolicy::leaveOut(), "loggingservice", QStringLiteral("The CSV log feed"),
          QStringLiteral("jobs"), lanes)
{
    registerJobMetaTypes();
    // A child: it moves to the logging thread with the service, and drains there.
    m_drainClock = new RingDrainClock([this] { drainRingBuffer(); }, this);
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("logging"));
    m_threadEnd.emplace(m_thread);
    m_thread->start(QThread::InheritPriority);
    moveToThread(m_thread);
    m_reader.subscribe();
    morva::tsan::postCall(
        m_drainClock, [clock = m_drainClock, this] { clock->start(m_reader, DrainIntervalMs); });
}

LoggingService::~LoggingService()
{
    // Stopped on its own thread, ahead of the calls drained below.
    if (m_thread->isRunning())
        morva::tsan::postCall(m_drainClock, [clock = m_drainClock] { clock->stop(); });
    const QStringList ids = sessionIds();
    for (const QString &id : ids)
        stopSession(id);
    if (m_thread->isRunning()) {
        // Let the stops queued above, and the log closing they schedule, run before the loop ends.
        for (int round = 0; round < 3; ++round)
            morva::drainQueuedCalls(this);
    }
    m_thread->quit();
    // The members below were last used on the logging thread.
    m_threadEnd->wait();
    // The clock has stopped on the logging thread: no publication wakes it any more.
    m_reader.retire();
    delete m_thread;
}

DataLogger *LoggingService::createLogger(QObject *owner)
{
    auto *logger = new DataLogger();
    logger->moveToThread(m_thread);
    if (owner)
        connect(owner, &QObject::destroyed, logger, &QObject::deleteLater);
    return logger;
}

bool LoggingService::startSession(const QString &id, DataLogger *logger, bool immediateStart)
{
    if (!logger || id.isEmpty())
        return false;
    {
        QMutexLocker locker(&m_lock);
        if (m_sessions.contains(id) || m_sessionIds.contains(logger))
            return false;
        auto session = QSharedPointer<LoggingSession>::create();
        session->id = id;
        session->logger = logger;
        session->immediateStart = immediateStart;
        m_sessions.insert(id, session);
        m_sessionIds.insert(logger, id);
    }
    connect(logger, &DataLogger::logFileStarted, this, &LoggingService::onLogFileStarted);
    logger->setImmediateStart(immediateStart);
    connect(logger, &DataLogger::logFileError, this,
        [this, id](const QString &, const QString &message) { emit error(id, message); });
    connect(logger, &DataLogger::logWriteError, this,
        [this, id](const QString &, const QString &message) { emit error(id, message); });
    connect(logger, &DataLogger::logTextReplaced, this,
        [this, id](const QString &, const QString &message) { emit error(id, message); });
    MLOG_INFO("loggingservice", QStringLiteral("session started: %1").arg(id));
    logger->start(QString());
    return true;
}

void LoggingService::stopSession(const QString &id)
{
    DataLogger *logger = nullptr;
    {
        QMutexLocker locker(&m_lock);
        const auto found = m_sessions.constFind(id);
        if (found == m_sessions.constEnd())
            return;
        logger = (*found)->logger.data();
        if (!logger) {
            // Its owner deleted the logger already: nothing left to stop.
            m_sessions.remove(id);
            for (auto it = m_sessionIds.begin(); it != m_sessionIds.end();)
                it = it.value() == id ? m_sessionIds.erase(it) : std::next(it);
            return;
        }
    }
    disconnect(logger, &DataLogger::logFileStarted, this, &LoggingService::onLogFileStarted);
    connect(
        logger, &DataLogger::logFileStopped, this, [this, logger] { removeSession(logger); },
        Qt::SingleShotConnection);
    QMetaObject::invokeMethod(
        logger, [logger] { logger->stop(); }, Qt::QueuedConnection);
}

QStringList LoggingService::sessionIds() const
{
    QMutexLocker locker(&m_lock);
    return m_sessions.keys();
}

void LoggingService::removeSession(DataLogger *logger)
{
    QString id;
    {
        QMutexLocker locker(&m_lock);
        id = m_sessionIds.take(logger);
        m_sessions.remove(id);
    }
    MLOG_INFO("loggingservice", QStringLiteral("session removed: %1").arg(id));
    logger->deleteLater();
}

void LoggingService::onLogFileStarted(const QString &filename)
{
    auto *logger = qobject_cast<DataLogger *>(sender());
    QString id;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        QMutexLocker locker(&m_lock);
        const auto found = m_sessionIds.constFind(logger);
        if (found == m_sessionIds.constEnd())
            return;
        id = *found;
        const QSharedPointer<LoggingSession> session = m_sessions.value(id);
        if (!session)
            return;
        session->fileName = filename;
        session->startedAtMs = now;
    }
    emit sessionStarted(id, filename, now);
}

void LoggingService::deliverGap(quint64 count, qint64 fromMs, qint64 toMs, LoggingSession &session)
{
    DataLogger *logger = session.logger.data();
    if (!logger)
        return;
    // Behind the jobs already handed over, by the same road as the jobs after it.
    if (logger->isRuleEnabled()) {
        QMetaObject::invokeMethod(
            logger, [logger, count, fromMs, toMs] { logger->markGap(count, fromMs, toMs); },
            Qt::QueuedConnection);
        return;
    }
    logger->queueGap(count, fromMs, toMs);
}

void LoggingService::deliver(const JobPtr &job, LoggingSession &session)
{
    DataLogger *logger = session.logger.data();
    if (!logger)
        return;
    if (logger->isRuleEnabled()) {
        QMetaObject::invokeMethod(logger, "handleData", Qt::QueuedConnection, Q_ARG(CJob, *job));
        return;
    }
    // An immediate-start session's logger moves its start time to the first job it writes
    // (setImmediateStart): resetting it to "now" here would put it past every job delivered.
    logger->queueJob(*job);
}

void LoggingService::drainRingBuffer()
{
    QElapsedTimer elapsed;
    elapsed.start();
    QList<QSharedPointer<LoggingSession>> snapshot;
    {
        QMutexLocker locker(&m_lock);
        snapshot = m_sessions.values();
    }
    const int count = m_reader.drain([&](const RingReader::Row &row) {
        if (row.lost > 0) {
            // The stream lapped this reader right before this job: the rows between the last job
            // handed over and this one are marked in every log, and counted.
            const qint64 toMs = row.job ? row.job->lastExecTime : m_lastJobTime;
            const qint64 fromMs = m_lastJobTime > 0 ? m_lastJobTime : toMs;
            for (const QSharedPointer<LoggingSession> &session : std::as_const(snapshot))
                deliverGap(row.lost, fromMs, toMs, *session);
        }
        if (!row.job)
            return;
        m_lastJobTime = row.job->lastExecTime;
        for (const QSharedPointer<LoggingSession> &session : std::as_const(snapshot))
            deliver(row.job, *session);
    });
    const qint64 ns = elapsed.nsecsElapsed();
    m_drained.fetch_add(quint64(count), std::memory_order_relaxed);
    if (count > 0) {
        MLOG_TRACE("loggingservice",
            QStringLiteral("drainRingBuffer consumed count=%1 in %2 us")
                .arg(count)
                .arg(double(ns) / 1000.0));
    }
    m_drainTimer.record(ns);
}
