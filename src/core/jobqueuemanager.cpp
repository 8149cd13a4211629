#include "core/jobqueuemanager.h"
#include "core/utf8.h"

#include "core/jobqueue.h"
#include "core/morvalog.h"

namespace {

const char *const JobQueueManagerLog = "JobQueueManager";

using morva::toUtf8;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

JobQueueManager *JobQueueManager::instance()
{
    // Never deleted: scripts and the main window may still call it while the process winds down.
    static JobQueueManager *const manager = new JobQueueManager();
    return manager;
}

JobQueueManager::JobQueueManager(QObject *parent)
    : QObject(parent)
{
}

JobQueueManager::~JobQueueManager() = default;

bool JobQueueManager::startJob(const JobStartParams &params, QString *error)
{
    CJob job(toUtf8(params.prgName), toUtf8(params.jobName));
    if (!params.argument.isEmpty())
        job.argument = toUtf8(params.argument);
    if (!params.virtualName.isEmpty())
        job.virtualName = toUtf8(params.virtualName);
    if (!params.requestorId.isEmpty())
        job.requestorId = toUtf8(params.requestorId);
    const QString key = JobQueue::getKey(job);

    JobQueue *queue = JobQueue::instance();
    {
        // Held across the queue insert so two requestors cannot both claim the key; the queue's
        // added event waits until the lock is gone, so its receivers may call this manager.
        QMutexLocker lock(&m_mutex);
        if (m_jobs.contains(key)) {
            setError(error, QStringLiteral("job already queued"));
            return false;
        }
        if (!queue->insertJob(job)) {
            setError(
                error, QStringLiteral("job already present in JobQueue (added by another source)"));
            return false;
        }
        m_jobs.insert(key, job);
        m_order.append(key);
    }

    emit queue->statusChanged(JobQueue::JobAdded, job);
    MLOG_DEBUG(JobQueueManagerLog,
        QStringLiteral("startJob: %1 / %2").arg(params.prgName, params.jobName));
    emit jobStarted(params.prgName, params.jobName);
    return true;
}

bool JobQueueManager::stopJob(const QString &ecuName, const QString &jobName, QString *error)
{
    const QString key = JobQueue::getKey(CJob(toUtf8(ecuName), toUtf8(jobName)));

    CJob managed;
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_jobs.find(key);
        if (found == m_jobs.end()) {
            setError(error, QStringLiteral("job not managed by JobQueueManager"));
            return false;
        }
        managed = found.value();
        m_jobs.erase(found);
        m_order.removeOne(key);
    }

    JobQueue::instance()->removeJob(managed);
    MLOG_DEBUG(JobQueueManagerLog, QStringLiteral("stopJob: %1 / %2").arg(ecuName, jobName));
    emit jobStopped(ecuName, jobName);
    return true;
}

QList<CJob> JobQueueManager::getManagedJobs() const
{
    QMutexLocker lock(&m_mutex);
    QList<CJob> jobs;
    jobs.reserve(m_order.size());
    for (const QString &key : m_order)
        jobs.append(m_jobs.value(key));
    return jobs;
}
