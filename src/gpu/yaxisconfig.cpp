/*
 * Widens the shared value range and picks the range a line is scaled over.
 */
#include "gpu/yaxisconfig.h"

#include <algorithm>
#include <cmath>

void YAxisConfig::widen(float value)
{
    if (!autoScale)
        return;
    minValue = std::min(minValue, value);
    maxValue = std::max(maxValue, value);
}

std::pair<float, float> YAxisConfig::rangeFor(int mode, float lineMin, float lineMax) const
{
    if (mode == SHARED_SCALE)
        return {minValue, maxValue};
    // A line that stays at 5 gets 4 to 6; NaN needs its own test, as comparing it is false.
    if (!std::isfinite(lineMin) || !std::isfinite(lineMax) || lineMax - lineMin < 1e-6f)
        return {lineMin - 1.0f, lineMax + 1.0f};
    return {lineMin, lineMax};
}

const char *yAxisModeName(int mode)
{
    return mode == SHARED_SCALE ? "SHARED_SCALE" : "NORMALIZED";
}
