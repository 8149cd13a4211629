/*
 * Keeps the process's pause clock in one atomic pointer; while that is null, instance() returns
 * the sleeping clock.
 */
#include "core/pauseclock.h"

#include <QThread>

#include <atomic>

namespace morva {

namespace {

class SleepingClock final : public PauseClock
{
public:
    void pause(int ms) override
    {
        // A negative ms cast to unsigned long would become a huge sleep.
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
    }
};

SleepingClock sleepingClock;
std::atomic<PauseClock *> installed{nullptr};

} // namespace

PauseClock &PauseClock::instance()
{
    PauseClock *clock = installed.load(std::memory_order_acquire);
    return clock ? *clock : sleepingClock;
}

void PauseClock::install(PauseClock *clock)
{
    installed.store(clock, std::memory_order_release);
}

} // namespace morva
