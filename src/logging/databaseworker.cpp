#include "logging/databaseworker.h"
#include "core/utf8.h"

#include "core/externalsourceregistry.h"
#include "core/morvalog.h"
#include "core/privatefile.h"
#include "core/threadendmark.h"
#include "core/tsanannotations.h"
#include "logging/sessiondatabase.h"

#include <QCoreApplication>
#include <QSemaphore>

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

quint64 currentThreadNumber()
{
    return quint64(quintptr(QThread::currentThreadId()));
}

// The job as the log names it.
QString jobLogName(const CJob &job)
{
    return morva::fromUtf8(job.ecuName) + QLatin1Char(':') + job.getName();
}

// Runs every statement; the cause of the first that failed, empty when none did.
QString runAll(QSqlDatabase &db, const QStringList &statements)
{
    QString failure;
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement) && failure.isEmpty())
            failure = DayFileRows::causeOf(query.lastError(), db);
    }
    return failure;
}

} // namespace

DatabaseWorker::DatabaseWorker(QObject *parent)
    : DatabaseWorker(ResultLanes::process(), parent)
{
}

DatabaseWorker::DatabaseWorker(ResultLanes lanes, QObject *parent)
    : QObject(parent)
    , m_reader(PlayedPolicy::leaveOut(), DatabaseWorkerLog, QStringLiteral("The day database"),
          QStringLiteral("runs"), lanes)
    , m_enqueueStats(QStringLiteral("DatabaseWorker::onJobFinished"), 2000)
    , m_drainStats(QStringLiteral("DatabaseWorker::drainRingBuffer"), 2000)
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
            // A file that cannot take its tables (a full disk) says so with the cause, once;
            // every statement after it would only find no tables.
            QString why = runAll(schemaDb, SessionDatabase::schemaStatements());
            if (!why.isEmpty())
                m_writer.failures().note(
                    QStringLiteral("cannot make the tables of %1").arg(schemaDb.databaseName()),
                    why, 0);
            else if (!SessionDatabase::addMissingColumns(schemaDb, &why))
                m_writer.failures().note(QStringLiteral("cannot add the caller column to %1")
                                             .arg(schemaDb.databaseName()),
                    why, 0);
        }
        schemaDb.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(SessionDatabase::dayFilePath());
    if (!m_db.open()) {
        // Every statement on it fails from now on; the failures say so once each.
        m_writer.failures().note(
            QStringLiteral("cannot open the session database %1").arg(m_db.databaseName()),
            DayFileRows::causeOf(QSqlError(), m_db), 0);
    }

    m_reader.subscribe();
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        m_drainedTo = m_reader.lanes().live().head();
    }
    // The drain's own thread, with a home object for its clock: the GUI thread never drains.
    m_drainThread = new QThread(this);
    m_drainThread->setObjectName(QStringLiteral("DB drain"));
    m_drainHome = new QObject;
    m_drainClock = new RingDrainClock([this] { drainRingBuffer(); }, m_drainHome);
    m_drainClock->setTimerType(Qt::PreciseTimer);
    m_drainHome->moveToThread(m_drainThread);
    m_drainEnd.emplace(m_drainThread);
    m_drainThread->start();
    connectSources();
    startDrain();
}

void DatabaseWorker::startDrain()
{
    morva::tsan::postCall(m_drainHome, [this] { m_drainClock->start(m_reader, DrainIntervalMs); });
}

