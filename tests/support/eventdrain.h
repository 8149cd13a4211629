#pragma once
// Shows that nothing more happens without waiting out a span of real time: the calling thread's
// event loop runs until it finds nothing to deliver (posted events, deferred deletes, sockets and
// timers that are due), and runs a few more rounds so that what one delivery set off (a reply
// sent over loopback, a slot queued back) is delivered too. A late effect that needs a timer not
// yet due, or another thread still at work, is not covered: wait for that thread to finish first.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace eventdrain {

// True once the loop found nothing to do in `quietRounds` rounds running; the bound only keeps
// a loop that never calms down (a zero timer firing for ever) from hanging the test.
inline bool drainEvents(int quietRounds = 3)
{
    QAbstractEventDispatcher *dispatcher
        = QAbstractEventDispatcher::instance(QThread::currentThread());
    int quiet = 0;
    for (int round = 0; round < 10000 && quiet < quietRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool worked = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
        quiet = worked ? 0 : quiet + 1;
        // Gives the other side of a loopback socket, or a thread just woken, a turn.
        QThread::yieldCurrentThread();
    }
    return quiet >= quietRounds;
}

} // namespace eventdrain
