#include "gpu/frameratemeter.h"

void FrameRateMeter::frame(qint64 nowMs)
{
    if (m_previous >= 1) {
        const float dt = float(nowMs - m_previous);
        m_frameTime = dt;
        m_ring[size_t(m_index)] = dt;
        m_index = (m_index + 1) % RingSize;
        float sum = 0.0f;
        for (float slot : m_ring)
            sum += slot;
        const float average = sum / RingSize;
        if (average > 0.0f)
            m_fps = 1000.0f / average;
    }
    m_previous = nowMs;
}
