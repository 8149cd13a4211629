#pragma once
// Holds the day-file writer's drain on its own thread while a test publishes, so that the drain
// falls behind for sure (a flood past the ring's lap is then lost to the ring, counted and marked).

#include "core/tsanannotations.h"
#include "logging/databaseworker.h"

#include <QObject>
#include <QSemaphore>

#include <memory>

namespace dbtest {

// Runs work while the worker's drain thread is held.
template <typename Work> void whileDrainHeld(DatabaseWorker &worker, Work work)
{
    auto *onDrain = new QObject;
    onDrain->moveToThread(worker.drainThread());
    // Shared: the drain thread may still be inside its acquire when this returns.
    const auto held = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    morva::tsan::postCall(onDrain, [held, release] {
        held->release();
        release->acquire();
    });
    held->acquire();
    work();
    release->release();
    onDrain->deleteLater();
}

} // namespace dbtest
