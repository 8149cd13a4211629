/*
 * Keeps one process-wide thread in a holder whose constructor starts it and whose destructor stops
 * it.
 */
#include "core/sharedworkerthread.h"

#include "core/morvalog.h"

#include <QThread>

namespace {

class SharedWorkerThreadHolder
{
public:
    SharedWorkerThreadHolder()
        : m_thread(new QThread)
    {
        m_thread->setObjectName(QStringLiteral("MorvaSharedWorker"));
        m_thread->start(QThread::InheritPriority);
    }

    ~SharedWorkerThreadHolder()
    {
        m_thread->quit();
        if (m_thread->wait(5000))
            delete m_thread;
        else // deleting a running QThread aborts the process; leak it instead
            MLOG_WARN("main", "shared worker thread did not finish within 5000 ms");
    }

    QThread *thread() const { return m_thread; }

private:
    QThread *m_thread;
};

} // namespace

QThread *sharedWorkerThread()
{
    // The language initialises a local static once, even when several threads make the first call
    // together, and destroys it at process exit, which runs the holder's shutdown.
    static SharedWorkerThreadHolder holder;
    return holder.thread();
}
