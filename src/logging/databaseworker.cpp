#include "logging/databaseworker.h"
#include "core/utf8.h"

#include "core/externalsourceregistry.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/privatefile.h"
#include "logging/playedjob.h"
#include "logging/sessiondatabase.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

const char *const DatabaseWorkerLog = "DB";
// The caller a row of a queued job is stored with.
const QString QueueCaller = QStringLiteral("queue");

quint64 currentThreadNumber()
{
    return quint64(quintptr(QThread::currentThreadId()));
}

using morva::fromUtf8;

QString ecuAndName(const CJob &job)
{
    return fromUtf8(job.ecuName) + QLatin1Char(':') + job.getName();
}

QString cacheKey(const CJob &job)
{
    return fromUtf8(job.ecuName) + QLatin1Char('|') + job.getName();
}

// Opens a row for job (its ECU, job, display and virtual names), started at startMs.
bool insertJobRow(QSqlQuery &query, const CJob &job, qint64 startMs, quint64 runningMs)
{
    if (!query.prepare(QLatin1String(SessionDatabase::InsertJob)))
        return false;
    query.addBindValue(fromUtf8(job.ecuName));
    query.addBindValue(fromUtf8(job.jobName));
    query.addBindValue(fromUtf8(job.displayName));
    query.addBindValue(startMs);
    query.addBindValue(qint64(0)); // no end yet
    query.addBindValue(runningMs);
    query.addBindValue(fromUtf8(job.virtualName));
    query.addBindValue(QueueCaller); // the queue's rows and a device's; a one-shot binds its own
    return query.exec();
}

// What a failed statement says about its cause ("database or disk is full"): SQLite's own text,
// the same whichever statement met it, so that one cause is reported once.
QString causeOf(const QSqlError &error)
{
    const QString text = error.databaseText();
    return text.isEmpty() ? error.text() : text;
}

// Why a statement on db failed. A statement on a database that never opened carries no error of
// its own: the cause is the open's, and a missing folder is said as such.
QString causeOf(const QSqlError &error, const QSqlDatabase &db)
{
    const QString cause = causeOf(error);
    if (!cause.isEmpty() || db.isOpen())
        return cause.isEmpty() ? QStringLiteral("no cause given by the database") : cause;
    const QString folder = QFileInfo(db.databaseName()).absolutePath();
    const QString openCause = causeOf(db.lastError());
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("the folder %1 does not exist").arg(folder)
            + (openCause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(openCause));
    return openCause.isEmpty() ? QStringLiteral("the session database is not open") : openCause;
}

void runAll(QSqlDatabase &db, const QStringList &statements)
{
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        query.exec(statement);
    }
}

} // namespace

DatabaseWorker::DatabaseWorker(QObject *parent)
    : QObject(parent)
    , m_drainClock([this] { drainRingBuffer(); })
    , m_enqueueStats(QStringLiteral("DatabaseWorker::onJobFinished"), 2000)
    , m_drainStats(QStringLiteral("DatabaseWorker::drainRingBuffer"), 2000)
    , m_batchMetric(QStringLiteral("DatabaseWorker::batchWrite"))
    , m_ringLoss(DatabaseWorkerLog, QStringLiteral("The day database"), QStringLiteral("runs"))
{
    m_clock.start();
    const quint64 threadNumber = currentThreadNumber();
    MLOG_INFO(DatabaseWorkerLog, QStringLiteral("DatabaseWorker() thread:%1").arg(threadNumber));

    // The schema step runs with the full PRAGMA set on a connection of its own lifetime; the
    // job-row connection that follows keeps SQLite's defaults apart from the file's WAL mode.
    m_connectionName = QStringLiteral("ThreadConnection-%1").arg(threadNumber);
    // For the user alone: SQLite gives its journal files the rights of the database file.
    PrivateFile::create(SessionDatabase::dayFilePath());
    {
        QSqlDatabase schemaDb
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        schemaDb.setDatabaseName(SessionDatabase::dayFilePath());
        if (schemaDb.open()) {
            runAll(schemaDb, SessionDatabase::schemaPragmas());
            runAll(schemaDb, SessionDatabase::schemaStatements());
            if (!SessionDatabase::addMissingColumns(schemaDb))
                m_writeFailures.note(QStringLiteral("cannot add the caller column to %1")
                                         .arg(schemaDb.databaseName()),
                    causeOf(schemaDb.lastError(), schemaDb), 0);
        }
        schemaDb.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(SessionDatabase::dayFilePath());
    if (!m_db.open()) {
        // Every statement on it fails from now on; the failures say so once each.
        m_writeFailures.note(
            QStringLiteral("cannot open the session database %1").arg(m_db.databaseName()),
            causeOf(QSqlError(), m_db), 0);
    }

    m_ringCursor = JobResultRing::instance().subscribe();
    m_drainClock.setTimerType(Qt::PreciseTimer);
    connectSources();
    m_drainClock.start(JobResultRing::instance(), m_ringCursor, DrainIntervalMs);
}

DatabaseWorker::~DatabaseWorker()
{
    MLOG_DEBUG(DatabaseWorkerLog, "> ~DatabaseWorker()");
    // The cursor outlives the worker: no publication may wake it afterwards.
    m_drainClock.stop();
    disconnectSources();
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_stop = true;
    m_wake.notify_all();
    // A loop still running would write through this object: let it finish what is queued.
    while (m_loopRunning)
        m_loopEnded.wait(lock);
    lock.unlock();
    MLOG_DEBUG(DatabaseWorkerLog, "< ~DatabaseWorker()");
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void DatabaseWorker::connectSources()
{
    m_queueConnection = connect(
        JobQueue::instance(), &JobQueue::statusChanged, this, &DatabaseWorker::onJobQueueEvent);
}

void DatabaseWorker::disconnectSources()
{
    // By handle: the job queue may already be destroyed at shutdown.
    disconnect(m_queueConnection);
}

bool DatabaseWorker::isStopped() const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_stop;
}

void DatabaseWorker::setEnabled(bool enabled)
{
    m_enabled.store(enabled, std::memory_order_relaxed);
}

void DatabaseWorker::setStopped(bool stopped)
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_stop = stopped;
    if (stopped)
        m_wake.notify_all();
}

