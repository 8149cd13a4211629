#include "scripting/outsidejobrecorder.h"

#include "core/jobresultring.h"
#include "logging/databaseworker.h"

#include <QTimer>

#include <atomic>
#include <mutex>

namespace {

std::mutex g_outsideRecorderLock;
QPointer<OutsideJobRecorder> g_outsideRecorder; // under g_outsideRecorderLock

} // namespace

OutsideJobRecorder::OutsideJobRecorder(DatabaseWorker *worker, QObject *parent)
    : QObject(parent)
    , m_worker(worker)
{
}

OutsideJobRecorder::~OutsideJobRecorder()
{
    std::lock_guard<std::mutex> lock(g_outsideRecorderLock);
    if (g_outsideRecorder == this)
        g_outsideRecorder = nullptr;
}

void OutsideJobRecorder::install(OutsideJobRecorder *recorder)
{
    std::lock_guard<std::mutex> lock(g_outsideRecorderLock);
    g_outsideRecorder = recorder;
}

void OutsideJobRecorder::recordRun(const JobPtr &job, int status)
{
    std::lock_guard<std::mutex> lock(g_outsideRecorderLock);
    if (!g_outsideRecorder)
        return;
    // Queued even on the recorder's own thread: the caller may be inside an EDIABAS sequence.
    QMetaObject::invokeMethod(
        g_outsideRecorder.data(),
        [recorder = g_outsideRecorder, job, status] {
            if (recorder)
                recorder->onJobRan(job, status);
        },
        Qt::QueuedConnection);
}

void OutsideJobRecorder::onJobRan(const JobPtr &job, int status)
{
    if (!m_worker || !m_worker->isEnabled())
        return;
    m_worker->jobStarted(*job);
    JobResultRing::instance().publish(job, status);
    QTimer::singleShot(CloseAfterMs, this, [this, job] {
        if (m_worker)
            m_worker->jobStopped(*job);
    });
}
