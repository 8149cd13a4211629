#pragma once
// A pause clock for tests: a fixed pause returns at once and only adds to the time it reports, so
// a test that goes through the program's settling pauses (a shutdown, an ECU reset) costs no wall
// time for them. Installed for its own lifetime; any thread may pause on it.

#include "core/pauseclock.h"

#include <QThread>

#include <atomic>

class FakeClock final : public morva::PauseClock
{
public:
    FakeClock() { morva::PauseClock::install(this); }
    ~FakeClock() override { morva::PauseClock::install(nullptr); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    void pause(int ms) override
    {
        m_paused.fetch_add(ms > 0 ? ms : 0);
        m_pauses.fetch_add(1);
        // Lets the other threads run, as a real pause would, without waiting out its length.
        QThread::yieldCurrentThread();
    }

    // The milliseconds all pauses asked for, and how many there were.
    qint64 pausedMs() const { return m_paused.load(); }
    int pauses() const { return m_pauses.load(); }

private:
    std::atomic<qint64> m_paused{0};
    std::atomic<int> m_pauses{0};
};
