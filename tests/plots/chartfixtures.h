#pragma once
// The grid of a 2D chart as the tests of its tables write it: columns, rows, X limits, Y limits.

#include "plots/chartvariables.h"

namespace morvatest {

inline ChartVariables chartGrid(
    int cols, int rows, double xMin, double xMax, double yMin, double yMax)
{
    ChartVariables v;
    v.cols = cols;
    v.rows = rows;
    v.xMin = xMin;
    v.xMax = xMax;
    v.yMin = yMin;
    v.yMax = yMax;
    return v;
}

} // namespace morvatest
