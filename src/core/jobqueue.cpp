#include "core/jobqueue.h"
#include "core/utf8.h"

#include "core/morvalog.h"

#include <QMetaType>

#include <atomic>

namespace {

const char *const JobQueueLog = "jobqueue";

std::atomic<JobQueue *> s_jobQueue{nullptr};
QBasicMutex s_instanceMutex;

using morva::fromUtf8;

} // namespace

JobQueue::JobQueue(QObject *parent)
    : QObject(parent)
{
    // Receivers on other threads get the signal queued, which needs both argument types registered.
    qRegisterMetaType<JobQueue::Event>("JobQueue::Event");
    qRegisterMetaType<CJob>("CJob");
}

JobQueue::~JobQueue() = default;

JobQueue *JobQueue::instance()
{
    JobQueue *queue = s_jobQueue.load(std::memory_order_acquire);
    if (queue)
        return queue;
    QMutexLocker lock(&s_instanceMutex);
    queue = s_jobQueue.load(std::memory_order_relaxed);
    if (!queue) {
        queue = new JobQueue();
        s_jobQueue.store(queue, std::memory_order_release);
    }
    return queue;
}

void JobQueue::destroy()
{
    MLOG_DEBUG(JobQueueLog, ">destroy()");
    JobQueue *queue = nullptr;
    {
        QMutexLocker lock(&s_instanceMutex);
        queue = s_jobQueue.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete queue;
}

QString JobQueue::getKey(const CJob &job)
{
    return job.getName() + QLatin1Char('.') + fromUtf8(job.ecuName);
}

bool JobQueue::insertJob(CJob &job)
{
    // The queue holds templates: results of an earlier run must not travel with the job.
    job.clearResults();
    const QString key = getKey(job);
    MLOG_DEBUG(JobQueueLog,
        QStringLiteral(">add virtual Job: name:'%1',virtual:'%2'")
            .arg(key, fromUtf8(job.virtualName)));

    QMutexLocker lock(&m_mutex);
    if (m_index.contains(key))
        return false;
    m_jobs.emplace_back(key, job);
    m_index.insert(key, std::prev(m_jobs.end()));
    return true;
}

bool JobQueue::addJob(CJob &job)
{
    if (!insertJob(job))
        return false;
    emit statusChanged(JobAdded, job);
    return true;
}

void JobQueue::removeJob(const CJob &job)
{
    const QString key = getKey(job);
    MLOG_DEBUG(JobQueueLog, QStringLiteral(">removeJob: '%1'").arg(key));

    bool removed = false;
    CJob stored;
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            MLOG_TRACE(JobQueueLog, QStringLiteral("Contains: '%1'").arg(key));
            stored = std::move(found.value()->second);
            // The turn goes on after the removed job's key: found again should the job be queued
            // anew before the next turn, else the pass starts again at the front.
            if (m_haveCurrent && m_current == found.value()) {
                // Copy, then move-assign: keeps the release of the old key's data in inline code,
                // where the thread sanitizer can see the reference count that guards it.
                m_currentKey = QString(m_current->first);
                m_haveCurrent = false;
            }
            m_jobs.erase(found.value());
            m_index.erase(found);
            removed = true;
        } else {
            MLOG_TRACE(JobQueueLog, QStringLiteral("does not contain: '%1'").arg(key));
        }
    }

    // Receivers learn what was queued, not what the caller happened to pass in.
    if (removed)
        emit statusChanged(JobRemoved, stored);
    MLOG_DEBUG(JobQueueLog, "<removeJob");
}

JobQueue::Entries::iterator JobQueue::nextTurnLocked()
{
    if (m_jobs.empty()) {
        m_haveCurrent = false;
        m_currentKey.clear();
        return m_jobs.end();
    }
    // The entry after the current one; after a removal of the current entry, the one after the
    // entry of its key (queued anew), else the front. A turn costs no key look-up or key copy.
    Entries::iterator following = m_jobs.begin();
    if (m_haveCurrent) {
        following = std::next(m_current);
    } else {
        const auto found = m_index.constFind(m_currentKey);
        if (found != m_index.constEnd())
            following = std::next(found.value());
    }
    if (following == m_jobs.end())
        following = m_jobs.begin();
    m_current = following;
    m_haveCurrent = true;
    return following;
}

QString JobQueue::getNextJob()
{
    MLOG_DEBUG(JobQueueLog, ">getNextJob()");
    QString next;
    {
        QMutexLocker lock(&m_mutex);
        const Entries::iterator current = nextTurnLocked();
        if (current != m_jobs.end())
            next = QString(current->first);
    }
    MLOG_DEBUG(JobQueueLog, "<getNextJob()");
    return next;
}

bool JobQueue::copyNextJob(CJob &into)
{
    // The same log lines as getNextJob: the rotation reads the same in a debug log.
    MLOG_DEBUG(JobQueueLog, ">getNextJob()");
    bool found = false;
    {
        QMutexLocker lock(&m_mutex);
        const Entries::iterator next = nextTurnLocked();
        if (next != m_jobs.end()) {
            into = next->second;
            found = true;
        }
    }
    MLOG_DEBUG(JobQueueLog, "<getNextJob()");
    return found;
}

CJob JobQueue::getJob(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return CJob();
    return found.value()->second;
}

bool JobQueue::contains(const CJob &job, CJob *stored) const
{
    const QString key = getKey(job);
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return false;
    if (stored)
        *stored = found.value()->second;
    return true;
}

QList<CJob> JobQueue::getJobs() const
{
    QMutexLocker lock(&m_mutex);
    QList<CJob> jobs;
    jobs.reserve(qsizetype(m_jobs.size()));
    for (const Entry &entry : m_jobs)
        jobs.append(entry.second);
    return jobs;
}

int JobQueue::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_jobs.size());
}
