#pragma once
// Holds the day-file writer's drain on its own thread while a test publishes, so that the drain
// falls behind for sure (a flood past the ring's lap is then lost to the ring, counted and marked).

#include "core/tsanannotations.h"
#include "logging/databaseworker.h"
#include "waitbound.h"

#include <QObject>
#include <QSemaphore>

#include <atomic>
#include <memory>

namespace dbtest {

// Runs work on the calling thread while the worker's drain thread is held. True when work ended
// with the drain still held; false when the drain never came to be held, or when work waited for
// the drain (a hand-over that needs it), which lets the hold go after a bound instead of hanging.
template <typename Work> bool whileDrainHeld(DatabaseWorker &worker, Work work)
{
    auto *onDrain = new QObject;
    onDrain->moveToThread(worker.drainThread());
    // Shared: the drain thread may still be inside its wait when this returns.
    const auto held = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    const auto verdict = std::make_shared<QSemaphore>();
    const auto releasedInTime = std::make_shared<std::atomic<bool>>(false);
    // Qt's semaphores are hand-overs the thread sanitizer cannot see: what the drain thread did
    // before it is held comes before work, and work before what it does once let go.
    morva::tsan::postCall(onDrain, [held, release, verdict, releasedInTime] {
        morva::tsan::release(held.get());
        held->release();
        releasedInTime->store(release->tryAcquire(1, morvatest::waitBound(60000)));
        morva::tsan::acquire(release.get());
        verdict->release();
    });
    const bool wasHeld = held->tryAcquire(1, morvatest::waitBound(20000));
    morva::tsan::acquire(held.get());
    if (wasHeld)
        work();
    morva::tsan::release(release.get());
    release->release();
    onDrain->deleteLater();
    return wasHeld && verdict->tryAcquire(1, morvatest::waitBound(20000)) && releasedInTime->load();
}

} // namespace dbtest