int DatabaseWorker::longestQueue() const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_longestQueue;
}

int DatabaseWorker::queueCount()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    return m_queuedExecutions;
}

void DatabaseWorker::onJobQueueEvent(JobQueue::Event event, CJob job)
{
    if (event == JobQueue::JobAdded)
        jobStarted(job);
    else if (event == JobQueue::JobRemoved)
        jobStopped(job);
}

void DatabaseWorker::drainRingBuffer()
{
    QElapsedTimer elapsed;
    elapsed.start();
    JobResultRing &ring = JobResultRing::instance();
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    if (!m_enabled.load(std::memory_order_relaxed) || m_halted.load(std::memory_order_relaxed)) {
        // Keep pace with the ring while disabled or stopped, so that enabling or starting again
        // does not begin with an overrun, or a ring's worth of stale jobs, from meanwhile. What
        // it skips meanwhile was not going into the file: nothing is lost.
        while (ring.read(m_ringCursor, job, status, skipped)) {
            m_drainedCount.fetch_add(1, std::memory_order_relaxed);
            if (job)
                m_lastDrainedTs = qint64(job->lastExecTime);
            job.reset();
        }
        return;
    }
    {
        PerfTimer::Scope timing(m_drainStats);
        // Failed executions are written too: the status is not looked at. The jobs are handed
        // over in bunches, one queue lock each, so that a burst does not stall the GUI thread.
        const ExternalSourceRegistry *external = ExternalSourceRegistry::instance();
        std::vector<QueuedJob> bunch;
        std::vector<LostRun> gaps;
        while (ring.read(m_ringCursor, job, status, skipped)) {
            m_drainedCount.fetch_add(1, std::memory_order_relaxed);
            const qint64 ts = job ? qint64(job->lastExecTime) : m_lastDrainedTs;
            if (skipped > 0) {
                // The ring lapped the drain right before this job: those runs never reach the
                // file. They count among the lost, said with the store's name, and the file
                // marks the hole between the job read before and this one.
                m_ringLoss.note(skipped);
                m_lostExecutions.fetch_add(skipped, std::memory_order_relaxed);
                LostRun gap;
                gap.cause = SessionDatabase::LostToRing;
                gap.count = skipped;
                gap.fromTs = m_lastDrainedTs > 0 ? std::min(m_lastDrainedTs, ts) : ts;
                gap.toTs = std::max(gap.fromTs, ts);
                addLostRun(gaps, std::move(gap));
            }
            if (job)
                m_lastDrainedTs = ts;
            if (job && PlayedJob::isPlayed(*job))
                continue;
            const bool outage = status == ExternalSourceRegistry::OutageStatus && job
                && external->contains(job->ecuName);
            bunch.push_back(QueuedJob{std::move(job), 0, outage});
            if (bunch.size() >= DrainBunch)
                enqueue(bunch);
        }
        if (!bunch.empty())
            enqueue(bunch);
        for (LostRun &gap : gaps)
            noteLostRun(std::move(gap));
    }
    const qint64 ns = elapsed.nsecsElapsed();
    if (ns > m_longestDrainNs.load(std::memory_order_relaxed))
        m_longestDrainNs.store(ns, std::memory_order_relaxed);
}

void DatabaseWorker::flushRingBuffer()
{
    m_drainClock.stop();
    drainRingBuffer();
}

void DatabaseWorker::onJobFinished(JobPtr job)
{
    if (!m_enabled.load(std::memory_order_relaxed) || !job)
        return;
    std::vector<QueuedJob> one;
    one.push_back(QueuedJob{std::move(job)});
    enqueue(one);
}

void DatabaseWorker::enqueue(std::vector<QueuedJob> &jobs)
{
    PerfTimer::Scope timing(m_enqueueStats);
    std::deque<QueuedJob> dropped; // freed after the lock
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        const qint64 now = m_clock.elapsed();
        const bool wasEmpty = m_queue.empty();
        const int bound = m_maxQueuedJobs.load(std::memory_order_relaxed);
        for (QueuedJob &queued : jobs) {
            if (!queued.job)
                continue;
            if (m_queuedExecutions >= bound) {
                // The oldest finished job goes; a row entry before it stays, in its place.
                const auto oldest
                    = std::find_if(m_queue.begin(), m_queue.end(), [](const QueuedJob &entry) {
                          return entry.kind == QueuedJob::Kind::Execution;
                      });
                dropped.push_back(std::move(*oldest));
                m_queue.erase(oldest);
                --m_queuedExecutions;
            }
            queued.queuedAtMs = now;
            m_queue.push_back(std::move(queued));
            ++m_queuedExecutions;
        }
        jobs.clear();
        const int size = m_queuedExecutions;
        m_queueLength.store(size, std::memory_order_relaxed);
        m_longestQueue = std::max(m_longestQueue, size);
        // The first job wakes a loop asleep on an empty queue, so that it starts its gathering
        // window; the 50th ends that window early.
        if ((wasEmpty && !m_queue.empty()) || size >= WakeThreshold)
            m_wake.notify_one();
    }
    if (!dropped.empty()) {
        m_lostExecutions.fetch_add(quint64(dropped.size()), std::memory_order_relaxed);
        LostRun run;
        run.cause = SessionDatabase::LostToFullQueue;
        run.count = quint64(dropped.size());
        run.job = dropped.front().job;
        run.fromTs = run.toTs = qint64(run.job->lastExecTime);
        for (const QueuedJob &entry : dropped) {
            const CJob &job = *entry.job;
            run.fromTs = std::min(run.fromTs, qint64(job.lastExecTime));
            run.toTs = std::max(run.toTs, qint64(job.lastExecTime));
            if (run.job && (job.ecuName != run.job->ecuName || job.jobName != run.job->jobName))
                run.job.reset();
        }
        noteLostRun(std::move(run));
        m_queueOverflow.note(QStringLiteral("_Session database queue full"),
            QStringLiteral("the writer falls behind; the oldest queued executions are dropped"),
            quint64(dropped.size()));
    }
}

