#include "gpu/barmodecycle.h"

#include <algorithm>

bool BarModeCycle::next(qint64 nowMs)
{
    if (m_modeCount <= 0)
        return false;
    m_current = (m_current + 1) % m_modeCount;
    m_switchTime = nowMs;
    return true;
}

double BarModeCycle::overlayAlpha(qint64 nowMs) const
{
    const qint64 t = nowMs - m_switchTime;
    if (m_switchTime == 0 || t > OverlayMs)
        return 0.0;
    return std::clamp(1.0 - double(t) / double(OverlayMs), 0.0, 1.0);
}
