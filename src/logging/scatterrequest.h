#pragma once
// What a scatter or histogram view asks of a whole recorded run: which columns go on X, Y and
// colour, how finely they are binned, over which ranges, and which rows count at all (a range of
// any column, such as throttle from 80 %). A value type; it crosses to the scan's worker as a copy.

#include <limits>
#include <vector>

struct ScatterRequest
{
    enum class Kind { Scatter, Histogram, Histogram2D };

    // Rows count only when the column's value lies in [min, max]; NaN leaves that end open.
    struct Filter
    {
        int column = -1;
        double min = std::numeric_limits<double>::quiet_NaN();
        double max = std::numeric_limits<double>::quiet_NaN();
    };

    Kind kind = Kind::Scatter;
    // Columns of the run's row shape; y is not used by a histogram, colour -1 means none.
    int x = -1;
    int y = -1;
    int colour = -1;
    int xBins = 100;
    int yBins = 100;
    // NaN: the column's whole range as the first pass over the run found it.
    double xMin = std::numeric_limits<double>::quiet_NaN();
    double xMax = std::numeric_limits<double>::quiet_NaN();
    double yMin = std::numeric_limits<double>::quiet_NaN();
    double yMax = std::numeric_limits<double>::quiet_NaN();
    std::vector<Filter> filters;

    bool twoDimensional() const { return kind != Kind::Histogram; }
};
