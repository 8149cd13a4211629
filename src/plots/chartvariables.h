#pragma once
// The grid of the 2D chart: cell rows and columns and the X and Y limits they span. A plain value
// that the chart window copies into each of its cell tables; GUI thread.

struct ChartVariables
{
    int rows = 10; // cell rows (Y direction)
    int cols = 10; // cell columns (X direction)
    double xMax = 0.0;
    double yMax = 0.0;
    double xMin = 0.0;
    double yMin = 0.0;
};