void DatabaseWorker::addLostRun(std::vector<LostRun> &runs, LostRun run)
{
    if (run.count == 0)
        return;
    const auto sameCause = [&run](const LostRun &mark) { return mark.cause == run.cause; };
    auto into = runs.end();
    if (!runs.empty() && sameCause(runs.back())) {
        into = std::prev(runs.end());
    } else if (runs.size() >= MaxLostRuns) {
        const auto newest = std::find_if(runs.rbegin(), runs.rend(), sameCause);
        if (newest != runs.rend())
            into = std::prev(newest.base());
    }
    if (into == runs.end()) {
        runs.push_back(std::move(run));
        return;
    }
    LostRun &mark = *into;
    const bool sameJob = mark.rowId == run.rowId
        && (mark.job == run.job
            || (mark.job && run.job && mark.job->ecuName == run.job->ecuName
                && mark.job->jobName == run.job->jobName));
    if (!sameJob) {
        mark.job.reset();
        mark.rowId = -1;
    }
    mark.count += run.count;
    mark.fromTs = std::min(mark.fromTs, run.fromTs);
    mark.toTs = std::max(mark.toTs, run.toTs);
}

void DatabaseWorker::noteLostRun(LostRun run)
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    addLostRun(m_lostRuns, std::move(run));
    m_wake.notify_one();
}

size_t DatabaseWorker::insertLostRuns(QSqlDatabase &db)
{
    if (m_unmarkedRuns.empty())
        return 0;
    QSqlQuery insert(db);
    if (!insert.prepare(QLatin1String(SessionDatabase::InsertLostExecutions))) {
        m_writeFailures.note(QStringLiteral("_Error marking lost executions"),
            causeOf(insert.lastError(), db), 0);
        return 0;
    }
    size_t written = 0;
    for (const LostRun &run : m_unmarkedRuns) {
        qint64 rowId = run.rowId;
        if (rowId < 0 && run.job)
            rowId = getJobId(db, *run.job);
        insert.addBindValue(rowId < 0 ? QVariant(QMetaType::fromType<qint64>()) : QVariant(rowId));
        insert.addBindValue(run.fromTs);
        insert.addBindValue(run.toTs);
        insert.addBindValue(qint64(run.count));
        insert.addBindValue(QString::fromLatin1(run.cause));
        if (!insert.exec()) {
            m_writeFailures.note(QStringLiteral("_Error marking lost executions"),
                causeOf(insert.lastError(), db), 0);
            break;
        }
        ++written;
    }
    return written;
}

void DatabaseWorker::writeLostRuns(QSqlDatabase &db)
{
    if (m_unmarkedRuns.empty())
        return;
    dbLockWrite();
    db.transaction();
    const size_t written = insertLostRuns(db);
    if (written > 0 && db.commit())
        m_unmarkedRuns.erase(m_unmarkedRuns.begin(), m_unmarkedRuns.begin() + long(written));
    else
        db.rollback();
    dbUnlockWrite();
}

void DatabaseWorker::dbLockWrite()
{
    MLOG_TRACE(DatabaseWorkerLog, ">dbWrite lock");
    m_writeLock.lock();
}

void DatabaseWorker::dbUnlockWrite()
{
    MLOG_TRACE(DatabaseWorkerLog, "<dbWrite unlock");
    m_writeLock.unlock();
}

void DatabaseWorker::enqueueRowChange(QueuedJob::Kind kind, const CJob &job)
{
    // What finished before the change is in the ring still: it goes first, so that it is written
    // to the row it ran for.
    if (QThread::currentThread() == thread())
        drainRingBuffer();
    QueuedJob entry;
    entry.job = JobPtr::create(job);
    entry.kind = kind;
    entry.rowTimeMs = QDateTime::currentMSecsSinceEpoch();
    std::unique_lock<std::mutex> lock(m_queueMutex);
    entry.queuedAtMs = m_clock.elapsed();
    const bool wasEmpty = m_queue.empty();
    auto at = m_queue.end();
    if (kind == QueuedJob::Kind::OpenRow) {
        // A job added on another thread is announced here by a queued event, and the runner may
        // have finished it before that event came: those runs belong to this stay, so the row
        // opens before them; a row entry of the job ends the search (the stay before ended
        // there). The queue holds a few entries unless the writer is far behind.
        for (auto it = m_queue.end(); it != m_queue.begin();) {
            --it;
            if (*it->job != job)
                continue;
            if (it->kind != QueuedJob::Kind::Execution)
                break;
            at = it;
        }
    }
    m_queue.insert(at, std::move(entry));
    if (wasEmpty)
        m_wake.notify_one();
}

void DatabaseWorker::jobStarted(const CJob &job)
{
    if (!m_enabled.load(std::memory_order_relaxed))
        return;
    MLOG_INFO(DatabaseWorkerLog, QStringLiteral("jobStarted: ") + ecuAndName(job));
    enqueueRowChange(QueuedJob::Kind::OpenRow, job);
}

void DatabaseWorker::jobStopped(const CJob &job)
{
    if (!m_enabled.load(std::memory_order_relaxed))
        return;
    MLOG_INFO(DatabaseWorkerLog,
        QStringLiteral(" >> jobStopped: queue sz:%1, batch sz:%2, curJobInBatch:%3")
                .arg(m_queueLength.load())
                .arg(m_batchSize.load())
                .arg(m_currentJobInBatch.load())
            + ecuAndName(job));
    enqueueRowChange(QueuedJob::Kind::CloseRow, job);
}

