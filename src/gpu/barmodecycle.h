#pragma once
// Which render mode of the bar graph is current, and the box that names a new mode for two
// seconds after a switch, fading out. Times are milliseconds since the epoch passed in by the
// caller, so that a test can drive the clock. GUI thread, with its window.

#include <QtGlobal>

class BarModeCycle
{
public:
    static constexpr qint64 OverlayMs = 2000;

    explicit BarModeCycle(int modeCount)
        : m_modeCount(modeCount)
    {
    }

    int current() const { return m_current; }
    int modeCount() const { return m_modeCount; }
    // Makes the next mode current at nowMs; nothing without modes. True when it switched.
    bool next(qint64 nowMs);
    // The overlay's opacity at nowMs, 1 right after a switch down to 0 at 2000 ms; 0 before the
    // first switch and after the fade.
    double overlayAlpha(qint64 nowMs) const;

private:
    int m_modeCount;
    int m_current = 0;
    qint64 m_switchTime = 0;
};
