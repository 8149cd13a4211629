#pragma once
// Makes the end of a QThread visible to ThreadSanitizer. Qt is not built with the sanitizer and
// QThread::wait hands the thread's work over through Qt's own futex locks, which the sanitizer
// cannot see: memory the thread wrote (a worker's buffers) and the owner frees after the wait
// then looks unsynchronised. The thread stores a flag with release order as it finishes; wait()
// reads it with acquire order after Qt's wait, which is the hand-over the sanitizer needs.
//
// Make the mark before the thread starts. A copy shares the flag, so a clean-up that outlives
// the owner can take one along.

#include <QDeadlineTimer>

#include <atomic>
#include <memory>

class QObject;
class QThread;

namespace morva {

// Runs an empty call on object's thread and waits for it, as a blocking queued call does: every
// call queued for object before it has run, and what those calls wrote is seen here, by
// ThreadSanitizer too. The object's thread must be running and must not be the caller's.
void drainQueuedCalls(QObject *object);

class ThreadEndMark
{
public:
    explicit ThreadEndMark(QThread *thread);

    // QThread::wait until the deadline; true when the thread has ended, its writes then seen.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;
    // True when the thread has ended; its writes are seen from here on.
    bool ended() const;

private:
    QThread *m_thread;
    std::shared_ptr<std::atomic<bool>> m_ended;
};

} // namespace morva