void DatabaseWorker::openRow(QSqlDatabase &db, const CJob &job, qint64 startMs)
{
    {
        // Its runs came first and opened the row of this stay already.
        QMutexLocker cacheLock(&m_cacheMutex);
        if (m_openedAhead.remove(cacheKey(job)))
            return;
    }
    dbLockWrite();
    QSqlQuery query(db);
    // A statement that cannot be prepared (a full disk, a file that did not open) carries its
    // cause from here; the execution would only add "Parameter count mismatch".
    const bool ok = insertJobRow(query, job, startMs, job.runningTime);
    const QVariant insertId = ok ? query.lastInsertId() : QVariant();
    dbUnlockWrite();

    if (!ok) {
        // Its executions cannot be stored: the loop counts them as lost.
        {
            QMutexLocker cacheLock(&m_cacheMutex);
            m_unstoredRows.insert(cacheKey(job));
        }
        m_writeFailures.note(QStringLiteral("Error inserting job ") + ecuAndName(job),
            causeOf(query.lastError(), db), 0);
        return;
    }
    if (insertId.isValid()) {
        QMutexLocker cacheLock(&m_cacheMutex);
        m_idCache.insert(cacheKey(job), insertId.toLongLong());
        m_unstoredRows.remove(cacheKey(job));
        m_endedByOutage.remove(cacheKey(job));
    }
}

void DatabaseWorker::closeRow(QSqlDatabase &db, const CJob &job, qint64 endMs)
{
    {
        // Gone from the queue: a later reading of its device opens no row of its own.
        QMutexLocker cacheLock(&m_cacheMutex);
        m_endedByOutage.remove(cacheKey(job));
        // A stay that ends before its announcement came: none comes for it any more.
        m_openedAhead.remove(cacheKey(job));
    }
    bool idFailed = false;
    const qint64 id = getJobId(db, job, &idFailed);
    if (id < 0) {
        // The job has no row to close: its start could not be stored (said then, with its cause),
        // or the look-up failed (said by getJobId).
        MLOG_INFO(DatabaseWorkerLog,
            QStringLiteral("jobStopped: no stored row of ") + ecuAndName(job)
                + (idFailed ? QStringLiteral(" could be looked up") : QStringLiteral(" to close")));
        MLOG_INFO(DatabaseWorkerLog, QStringLiteral(" << jobStopped: ") + ecuAndName(job));
        return;
    }
    MLOG_INFO(DatabaseWorkerLog,
        QStringLiteral("jobStopped, query: UPDATE jobs SET endTime=%1 WHERE id=%2")
            .arg(endMs)
            .arg(id));

    dbLockWrite();
    QSqlQuery update(db);
    // A statement that cannot be prepared says why; executing it would only add "Parameter count
    // mismatch".
    bool closed = update.prepare(QLatin1String(SessionDatabase::CloseJob));
    if (closed) {
        update.addBindValue(endMs); // the end time
        update.addBindValue(endMs); // and from it the running time
        update.addBindValue(id);
        closed = update.exec();
    }
    const int affected = closed ? update.numRowsAffected() : 0;
    dbUnlockWrite();

    if (!closed) {
        MLOG_ERROR(DatabaseWorkerLog,
            QStringLiteral("jobStopped: cannot close the row of ") + ecuAndName(job)
                + QStringLiteral(": ") + causeOf(update.lastError(), db));
    } else if (affected == 0) {
        MLOG_INFO(DatabaseWorkerLog,
            QStringLiteral("jobStopped: the row %1 of %2 had ended already, at its device's outage")
                .arg(id)
                .arg(ecuAndName(job)));
    } else if (affected != 1) {
        MLOG_ERROR(DatabaseWorkerLog,
            QStringLiteral("jobStopped: closing the row %1 of %2 changed %3 rows")
                .arg(id)
                .arg(ecuAndName(job))
                .arg(affected));
    } else {
        MLOG_INFO(DatabaseWorkerLog, QStringLiteral("Rows affected by update: %1").arg(affected));
    }

    MLOG_INFO(DatabaseWorkerLog, QStringLiteral(" << jobStopped: ") + ecuAndName(job));
}

qint64 DatabaseWorker::getJobId(QSqlDatabase &db, const CJob &job, bool *failed)
{
    if (failed)
        *failed = false;
    MLOG_TRACE(DatabaseWorkerLog, " >getJobId:");
    {
        QMutexLocker lock(&m_cacheMutex);
        const auto it = m_idCache.constFind(cacheKey(job));
        if (it != m_idCache.constEnd()) {
            MLOG_TRACE(DatabaseWorkerLog, QStringLiteral(" <getJobId (cache):%1").arg(it.value()));
            return it.value();
        }
    }
    qint64 id = -1;
    QSqlQuery query(db);
    bool ok = query.prepare(QLatin1String(SessionDatabase::SelectOpenJobId));
    if (ok) {
        query.addBindValue(fromUtf8(job.ecuName));
        query.addBindValue(fromUtf8(job.jobName));
        ok = query.exec();
    }
    if (!ok) {
        if (failed)
            *failed = true;
        const QString error = causeOf(query.lastError(), db);
        if (firstReport(QStringLiteral("query|") + error))
            MLOG_ERROR(DatabaseWorkerLog,
                QStringLiteral("Can't get jobid : -1, ") + ecuAndName(job) + QStringLiteral(": ")
                    + error + QStringLiteral(" (said once)"));
    } else if (query.next()) {
        id = query.value(0).toLongLong();
    }
    MLOG_TRACE(DatabaseWorkerLog, QStringLiteral(" <getJobId:%1").arg(id));
    return id;
}

bool DatabaseWorker::firstReport(const QString &cause)
{
    QMutexLocker lock(&m_cacheMutex);
    if (m_reportedCauses.contains(cause))
        return false;
    m_reportedCauses.insert(cause);
    return true;
}

