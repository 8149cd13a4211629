#pragma once
// The worker thread and hand-over protocol shared by the loaders of recorded data: runs each
// requested load, one after the other, on a thread of its own, parks the load after every hand-over
// until the receiver resumes it, and delivers the load's signals to the owning loader on the
// owner's thread. Owned by one loader on the loader's thread; the load bodies run on the worker.

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

class LoaderThread
{
public:
    class Control;

    // What one load sees while it runs. It keeps the shared state alive by itself, so a load that
    // is still running after its owner has gone touches nothing that was freed.
    class Task
    {
    public:
        Task(std::shared_ptr<Control> control, quint64 generation);

        // True once this load was cancelled (or its owner is stopping); a later request does not
        // clear it.
        bool isCancelled() const;
        // Parks until the receiver resumes this load or it is cancelled; true when resumed. A
        // resume given before the wait begins is not lost.
        bool waitForResume();
        // Runs fn on the owner's thread unless the owner has gone; fn (and whatever it captured)
        // is destroyed in either case, so a hand-over that never arrives frees its data.
        void deliver(std::function<void()> fn);

    private:
        std::shared_ptr<Control> m_control;
        quint64 m_generation = 0;
    };

    using Body = std::function<void(Task &)>;

    // ownerName names the thread and the warning given when it does not stop in time.
    LoaderThread(QObject *owner, const QString &ownerName);
    // Cancels every load, asks the thread to quit and waits for it a bounded time. A thread that
    // is still busy afterwards is never terminated: it is left to finish on its own, cut off from
    // the owner, and deletes itself.
    ~LoaderThread();
    LoaderThread(const LoaderThread &) = delete;
    LoaderThread &operator=(const LoaderThread &) = delete;

    // Queues a load behind any running one. A load cancelled before its turn never starts.
    void start(Body body);
    // Cancels every load requested so far and wakes one that is parked; later requests run.
    void cancel();
    // Lets a parked load go on. The resume flag is reset where each load starts, so a late resume
    // meant for an earlier load cannot release the next one.
    void resume();
    // True from a request until the last requested load has ended.
    bool isRunning() const;
    // True while a load that is not cancelled waits for resume(): everything it handed over
    // before has been posted to the owner, and nothing more comes until it is resumed.
    bool isWaitingForResume() const;

    QThread *thread() const { return m_thread; }

    // How long the destructor waits for the thread.
    static constexpr unsigned long StopWaitMs = 5000;

private:
    std::shared_ptr<Control> m_control;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on m_thread, target of the queued loads
    QString m_ownerName;
};
