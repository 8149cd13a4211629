/*
 * Takes its time from m_clock, so the end of a look and the kill deadline are points on one clock.
 */
#include "scripting/scripthostwait.h"

#include <algorithm>
#include <climits>
#include <utility>

std::chrono::nanoseconds ScriptHostWait::steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

ScriptHostWait::ScriptHostWait(Clock clock)
    : m_clock(std::move(clock))
{
}

// The spin is asked last because look() uses up one skipped wait, which an idle wait or one
// without an answer must not do.
bool ScriptHostWait::startLook(bool busy)
{
    // An answer counts for the one wait after it, whether that wait looks or not.
    const bool look = std::exchange(m_answered, false) && busy && m_spin.look();
    m_lookUntil = look ? m_clock() + std::chrono::microseconds(ScriptHostSpin::Microseconds)
                       : std::chrono::nanoseconds(0);
    return look;
}

void ScriptHostWait::setKillDeadline(int ms)
{
    m_hasDeadline = true;
    m_killAt = m_clock() + std::chrono::milliseconds(ms);
}

int ScriptHostWait::sleepMs() const
{
    if (!m_hasDeadline)
        return -1;
    const auto left = std::max(std::chrono::nanoseconds(0), m_killAt - m_clock());
    // Rounding down would wake poll() early: 1.2 ms left gives 2, and a passed deadline gives 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<long long>(ms, INT_MAX));
}