void DatabaseWorker::process()
{
    const quint64 threadNumber = currentThreadNumber();
    MLOG_INFO(
        DatabaseWorkerLog, QStringLiteral("_DatabaseWorker() process thread:%1").arg(threadNumber));

    std::unique_lock<std::mutex> lock(m_queueMutex);
    // Only one loop may own the loop state: a loop left over from before a restart gives way at
    // its next batch boundary, and this one starts once it has ended.
    const quint64 generation = ++m_loopGeneration;
    m_wake.notify_all();
    while (m_loopRunning)
        m_loopEnded.wait(lock);
    if (generation != m_loopGeneration) {
        MLOG_INFO(DatabaseWorkerLog, "_ process() superseded by a later start");
        return;
    }
    m_loopRunning = true;
    m_loopFinished = false;
    lock.unlock();

    const QString connectionName = QStringLiteral("worker::process-%1").arg(threadNumber);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(SessionDatabase::dayFilePath());
        if (db.open())
            runAll(db, SessionDatabase::writerPragmas());

        std::vector<JobPtr> batch;
        batch.reserve(MaxBatch);
        lock.lock();
        for (;;) {
            MLOG_DEBUG(DatabaseWorkerLog, QStringLiteral("m_stop=%1").arg(m_stop ? 1 : 0));
            if (generation != m_loopGeneration)
                break;
            if (m_stop) {
                if (m_queue.empty() && m_lostRuns.empty())
                    break;
            } else {
                if (m_queue.empty() && m_lostRuns.empty())
                    m_wake.wait(lock);
                // Gather: a small batch waits for more, but its oldest entry never waits longer
                // than the window, so a crash loses at most that much, and a row opens or
                // closes no later than an execution queued with it is written.
                while (!m_stop && generation == m_loopGeneration && !m_queue.empty()
                    && m_queuedExecutions < WakeThreshold) {
                    const qint64 left = m_queue.front().queuedAtMs + GatherMs - m_clock.elapsed();
                    if (left <= 0)
                        break;
                    m_wake.wait_for(lock, std::chrono::milliseconds(left));
                }
                if (generation != m_loopGeneration)
                    break;
            }

            // A batch ends with a device's outage, so that the row it ends holds every reading
            // before it and none after, and before a row's opening or closing, which is applied
            // after it: each execution goes to the row of the job's stay in the queue.
            int n = 0;
            bool endsWithOutage = false;
            while (n < MaxBatch && !endsWithOutage && !m_queue.empty()
                && m_queue.front().kind == QueuedJob::Kind::Execution) {
                endsWithOutage = m_queue.front().outage;
                batch.push_back(std::move(m_queue.front().job));
                m_queue.pop_front();
                ++n;
            }
            QueuedJob rowChange;
            if (!endsWithOutage && !m_queue.empty()
                && m_queue.front().kind != QueuedJob::Kind::Execution) {
                rowChange = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // The losses found until now go into this batch's transaction.
            for (LostRun &run : m_lostRuns)
                addLostRun(m_unmarkedRuns, std::move(run));
            m_lostRuns.clear();
            m_queuedExecutions -= n;
            m_queueLength.store(m_queuedExecutions, std::memory_order_relaxed);
            m_batchSize.store(n);
            MLOG_DEBUG(DatabaseWorkerLog, QStringLiteral("_CUrrentbatchsize: %1").arg(n));
            lock.unlock();

            if (n > 0) {
                writeBatch(db, batch, endsWithOutage);
                batch.clear();
            } else if (!rowChange.job && m_unmarkedRuns.empty()) {
                MLOG_INFO(DatabaseWorkerLog, "_Batch empty, unlock");
            }
            m_batchSize.store(0);
            if (rowChange.kind == QueuedJob::Kind::OpenRow)
                openRow(db, *rowChange.job, rowChange.rowTimeMs);
            else if (rowChange.kind == QueuedJob::Kind::CloseRow)
                closeRow(db, *rowChange.job, rowChange.rowTimeMs);
            // Marks no batch carried, after the row they may name has opened.
            if (n == 0)
                writeLostRuns(db);
            lock.lock();
        }
        MLOG_INFO(DatabaseWorkerLog, "_exiting loop: ");
        lock.unlock();
        // A mark a failed transaction left behind gets a last chance; the loss stays counted
        // whether or not it is marked.
        writeLostRuns(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);

    MLOG_INFO(DatabaseWorkerLog, "_ process() Processfinished");
    lock.lock();
    m_loopRunning = false;
    m_loopFinished = true;
    m_loopEnded.notify_all();
}

void DatabaseWorker::reopenReturnedDevices(
    QSqlDatabase &db, const std::vector<JobPtr> &batch, size_t count)
{
    QMutexLocker cacheLock(&m_cacheMutex);
    if (m_endedByOutage.isEmpty())
        return;
    for (size_t i = 0; i < count && !m_endedByOutage.isEmpty(); ++i) {
        const CJob &reading = *batch[i];
        const QString key = cacheKey(reading);
        const auto ended = m_endedByOutage.constFind(key);
        if (ended == m_endedByOutage.constEnd())
            continue;
        const CJob &names = ended.value();
        QSqlQuery insert(db);
        // Back from its first reading.
        const bool ok = insertJobRow(insert, names, reading.lastExecTime, reading.runningTime);
        const QVariant id = ok ? insert.lastInsertId() : QVariant();
        if (!id.isValid()) {
            // Its readings stay in the ended row, as before the outage; said once per cause.
            m_writeFailures.note(QStringLiteral("Error inserting job ") + ecuAndName(names),
                causeOf(insert.lastError(), db), 0);
            m_endedByOutage.erase(ended);
            continue;
        }
        MLOG_INFO(DatabaseWorkerLog,
            QStringLiteral("%1 reads again: row %2").arg(ecuAndName(names)).arg(id.toLongLong()));
        m_idCache.insert(key, id.toLongLong());
        m_endedByOutage.erase(ended);
    }
}

void DatabaseWorker::openRowsAhead(
    QSqlDatabase &db, const std::vector<JobPtr> &batch, size_t count)
{
    const CJob *previous = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const CJob &run = *batch[i];
        if (!run.caller.empty())
            continue;
        if (previous && previous->ecuName == run.ecuName && previous->jobName == run.jobName
            && previous->virtualName == run.virtualName)
            continue;
        previous = &run;
        // Only a job the queue holds: a source that never queued its job gets no row.
        CJob queued;
        if (!JobQueue::instance()->contains(run, &queued))
            continue;
        const QString key = cacheKey(run);
        {
            QMutexLocker cacheLock(&m_cacheMutex);
            if (m_idCache.contains(key) || m_unstoredRows.contains(key)
                || m_endedByOutage.contains(key))
                continue;
        }
        bool lookupFailed = false;
        if (getJobId(db, run, &lookupFailed) != -1 || lookupFailed)
            continue;
        QSqlQuery insert(db);
        const bool ok = insertJobRow(insert, queued, run.lastExecTime, queued.runningTime);
        const QVariant id = ok ? insert.lastInsertId() : QVariant();
        if (!id.isValid())
            continue; // the batch counts its runs as lost, as for any row it cannot find
        MLOG_INFO(DatabaseWorkerLog,
            QStringLiteral("%1 ran before its queue event came: row %2 from its first run")
                .arg(ecuAndName(queued))
                .arg(id.toLongLong()));
        QMutexLocker cacheLock(&m_cacheMutex);
        m_idCache.insert(key, id.toLongLong());
        m_openedAhead.insert(key);
    }
}

