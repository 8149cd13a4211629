#pragma once

#include <QThread>
#include <QThreadPool>

// A task of the process's thread pool that waits (for the runner's answer, a script's end, a
// watch's pauses) lends its place in the pool to other work meanwhile, such as a session query or
// the session writer, and takes it back when it goes on. Off the pool, or when `lend` is false, it
// does nothing.
class PoolPlaceLent
{
public:
    explicit PoolPlaceLent(bool lend = true)
        : m_pool(QThreadPool::globalInstance())
        , m_lent(lend && m_pool->contains(QThread::currentThread()))
    {
        if (m_lent)
            m_pool->releaseThread();
    }
    ~PoolPlaceLent()
    {
        if (m_lent)
            m_pool->reserveThread();
    }
    PoolPlaceLent(const PoolPlaceLent &) = delete;
    PoolPlaceLent &operator=(const PoolPlaceLent &) = delete;

private:
    QThreadPool *const m_pool;
    const bool m_lent;
};
