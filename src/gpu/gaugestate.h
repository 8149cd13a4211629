#pragma once
// One gauge of the multi-gauge window: its definition, the shown value, the needle's angle and
// the scale division of its range. A plain value; GUI thread with its window.

#include "gpu/gaugedef.h"
#include "gpu/scalediv.h"

struct GaugeState
{
    GaugeDef definition;
    double value = 0.0;
    double needleAngle = 0.0;
    ScaleDiv scaleDiv;
};
