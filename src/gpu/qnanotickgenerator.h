#pragma once
// Turns a value range and an axis length in pixels into round tick values (steps of 1, 2 or 5
// times a power of ten) with medium and minor ticks between them. A plain value holding only its
// settings; any thread.

#include "gpu/scalediv.h"

class QNanoTickGenerator
{
public:
    // More major ticks than this are never produced, whatever the spacing; the loops stop there.
    static constexpr int MaxMajorTicks = 1000;

    double anchor = 0.0; // a value the range must include while includeAnchor is set
    bool includeAnchor = false; // widen the range to include anchor
    double margin = 0.0; // widen the range by this fraction of its span on both sides
    int mediumTicks = 1; // medium ticks between two majors
    int minorTicks = 4; // minor ticks between two neighbouring major or medium ticks

    // length is the axis length in pixels, spacing the wanted distance in pixels between majors.
    // A range that is not finite gives an empty division.
    ScaleDiv generate(double min, double max, double length, double spacing) const;

    // The major step for a raw step: 1, 2, 5 or 10 times the raw step's power of ten; 1 when the
    // raw step is not positive.
    static double niceStep(double rawStep);
};