void DatabaseWorker::endRowAtOutage(
    QSqlDatabase &db, const CJob &outage, qint64 rowId, quint32 outageNumber)
{
    qint64 end = outage.lastExecTime;
    QSqlQuery before(db);
    if (before.prepare(QLatin1String(SessionDatabase::SelectReadingBefore))) {
        before.addBindValue(rowId);
        before.addBindValue(outageNumber);
        if (before.exec() && before.next())
            end = before.value(0).toLongLong();
    }
    before.finish();
    QSqlQuery row(db);
    row.prepare(QLatin1String(SessionDatabase::SelectJob));
    row.addBindValue(rowId);
    CJob names;
    if (row.exec() && row.next()) {
        names.ecuName = row.value(QStringLiteral("prgName")).toString().toStdString();
        names.jobName = row.value(QStringLiteral("name")).toString().toStdString();
        names.displayName = row.value(QStringLiteral("displayName")).toString().toStdString();
        names.virtualName = row.value(QStringLiteral("virtualName")).toString().toStdString();
        end = std::max(end, row.value(QStringLiteral("startTime")).toLongLong());
    }
    row.finish();
    QSqlQuery close(db);
    bool closed = close.prepare(QLatin1String(SessionDatabase::CloseJob));
    if (closed) {
        close.addBindValue(end);
        close.addBindValue(end);
        close.addBindValue(rowId);
        closed = close.exec();
    }
    if (!closed) {
        m_writeFailures.note(QStringLiteral("Error ending the row of ") + ecuAndName(outage),
            causeOf(close.lastError(), db), 0);
        return;
    }
    if (close.numRowsAffected() != 1)
        return; // ended already: a second outage before the device read again
    MLOG_INFO(DatabaseWorkerLog,
        QStringLiteral("%1 cannot be reached (%2): row %3 ended at its last reading")
            .arg(ecuAndName(outage), fromUtf8(outage.errorText))
            .arg(rowId));
    QMutexLocker cacheLock(&m_cacheMutex);
    m_endedByOutage.insert(cacheKey(outage), names);
}

void DatabaseWorker::numberPast(QSqlDatabase &db, qint64 rowId)
{
    QSqlQuery last(db);
    if (!last.prepare(QLatin1String(SessionDatabase::SelectLastNumber)))
        return;
    last.addBindValue(rowId);
    if (!last.exec() || !last.next() || last.value(0).isNull())
        return;
    const qint64 highest = last.value(0).toLongLong();
    if (highest >= qint64(m_executionCounter)
        && highest < qint64(std::numeric_limits<quint32>::max()))
        m_executionCounter = quint32(highest + 1);
}

bool DatabaseWorker::writeDefinitions(QSqlDatabase &db, qint64 id, const CJob &job)
{
    bool allOk = true;
    QSqlQuery query(db);
    query.prepare(QLatin1String(SessionDatabase::InsertDefinition));
    for (int i = 0; i < job.getResultCount(); ++i) {
        const CJobResult &result = job.resultAt(i);
        MLOG_TRACE(DatabaseWorkerLog,
            QStringLiteral("_DatabaseWorker() jobResult:%1").arg(fromUtf8(result.name)));
        query.addBindValue(id);
        query.addBindValue(i);
        query.addBindValue(fromUtf8(result.name));
        query.addBindValue(fromUtf8(result.unit));
        if (!query.exec()) {
            m_writeFailures.note(
                QStringLiteral("_Error inserting definition"), causeOf(query.lastError()), 0);
            allOk = false;
        }
    }
    return allOk;
}

