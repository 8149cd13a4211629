#pragma once
// Whether a wait for the other side of a script host's channel looks for its message without
// sleeping first, and for how long. A call's answer, or a script's next call after an answer,
// mostly comes within tens of microseconds, sooner than a sleep and its wake-up take. But on a
// machine busier than its processors the other side waits for a processor itself, and a wait that
// keeps one spinning only delays it: a look that found nothing makes the next ones sleep at once,
// twice as many after each further miss (up to MaxSkipped), until a look finds its message again.
// One per waiting side and thread; header-only, shared by the program and the host.

#include <QtGlobal>

#include <algorithm>

class ScriptHostSpin
{
public:
    // How long one look lasts.
    static constexpr int Microseconds = 100;
    // The most waits that sleep at once after misses before the next look.
    static constexpr int MaxSkipped = 256;

    // Whether this wait looks first.
    bool look()
    {
        if (m_skip == 0)
            return true;
        --m_skip;
        return false;
    }
    // What the look found: the message, or nothing within Microseconds.
    void found(bool message)
    {
        m_backoff = message ? 0 : std::min(MaxSkipped, std::max(1, m_backoff * 2));
        m_skip = m_backoff;
    }

private:
    int m_backoff = 0;
    int m_skip = 0;
};