DatabaseWorker::~DatabaseWorker()
{
    MLOG_DEBUG(DatabaseWorkerLog, "> ~DatabaseWorker()");
    // The drain ends first: its clock stops on its thread, the thread ends (a drain is a few
    // milliseconds), and its home goes with it.
    if (m_drainThread->isRunning()) {
        morva::tsan::postCall(m_drainHome, [this] { m_drainClock->stop(); });
        m_drainThread->quit();
        if (!m_drainEnd->wait(QDeadlineTimer(10000)))
            MLOG_WARN(DatabaseWorkerLog, "DatabaseWorker: the drain thread did not end in 10 s");
    }
    delete m_drainHome;
    m_drainHome = nullptr;
    m_drainClock = nullptr;
    m_reader.retire();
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
    const std::lock_guard<std::mutex> turn(m_drainMutex);
    QElapsedTimer elapsed;
    elapsed.start();
    if (!m_enabled.load(std::memory_order_relaxed) || m_halted.load(std::memory_order_relaxed)) {
        // Keep pace with the stream while disabled or stopped, so that enabling or starting
        // again does not begin with an overrun, or a ring's worth of stale jobs, from meanwhile.
        // What it skips meanwhile was not going into the file: nothing is lost.
        m_reader.drain([this](const RingReader::Row &row) {
            m_drainedCount.fetch_add(1, std::memory_order_relaxed);
            if (row.job)
                m_lastDrainedTs = qint64(row.job->lastExecTime);
        });
    } else {
        PerfTimer::Scope timing(m_drainStats);
        // Failed executions are written too: the status is not looked at. The jobs are handed
        // over in bunches, one queue lock each, so that a burst does not hold the writer off.
        const ExternalSourceRegistry *external = ExternalSourceRegistry::instance();
        std::vector<QueuedJob> bunch;
        std::vector<LostRun> gaps;
        m_reader.drain([&](const RingReader::Row &row) {
            m_drainedCount.fetch_add(1, std::memory_order_relaxed);
            const qint64 ts = row.job ? qint64(row.job->lastExecTime) : m_lastDrainedTs;
            if (row.lost > 0) {
                // The stream lapped the drain right before this job: those runs never reach the
                // file. They count among the lost (the reader said so with the store's name),
                // and the file marks the hole between the job read before and this one.
                m_lostExecutions.fetch_add(row.lost, std::memory_order_relaxed);
                LostRun gap;
                gap.cause = SessionDatabase::LostToRing;
                gap.count = row.lost;
                gap.fromTs = m_lastDrainedTs > 0 ? std::min(m_lastDrainedTs, ts) : ts;
                gap.toTs = std::max(gap.fromTs, ts);
                LostRun::addTo(gaps, std::move(gap));
            }
            if (!row.job)
                return;
            m_lastDrainedTs = ts;
            const bool outage = row.status == ExternalSourceRegistry::OutageStatus
                && external->contains(row.job->ecuName);
            QueuedJob queued{row.job, 0, outage};
            queued.index = row.index;
            bunch.push_back(std::move(queued));
            if (bunch.size() >= DrainBunch)
                enqueue(bunch);
        });
        if (!bunch.empty())
            enqueue(bunch);
        for (LostRun &gap : gaps)
            noteLostRun(std::move(gap));
    }
    {
        // Row entries asked for before this point may go to the writer now.
        std::unique_lock<std::mutex> lock(m_queueMutex);
        const quint64 drained = m_reader.liveNext();
        if (drained > m_drainedTo) {
            m_drainedTo = drained;
            if (!m_queue.empty() && m_queue.front().kind != QueuedJob::Kind::Execution)
                m_wake.notify_one();
        }
    }
    const qint64 ns = elapsed.nsecsElapsed();
    if (ns > m_longestDrainNs.load(std::memory_order_relaxed))
        m_longestDrainNs.store(ns, std::memory_order_relaxed);
    if (QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread()
        && ns > m_longestGuiDrainNs.load(std::memory_order_relaxed))
        m_longestGuiDrainNs.store(ns, std::memory_order_relaxed);
}

void DatabaseWorker::flushRingBuffer()
{
    if (!m_drainThread->isRunning() || QThread::currentThread() == m_drainThread) {
        if (m_drainClock)
            m_drainClock->stop();
        drainRingBuffer();
        return;
    }
    auto done = std::make_shared<QSemaphore>();
    morva::tsan::postCall(m_drainHome, [this, done] {
        m_drainClock->stop();
        drainRingBuffer();
        done->release();
    });
    if (!done->tryAcquire(1, 10000))
        MLOG_WARN(DatabaseWorkerLog, "flushRingBuffer: the drain did not answer in 10 s");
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
            m_queue.insert(placeOf(queued.index, *queued.job), std::move(queued));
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

std::deque<DatabaseWorker::QueuedJob>::iterator DatabaseWorker::placeOf(
    quint64 index, const CJob &job)
{
    // Row entries come in the order they were asked for, their indexes never falling: those asked
    // for after this run was published are the last entries. Only its own job's entries among
    // them place it: before a closing (the run is of the stay it closes), else after an opening
    // (the job ran before its queue's event came). Every other run goes last, as it came.
    auto at = m_queue.end();
    auto place = m_queue.end();
    bool closing = false;
    while (at != m_queue.begin()) {
        const auto before = std::prev(at);
        if (before->kind == QueuedJob::Kind::Execution || before->index <= index)
            break;
        if (*before->job == job) {
            if (before->kind == QueuedJob::Kind::CloseRow) {
                place = before;
                closing = true;
            } else if (!closing) {
                place = at;
            }
        }
        at = before;
    }
    return place;
}

bool DatabaseWorker::rowChangeReady(const QueuedJob &entry) const
{
    return m_stop || entry.index <= m_drainedTo;
}

void DatabaseWorker::noteLostRun(LostRun run)
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    LostRun::addTo(m_lostRuns, std::move(run));
    m_wake.notify_one();
}

