#include "core/globaljobreceiver.h"

#include "core/morvalog.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Guards the map and the creation of the instance. Never held while a signal is emitted.
QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

GlobalJobReceiver *s_receiver = nullptr;

} // namespace

GlobalJobReceiver *GlobalJobReceiver::instance()
{
    QMutexLocker locker(&registryMutex());
    if (!s_receiver)
        s_receiver = new GlobalJobReceiver;
    return s_receiver;
}

GlobalJobReceiver::GlobalJobReceiver()
    : QObject(nullptr)
    , m_perfTimer(QStringLiteral("GlobalJobReceiver::onJobFinished"), 2000)
{
    MLOG_DEBUG("globaljobreceiver", "GlobalJObReceiver()");
}

GlobalJobReceiver::~GlobalJobReceiver()
{
    QMutexLocker locker(&registryMutex());
    if (s_receiver == this)
        s_receiver = nullptr;
}

void GlobalJobReceiver::addJob(const CJob &job)
{
    {
        QMutexLocker locker(&registryMutex());
        m_jobs.insert(job.getName(), job);
    }
    emit jobsChanged();
}

void GlobalJobReceiver::removeJob(const CJob &job)
{
    {
        QMutexLocker locker(&registryMutex());
        m_jobs.remove(job.getName());
    }
    emit jobsChanged();
}

CJob GlobalJobReceiver::getJob(const QString &name) const
{
    CJob job;
    {
        QMutexLocker locker(&registryMutex());
        job = m_jobs.value(name);
    }
    if (MLOG_ENABLED("globaljobreceiver", log4cplus::TRACE_LOG_LEVEL)) {
        if (!job.ecuName.empty() || !job.jobName.empty()) {
            MLOG_TRACE("globaljobreceiver",
                "getJob: found key='" + name.toStdString() + "' prg=" + job.ecuName
                    + " name=" + job.jobName);
        } else {
            MLOG_TRACE(
                "globaljobreceiver", "getJob: not found for key='" + name.toStdString() + "'");
        }
    }
    return job;
}

QList<CJob> GlobalJobReceiver::getJobs() const
{
    QMutexLocker locker(&registryMutex());
    return m_jobs.values();
}

void GlobalJobReceiver::onJobFinished(JobPtr job, int status)
{
    Q_UNUSED(job);
    Q_UNUSED(status);
    QElapsedTimer elapsed;
    elapsed.start();
    MLOG_DEBUG("globaljobreceiver", "GJR::onJobFinished()");
    m_perfTimer.record(elapsed.nsecsElapsed());
}
