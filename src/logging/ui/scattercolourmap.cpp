/*
 * Turns a number into a colour by clamping it to [0, 1] and mixing linearly between two
 * neighbouring stops of a fixed table.
 */
#include "logging/ui/scattercolourmap.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ScatterColourMap {

namespace {

struct Stop
{
    double at;
    int r, g, b;
};

constexpr Stop Stops[] = {
    {0.00, 48, 18, 59},
    {0.20, 70, 107, 227},
    {0.40, 40, 188, 235},
    {0.60, 100, 253, 106},
    {0.80, 250, 186, 57},
    {1.00, 122, 4, 3},
};

} // namespace

QColor colourAt(double t)
{
    // Negated so that NaN, which fails every comparison, also becomes 0.
    if (!(t > 0))
        t = 0;
    if (t > 1)
        t = 1;
    // Starting at the second stop keeps upper - 1 valid; t = 0.3 falls between 0.20 and 0.40, so
    // red becomes 55.
    const Stop *upper = std::find_if(
        std::begin(Stops) + 1, std::end(Stops), [t](const Stop &stop) { return t <= stop.at; });
    if (upper == std::end(Stops))
        upper = std::end(Stops) - 1;
    const Stop &lower = *(upper - 1);
    const double f = (t - lower.at) / (upper->at - lower.at);
    const auto mix = [f](int a, int b) { return int(std::lround(a + (b - a) * f)); };
    return QColor(mix(lower.r, upper->r), mix(lower.g, upper->g), mix(lower.b, upper->b));
}

QColor colourOf(double value, double lo, double hi)
{
    return colourAt(hi > lo ? (value - lo) / (hi - lo) : 0.5);
}

} // namespace ScatterColourMap
