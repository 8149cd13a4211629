#pragma once
// The frame-rate readout of a gauge window: the duration of the last frame and the rate from the
// average over the last 60 frames (slots not yet filled count as 0). GUI thread.

#include <QtGlobal>

#include <array>

class FrameRateMeter
{
public:
    static constexpr int RingSize = 60;

    // One frame at nowMs (milliseconds since the epoch); the first only sets the time.
    void frame(qint64 nowMs);
    float frameTimeMs() const { return m_frameTime; }
    float framesPerSecond() const { return m_fps; }

private:
    qint64 m_previous = 0;
    float m_frameTime = 0.0f;
    float m_fps = 0.0f;
    std::array<float, RingSize> m_ring{};
    int m_index = 0;
};
