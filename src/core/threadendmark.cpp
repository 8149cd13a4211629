#include "core/threadendmark.h"

#include <QMetaObject>
#include <QThread>

namespace morva {

void drainQueuedCalls(QObject *object)
{
    std::atomic<bool> ran{false};
    QMetaObject::invokeMethod(
        object, [&ran] { ran.store(true, std::memory_order_release); }, Qt::BlockingQueuedConnection);
    ran.load(std::memory_order_acquire);
}

ThreadEndMark::ThreadEndMark(QThread *thread)
    : m_thread(thread)
    , m_ended(std::make_shared<std::atomic<bool>>(false))
{
    // finished is emitted on the thread itself, after its run and event loop returned.
    QObject::connect(
        thread, &QThread::finished, thread, [ended = m_ended] { ended->store(true, std::memory_order_release); },
        Qt::DirectConnection);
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
