#include "core/threadendmark.h"

#include <QMetaObject>
#include <QThread>

namespace morva {

namespace {
// Counts the drain calls that have run. The call captures nothing: what a queued call captures is
// written on the caller's thread and read on the object's, handed over inside Qt where the sanitizer
// cannot see it. Reading any later count synchronises with every drain call counted before it.
std::atomic<quint64> drainsRun{0};
} // namespace

void drainQueuedCalls(QObject *object)
{
    QMetaObject::invokeMethod(
        object, [] { drainsRun.fetch_add(1, std::memory_order_release); },
        Qt::BlockingQueuedConnection);
    drainsRun.load(std::memory_order_acquire);
}

ThreadEndMark::ThreadEndMark(QThread *thread)
    : m_thread(thread)
    , m_ended(std::make_shared<std::atomic<bool>>(false))
{
    // finished is emitted on the thread itself, after its run and event loop returned.
    QObject::connect(
        thread, &QThread::finished, thread,
        [ended = m_ended] { ended->store(true, std::memory_order_release); }, Qt::DirectConnection);
}

bool ThreadEndMark::wait(QDeadlineTimer deadline) const
{
    if (!m_thread->wait(deadline))
        return false;
    ended();
    return true;
}

bool ThreadEndMark::ended() const
{
    return m_ended->load(std::memory_order_acquire) || m_thread->isFinished();
}

} // namespace morva
