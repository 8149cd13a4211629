#pragma once
// How the script thread waits for its script host, as one policy the pump asks before each wait.
//
// - Right after the thread answered a call of a running script (or callbacks), the script's next
//   call mostly comes within tens of microseconds, sooner than a sleep and its wake-up take: the
//   wait looks for it without sleeping for ScriptHostSpin::Microseconds first. Looks that find
//   nothing make the next waits sleep at once, twice as many after each further miss
//   (ScriptHostSpin), so a busy machine is not kept busier.
// - Otherwise, and after a look that found nothing, it sleeps until the host writes, the thread
//   is woken, or the kill deadline passes.
// - A host asked to stop its script has StopAnswerMs to end it; past that deadline the pump kills
//   it. Without a stop there is no deadline and the sleep has no bound.
//
// Time comes from the clock given at construction (steady time; tests give their own). One per
// script thread, used on that thread only.

#include "scripting/scripthostspin.h"

#include <chrono>
#include <functional>

class ScriptHostWait
{
public:
    using Clock = std::function<std::chrono::nanoseconds()>;

    // The clock the program waits by: std::chrono::steady_clock.
    static std::chrono::nanoseconds steadyNow();

    explicit ScriptHostWait(Clock clock = &ScriptHostWait::steadyNow);

    // Answers went to the host since the last wait.
    void answered() { m_answered = true; }

    // The start of a wait while busy (a script or callbacks run in the host) or not: whether it
    // looks before it sleeps. Then looking() says when to give up and lookFound() what the look
    // came to.
    bool startLook(bool busy);
    bool looking() const { return m_clock() < m_lookUntil; }
    void lookFound(bool message) { m_spin.found(message); }

    // The host was asked to stop its script: it is killed once ms have passed without its end.
    void setKillDeadline(int ms);
    // The script ended (or the host did): no deadline.
    void clearKillDeadline() { m_hasDeadline = false; }
    bool killDue() const { return m_hasDeadline && m_clock() >= m_killAt; }
    // The sleep's bound for poll(): whole milliseconds up to the deadline (rounded up, never
    // before it), -1 without one.
    int sleepMs() const;

private:
    Clock m_clock;
    ScriptHostSpin m_spin;
    bool m_answered = false;
    std::chrono::nanoseconds m_lookUntil{0};
    bool m_hasDeadline = false;
    std::chrono::nanoseconds m_killAt{0};
};
