#pragma once
// The clock behind the program's fixed pauses: the settling pause of the shutdown, the pauses
// EDIABAS wants around a reset. Production code pauses through PauseClock::instance(), which sleeps
// the calling thread; a test installs a clock of its own (tests/support/fakeclock.h) so that these
// pauses cost no wall time. Waits for a condition (a thread to finish, a lock to come free) are not
// pauses and do not go through it. Any thread may pause; installing is for a test's set-up.

#include <QtGlobal>

namespace morva {

class PauseClock
{
public:
    virtual ~PauseClock() = default;

    // Pauses the calling thread for about ms milliseconds.
    virtual void pause(int ms) = 0;

    static PauseClock &instance();
    // Makes clock the process's pause clock; nullptr restores the sleeping one. The caller keeps
    // ownership and uninstalls it before it goes.
    static void install(PauseClock *clock);
};

} // namespace morva