void DatabaseWorker::writeBatch(
    QSqlDatabase &db, const std::vector<JobPtr> &batch, bool endsWithOutage)
{
    QElapsedTimer batchClock;
    batchClock.start();
    const int n = int(batch.size());

    QVariantList ids;
    QVariantList numbers;
    QVariantList stamps;
    QVariantList vals;
    ids.reserve(n);
    numbers.reserve(n);
    stamps.reserve(n);
    vals.reserve(n);
    // Rows whose definitions this batch writes: the job that brought each one.
    std::vector<std::pair<qint64, const CJob *>> newRows;
    QByteArray text;
    text.reserve(512);

    dbLockWrite();
    // Before the transaction, as a queued job's own row is: a retried batch finds it there.
    reopenReturnedDevices(db, batch, endsWithOutage ? batch.size() - 1 : batch.size());
    openRowsAhead(db, batch, endsWithOutage ? batch.size() - 1 : batch.size());
    MLOG_TRACE(DatabaseWorkerLog, "_Transaction start");
    db.transaction();

    m_currentJobInBatch.store(0);
    // Runs of the same job are the common case; their row cannot change within one transaction.
    const CJob *previous = nullptr;
    qint64 previousId = -1;
    bool previousLost = false;
    // Executions that cannot be stored because their row could not be written or found.
    quint64 lostWithoutRow = 0;
    // Executions of a job that has no open row (it never entered the queue).
    quint64 withoutOpenRow = 0;
    // The marks of both: where they were in time.
    LostRun noRow;
    noRow.cause = SessionDatabase::LostWithoutRow;
    LostRun unstoredRow;
    unstoredRow.cause = SessionDatabase::LostToFailedWrite;
    const auto span = [](LostRun &run, qint64 ts) {
        run.fromTs = run.count == 0 ? ts : std::min(run.fromTs, ts);
        run.toTs = run.count == 0 ? ts : std::max(run.toTs, ts);
        ++run.count;
    };
    // The batch's time span and its one row, or -1: the mark of a write that fails.
    LostRun failedWrite;
    failedWrite.cause = SessionDatabase::LostToFailedWrite;
    // Jobs run once for a caller: each opens and closes a row of its own, written after the batch.
    std::vector<std::pair<const CJob *, quint32>> oneShots;
    qint64 outageRow = -1; // the row the batch's closing outage was written to
    quint32 outageNumber = 0;
    for (const JobPtr &job : batch) {
        if (!job->caller.empty()) {
            oneShots.emplace_back(job.data(), m_executionCounter++);
            m_currentJobInBatch.fetch_add(1);
            continue;
        }
        const bool sameJob = previous && previous->ecuName == job->ecuName
            && previous->jobName == job->jobName && previous->virtualName == job->virtualName;
        bool lookupFailed = false;
        const qint64 id = sameJob ? previousId : getJobId(db, *job, &lookupFailed);
        if (!sameJob) {
            bool unstored = lookupFailed;
            if (id == -1 && !unstored) {
                QMutexLocker cacheLock(&m_cacheMutex);
                unstored = m_unstoredRows.contains(cacheKey(*job));
            }
            previousLost = id == -1 && unstored;
        }
        if (previousLost) {
            ++lostWithoutRow;
            span(unstoredRow, qint64(job->lastExecTime));
        }
        previous = job.data();
        previousId = id;
        MLOG_TRACE(DatabaseWorkerLog,
            QString::asprintf("_DatabaseWorker() jobId:%lld, batch size:%d/%d,queue:%d",
                static_cast<long long>(id), m_currentJobInBatch.load(), n, m_queueLength.load()));
        if (id == -1) {
            // A job without an open row (a source that never registered it) repeats with every
            // reading: said once per job, and each of its executions counted among the lost.
            if (!previousLost) {
                ++withoutOpenRow;
                span(noRow, qint64(job->lastExecTime));
            }
            if (!previousLost && firstReport(QStringLiteral("row|") + cacheKey(*job)))
                MLOG_ERROR(DatabaseWorkerLog,
                    QStringLiteral("_Can't get jobid : -1, ") + ecuAndName(*job)
                        + QStringLiteral(
                            ": no open jobs row, its executions are not stored (said once)"));
        } else {
            const bool defined = m_definedRows.contains(id)
                || std::any_of(newRows.begin(), newRows.end(),
                    [id](const auto &row) { return row.first == id; });
            if (!defined) {
                writeDefinitions(db, id, *job);
                newRows.emplace_back(id, job.data());
                numberPast(db, id);
            }
            text.clear();
            SessionDatabase::appendVals(text, *job);
            failedWrite.rowId = (ids.isEmpty() || failedWrite.rowId == id) ? id : -1;
            span(failedWrite, qint64(job->lastExecTime));
            ids.append(id);
            numbers.append(m_executionCounter);
            stamps.append(qint64(job->lastExecTime));
            vals.append(QString::fromUtf8(text));
            if (endsWithOutage && &job == &batch.back()) {
                outageRow = id;
                outageNumber = m_executionCounter;
            }
        }
        m_currentJobInBatch.fetch_add(1);
        ++m_executionCounter;
    }

    // Marked in the transaction that writes the rows beside them.
    addLostRun(m_unmarkedRuns, std::move(noRow));
    addLostRun(m_unmarkedRuns, std::move(unstoredRow));
    QString error;
    bool committed = false;
    size_t marked = 0;
    for (int attempt = 0; attempt < 2 && !committed; ++attempt) {
        if (attempt > 0) {
            // The retry writes the same rows with the same numbers in a fresh transaction.
            MLOG_DEBUG(DatabaseWorkerLog,
                QStringLiteral("_Retrying batch of %1 executions after: %2")
                    .arg(ids.size())
                    .arg(error));
            db.transaction();
            for (const auto &row : newRows)
                writeDefinitions(db, row.first, *row.second);
        }
        bool ok = true;
        if (!ids.isEmpty()) {
            QSqlQuery insert(db);
            ok = insert.prepare(QLatin1String(SessionDatabase::InsertExecution));
            if (ok) {
                insert.addBindValue(ids);
                insert.addBindValue(numbers);
                insert.addBindValue(stamps);
                insert.addBindValue(vals);
                ok = insert.execBatch();
            }
            if (!ok)
                error = causeOf(insert.lastError());
        }
        marked = ok ? insertLostRuns(db) : 0;
        if (ok && db.commit()) {
            committed = true;
        } else {
            if (ok)
                error = causeOf(db.lastError());
            db.rollback();
        }
    }
    const QString what = QStringLiteral("_Error inserting execution batch");
    if (committed) {
        for (const auto &row : newRows)
            m_definedRows.insert(row.first);
        m_storedExecutions.fetch_add(quint64(ids.size()), std::memory_order_relaxed);
        m_unmarkedRuns.erase(m_unmarkedRuns.begin(), m_unmarkedRuns.begin() + long(marked));
        if (!ids.isEmpty())
            m_writeFailures.succeeded(QStringLiteral("session database"));
    } else {
        m_lostExecutions.fetch_add(quint64(ids.size()), std::memory_order_relaxed);
        m_writeFailures.note(what, error, quint64(ids.size()));
        addLostRun(m_unmarkedRuns, std::move(failedWrite));
    }
    if (withoutOpenRow > 0)
        m_lostExecutions.fetch_add(withoutOpenRow, std::memory_order_relaxed);
    if (lostWithoutRow > 0) {
        m_lostExecutions.fetch_add(lostWithoutRow, std::memory_order_relaxed);
        m_writeFailures.note(
            QStringLiteral("_Can't store executions whose jobs row could not be written"),
            m_writeFailures.lastCause(), lostWithoutRow);
    }
    for (const auto &[job, number] : oneShots)
        writeOneShot(db, *job, number);
    if (outageRow >= 0)
        endRowAtOutage(db, *batch.back(), outageRow, outageNumber);
    dbUnlockWrite();
    MLOG_TRACE(DatabaseWorkerLog, "_Transaction after commit");

    const qint64 ns = batchClock.nsecsElapsed();
    m_batchMetric.record(ns);
    MLOG_DEBUG(DatabaseWorkerLog,
        QStringLiteral("_batch:%1, queue:%2, %3 ms")
            .arg(n)
            .arg(m_queueLength.load())
            .arg(double(ns) / 1e6, 0, 'f', 3));
}

