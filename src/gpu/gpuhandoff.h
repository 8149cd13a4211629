#pragma once
// The hand-off of the fed GPU windows: what the receiver's thread has for a window runs on the
// window's own thread. Called on the shared worker thread (or on the window's thread, where it
// runs at once).

#include "core/cjob.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace gpu {

// Runs work on target's thread: at once when called there, otherwise queued. A queued call still
// pending when target is destroyed is dropped with it.
template <typename Work> void runOnThreadOf(QObject *target, Work &&work)
{
    if (QThread::currentThread() == target->thread())
        work();
    else
        QMetaObject::invokeMethod(target, std::forward<Work>(work), Qt::QueuedConnection);
}

// Runs target->slot with a copy of job on target's thread (see runOnThreadOf).
template <typename Target>
void handOffJob(Target *target, const CJob &job, void (Target::*slot)(CJob))
{
    CJob copy(job);
    runOnThreadOf(target, [target, copy, slot]() { (target->*slot)(copy); });
}

} // namespace gpu
