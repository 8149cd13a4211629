#pragma once
// How the unified line plot scales values onto its height: each line over its own extremes
// (NORMALIZED) or every line over one shared range (SHARED_SCALE), with the shared range and the
// vertical range a line is drawn over. A plain value; GUI thread.

#include <utility>

enum YAxisMode { NORMALIZED = 0, SHARED_SCALE = 1 };

struct YAxisConfig
{
    float minValue = 0.0f;
    float maxValue = 1.0f;
    bool autoScale = true;

    // Widens the range to the value while auto-scaling.
    void widen(float value);

    // The range a line with the extremes (lineMin, lineMax) is drawn over in mode: the shared
    // range, or the line's own, opened to (min - 1, max + 1) when it is not finite or narrower
    // than 1e-6 (a line of one value runs across the middle).
    std::pair<float, float> rangeFor(int mode, float lineMin, float lineMax) const;
};

// "NORMALIZED" or "SHARED_SCALE".
const char *yAxisModeName(int mode);