bool DatabaseWorker::insertOneShot(QSqlDatabase &db, const CJob &job, quint32 number)
{
    const qint64 end = job.lastExecTime;
    QSqlQuery row(db);
    if (!row.prepare(QLatin1String(SessionDatabase::InsertJob)))
        return false;
    row.addBindValue(fromUtf8(job.ecuName));
    row.addBindValue(fromUtf8(job.jobName));
    row.addBindValue(fromUtf8(job.displayName));
    row.addBindValue(end - qint64(job.runningTime));
    row.addBindValue(end);
    row.addBindValue(quint64(job.runningTime));
    row.addBindValue(fromUtf8(job.virtualName));
    row.addBindValue(fromUtf8(job.caller));
    if (!row.exec())
        return false;
    const qint64 id = row.lastInsertId().toLongLong();
    if (!writeDefinitions(db, id, job))
        return false;
    QSqlQuery execution(db);
    if (!execution.prepare(QLatin1String(SessionDatabase::InsertExecution)))
        return false;
    execution.addBindValue(id);
    execution.addBindValue(number);
    execution.addBindValue(end);
    execution.addBindValue(QString::fromUtf8(SessionDatabase::valsText(job)));
    return execution.exec();
}

void DatabaseWorker::writeOneShot(QSqlDatabase &db, const CJob &job, quint32 number)
{
    // The row, its definitions and the one execution go in together or not at all: a file never
    // holds an open row of a job that ran once.
    QString error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        db.transaction();
        if (insertOneShot(db, job, number) && db.commit()) {
            m_storedExecutions.fetch_add(1, std::memory_order_relaxed);
            m_writeFailures.succeeded(QStringLiteral("session database"));
            return;
        }
        error = causeOf(db.lastError(), db);
        db.rollback();
    }
    m_lostExecutions.fetch_add(1, std::memory_order_relaxed);
    m_writeFailures.note(QStringLiteral("_Error storing the run of ") + ecuAndName(job), error, 1);
    LostRun run;
    run.cause = SessionDatabase::LostToFailedWrite;
    run.count = 1;
    run.fromTs = run.toTs = qint64(job.lastExecTime);
    addLostRun(m_unmarkedRuns, std::move(run));
}

void DatabaseWorker::stop()
{
    // The drain goes on, dropping what it reads (see drainRingBuffer); only the queue's events
    // stop reaching the writer.
    m_halted.store(true, std::memory_order_relaxed);
    disconnect(m_queueConnection);
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_stop = true;
        m_wake.notify_all();
    }
    // The loop writes what is queued first; at most about 10 s. Without a running loop there is
    // nothing to wait for. The loop says when it has ended, so the stop goes on at once.
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_loopEnded.wait_for(lock, std::chrono::seconds(10), [this] { return !m_loopRunning; });
    }

    dbLockWrite();
    QSqlQuery open(m_db);
    QList<qint64> openIds;
    if (!open.exec(QLatin1String(SessionDatabase::SelectOpenJobs))) {
        MLOG_ERROR(DatabaseWorkerLog,
            QStringLiteral("stop(): failed to query open jobs: ") + open.lastError().text());
    } else {
        while (open.next())
            openIds.append(open.value(0).toLongLong());
        open.finish();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const qint64 id : openIds) {
            QSqlQuery count(m_db);
            count.prepare(QLatin1String(SessionDatabase::CountExecutions));
            count.addBindValue(id);
            if (!count.exec() || !count.next())
                continue;
            const qint64 executions = count.value(0).toLongLong();
            count.finish();
            if (executions > 0) {
                QSqlQuery close(m_db);
                close.prepare(QLatin1String(SessionDatabase::CloseJobAtStop));
                close.addBindValue(now); // the end time
                close.addBindValue(now); // and from it the running time
                close.addBindValue(id);
                if (!close.exec())
                    MLOG_ERROR(DatabaseWorkerLog,
                        QStringLiteral("stop(): failed to close job row: ")
                            + close.lastError().text());
            } else {
                QSqlQuery drop(m_db);
                drop.prepare(QLatin1String(SessionDatabase::DeleteJob));
                drop.addBindValue(id);
                if (!drop.exec())
                    MLOG_ERROR(DatabaseWorkerLog,
                        QStringLiteral("stop(): failed to delete empty job row: ")
                            + drop.lastError().text());
                QSqlQuery dropDefinitions(m_db);
                dropDefinitions.prepare(QLatin1String(SessionDatabase::DeleteDefinitions));
                dropDefinitions.addBindValue(id);
                dropDefinitions.exec();
            }
        }
    }
    dbUnlockWrite();

    {
        QMutexLocker lock(&m_cacheMutex);
        m_idCache.clear();
        m_endedByOutage.clear(); // every row is closed: none is opened again by a reading
        m_openedAhead.clear(); // a start opens a row for every queued job anew
    }
    MLOG_INFO(DatabaseWorkerLog, "DatabaseWorker::stop()");
}

void DatabaseWorker::start()
{
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        if (!m_stop)
            return;
        m_stop = false;
        m_loopFinished = false;
    }
    // setStopped may have set the flag without a stop: never connect twice.
    disconnectSources();
    connectSources();
    // The stop closed the rows of the jobs still in the queue: each gets a new one now, or its
    // runs from here on would have none and be lost. While halted the drain only keeps pace, so
    // the new rows open before anything published after the start.
    if (m_enabled.load(std::memory_order_relaxed)) {
        for (const CJob &job : JobQueue::instance()->getJobs())
            enqueueRowChange(QueuedJob::Kind::OpenRow, job);
    }
    m_halted.store(false, std::memory_order_relaxed);
    m_drainClock.start(JobResultRing::instance(), m_ringCursor, DrainIntervalMs);
    MLOG_INFO(DatabaseWorkerLog, "DatabaseWorker::start()");
}
