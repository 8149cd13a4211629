#include "core/workerpool.h"

#include <QtGlobal>

#include <chrono>

struct WorkerPool::Worker
{
    std::thread thread;
    bool ended = false; // set by the thread under the pool's mutex as its last act of ours
};

WorkerPool::WorkerPool(int maxThreads, int idleExpiryMs)
    : m_maxThreads(qMax(1, maxThreads))
    , m_idleExpiryMs(qMax(0, idleExpiryMs))
{
}

WorkerPool::~WorkerPool()
{
    waitForDone();
}

void WorkerPool::start(std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    reapEnded(lock);
    m_tasks.push_back(std::move(task));
    // An idle thread takes it; else a new one when there is room; else the next free thread.
    if (m_idle >= int(m_tasks.size())) {
        m_workToDo.notify_one();
    } else if (int(m_workers.size()) < m_maxThreads) {
        m_workers.emplace_back();
        Worker *worker = &m_workers.back();
        worker->thread = std::thread([this, worker] { run(worker); });
    }
}

int WorkerPool::activeThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
}

void WorkerPool::waitForDone()
{
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_workToDo.notify_all();
        workers.splice(workers.end(), m_workers);
    }
    // The threads run what is queued before they end; join outside the lock they need.
    for (Worker &worker : workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
}

void WorkerPool::run(Worker *worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            ++m_active;
            lock.unlock();
            task();
            task = nullptr; // what it holds goes on this thread, before the count says so
            lock.lock();
            --m_active;
            continue;
        }
        if (m_stopping)
            break;
        ++m_idle;
        const bool woken = m_workToDo.wait_for(lock, std::chrono::milliseconds(m_idleExpiryMs),
            [this] { return !m_tasks.empty() || m_stopping; });
        --m_idle;
        if (!woken)
            break; // idle too long: the thread ends, the next start or waitForDone joins it
    }
    worker->ended = true;
}

void WorkerPool::reapEnded(std::unique_lock<std::mutex> &lock)
{
    std::list<Worker> ended;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        auto next = std::next(it);
        if (it->ended)
            ended.splice(ended.end(), m_workers, it);
        it = next;
    }
    if (ended.empty())
        return;
    // An ended thread has left run(); what remains is its exit (thread-local data, Qt's adopted
    // thread's end), which takes no lock of ours.
    lock.unlock();
    for (Worker &worker : ended)
        worker.thread.join();
    lock.lock();
}
