#pragma once
// A pool of worker threads of our own, for work that must not wait on the window's thread (the
// command bus's calls). Tasks run in the order they are given on at most maxThreads threads; a
// thread is started when a task finds none idle, and ends after idleExpiryMs without work, so a
// pool at rest holds no threads. Every hand-over (a task to a thread, a thread's end to
// waitForDone) goes through a std::mutex, a condition variable and std::thread's join, which
// ThreadSanitizer sees: Qt's own pool keeps its idle threads in a list guarded by Qt's futex
// lock, and two of its threads going idle at once look like a race in Qt's code.
//
// The threads are plain threads: Qt adopts one the first time code on it asks for its QThread,
// and a QThreadStorage's data of it (the bus keeps a day-file connection per thread) is destroyed
// on that thread as it ends, before join returns. Any thread may call start; waitForDone and the
// destructor must not be called from a task of the pool.

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads, int idleExpiryMs = 30000);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Runs task on a thread of the pool, at once or once a thread is free.
    void start(std::function<void()> task);
    // The threads that run a task now.
    int activeThreadCount() const;
    // Runs every task given so far to its end and ends every thread (joined: what the tasks and
    // the threads' ends wrote is seen by the caller). A task given meanwhile still runs, on a
    // thread the next waitForDone (or the destructor) joins.
    void waitForDone();

private:
    struct Worker;
    void run(Worker *worker);
    // Under m_mutex: joins the threads that ended by expiry.
    void reapEnded(std::unique_lock<std::mutex> &lock);

    const int m_maxThreads;
    const int m_idleExpiryMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_workToDo;
    std::deque<std::function<void()>> m_tasks;
    std::list<Worker> m_workers;
    int m_idle = 0;
    int m_active = 0;
    bool m_stopping = false;
};