void DatabaseWorker::enqueueRowChange(QueuedJob::Kind kind, const CJob &job, bool afterDrained)
{
    // What finished before the change may be in the stream still: the drain puts it ahead of
    // this entry, and the writer applies the entry only once the drain has passed this point, so
    // that every run is written to the row it ran for. Nothing here waits for the drain.
    QueuedJob entry;
    entry.job = JobPtr::create(job);
    entry.kind = kind;
    entry.rowTimeMs = QDateTime::currentMSecsSinceEpoch();
    entry.index = afterDrained ? m_reader.lanes().live().head() : 0;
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
    MLOG_INFO(DatabaseWorkerLog, QStringLiteral("jobStarted: ") + jobLogName(job));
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
                .arg(m_writer.currentJobInBatch())
            + jobLogName(job));
    enqueueRowChange(QueuedJob::Kind::CloseRow, job);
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
        while (waitForWork(lock, generation)) {
            QueuedJob rowChange;
            bool endsWithOutage = false;
            const int n = takeBatch(batch, rowChange, endsWithOutage);
            lock.unlock();

            if (n > 0) {
                m_writer.writeBatch(db, batch, endsWithOutage);
                batch.clear();
            } else if (!rowChange.job && !m_writer.hasUnmarkedRuns()) {
                MLOG_INFO(DatabaseWorkerLog, "_Batch empty, unlock");
            }
            m_batchSize.store(0);
            if (rowChange.kind == QueuedJob::Kind::OpenRow)
                m_writer.rows().openRow(db, *rowChange.job, rowChange.rowTimeMs);
            else if (rowChange.kind == QueuedJob::Kind::CloseRow)
                m_writer.rows().closeRow(db, *rowChange.job, rowChange.rowTimeMs);
            // Marks no batch carried, after the row they may name has opened.
            if (n == 0)
                m_writer.writeLostRuns(db);
            lock.lock();
        }
        MLOG_INFO(DatabaseWorkerLog, "_exiting loop: ");
        lock.unlock();
        // A mark a failed transaction left behind gets a last chance; the loss stays counted
        // whether or not it is marked.
        m_writer.writeLostRuns(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);

    MLOG_INFO(DatabaseWorkerLog, "_ process() Processfinished");
    lock.lock();
    m_loopRunning = false;
    m_loopFinished = true;
    m_loopEnded.notify_all();
}

bool DatabaseWorker::waitForWork(std::unique_lock<std::mutex> &lock, quint64 generation)
{
    MLOG_DEBUG(DatabaseWorkerLog, QStringLiteral("m_stop=%1").arg(m_stop ? 1 : 0));
    if (generation != m_loopGeneration)
        return false;
    if (m_stop)
        return !(m_queue.empty() && m_lostRuns.empty());
    if (m_queue.empty() && m_lostRuns.empty())
        m_wake.wait(lock);
    // A row entry first in line waits for the drain to pass the runs published before it (the
    // drain wakes this loop when it does; the bound only guards against a missed wake).
    while (!m_stop && generation == m_loopGeneration && !m_queue.empty()
        && m_queue.front().kind != QueuedJob::Kind::Execution && !rowChangeReady(m_queue.front()))
        m_wake.wait_for(lock, std::chrono::milliseconds(50));
    // Gather: a small batch waits for more, but its oldest entry never waits longer than the
    // window, so a crash loses at most that much, and a row opens or closes no later than an
    // execution queued with it is written.
    while (!m_stop && generation == m_loopGeneration && !m_queue.empty()
        && m_queuedExecutions < WakeThreshold) {
        const qint64 left = m_queue.front().queuedAtMs + GatherMs - m_clock.elapsed();
        if (left <= 0)
            break;
        m_wake.wait_for(lock, std::chrono::milliseconds(left));
    }
    return generation == m_loopGeneration;
}

int DatabaseWorker::takeBatch(
    std::vector<JobPtr> &batch, QueuedJob &rowChange, bool &endsWithOutage)
{
    // A batch ends with a device's outage, so that the row it ends holds every reading before it
    // and none after, and before a row's opening or closing, which is applied after it: each
    // execution goes to the row of the job's stay in the queue.
    int n = 0;
    endsWithOutage = false;
    while (n < MaxBatch && !endsWithOutage && !m_queue.empty()
        && m_queue.front().kind == QueuedJob::Kind::Execution) {
        endsWithOutage = m_queue.front().outage;
        batch.push_back(std::move(m_queue.front().job));
        m_queue.pop_front();
        ++n;
    }
    if (!endsWithOutage && !m_queue.empty() && m_queue.front().kind != QueuedJob::Kind::Execution
        && rowChangeReady(m_queue.front())) {
        rowChange = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // The losses found until now go into this batch's transaction.
    m_writer.takeLostRuns(m_lostRuns);
    m_queuedExecutions -= n;
    m_queueLength.store(m_queuedExecutions, std::memory_order_relaxed);
    m_batchSize.store(n);
    MLOG_DEBUG(DatabaseWorkerLog, QStringLiteral("_CUrrentbatchsize: %1").arg(n));
    return n;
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

    m_writer.rows().closeOpenRows(m_db);
    m_writer.rows().forgetRows();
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
            enqueueRowChange(QueuedJob::Kind::OpenRow, job, false);
    }
    m_halted.store(false, std::memory_order_relaxed);
    startDrain();
    MLOG_INFO(DatabaseWorkerLog, "DatabaseWorker::start()");
}
