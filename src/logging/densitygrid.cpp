/*
 * Counts points in a fixed grid of cells and, for points that carry a colour, sums the colours per
 * cell for a mean. The constructor settles both ranges first, since binning and edges divide them
 * into equal widths. Both add() overloads go through addAt(), which either bins a point or counts
 * it as outside.
 */
#include "logging/densitygrid.h"

#include <algorithm>
#include <cmath>

namespace {

void settleRange(double &lo, double &hi)
{
    if (!std::isfinite(lo))
        lo = 0;
    // Also catches a reversed or NaN range: 5 to 5 and 5 to 3 both become 4.5 to 5.5.
    if (!std::isfinite(hi) || !(hi > lo)) {
        // A column that holds one value still gets a bin that holds it, in its middle.
        lo -= 0.5;
        hi = lo + 1.0;
    }
}

} // namespace

DensityGrid::DensityGrid(int xBins, double xMin, double xMax, int yBins, double yMin, double yMax)
    : m_xBins(std::max(xBins, 1))
    , m_yBins(std::max(yBins, 1))
    , m_xMin(xMin)
    , m_xMax(xMax)
    , m_yMin(yMin)
    , m_yMax(yMax)
{
    settleRange(m_xMin, m_xMax);
    settleRange(m_yMin, m_yMax);
    m_counts.assign(std::size_t(m_xBins) * std::size_t(m_yBins), 0);
}

int DensityGrid::binOf(double v, double lo, double hi, int bins)
{
    // Written as a negation so that NaN, which fails every comparison, is turned away too.
    if (!(v >= lo && v <= hi) || bins < 1)
        return -1;
    // Bins exclude their upper edge except the last: with 0 to 10 in 5 bins, 4 gives bin 2 and 10
    // gives bin 4.
    if (v == hi)
        return bins - 1;
    // Multiplied before divided: a value on an edge of whole numbers lands in the bin it opens.
    const int i = int(std::floor((v - lo) * bins / (hi - lo)));
    return std::clamp(i, 0, bins - 1);
}

bool DensityGrid::add(double x, double y)
{
    return addAt(x, y, nullptr);
}

bool DensityGrid::add(double x, double y, double colour)
{
    return addAt(x, y, &colour);
}

bool DensityGrid::addAt(double x, double y, const double *colour)
{
    const int xi = binOf(x, m_xMin, m_xMax, m_xBins);
    const int yi = binOf(y, m_yMin, m_yMax, m_yBins);
    // Refused before any count changes, since one NaN colour would spoil its cell's sum for good.
    if (xi < 0 || yi < 0 || (colour && !std::isfinite(*colour))) {
        ++m_outside;
        return false;
    }
    const std::size_t at = index(xi, yi);
    ++m_counts[at];
    ++m_binned;
    if (colour) {
        if (m_colourSums.empty())
            m_colourSums.assign(m_counts.size(), 0.0);
        m_colourSums[at] += *colour;
        // Negated so that a NaN minimum is replaced by the colour.
        if (!(*colour >= m_colourMin))
            m_colourMin = *colour;
        if (!(*colour <= m_colourMax))
            m_colourMax = *colour;
    }
    return true;
}

double DensityGrid::xEdge(int i) const
{
    return i >= m_xBins ? m_xMax : m_xMin + (m_xMax - m_xMin) * i / m_xBins;
}

double DensityGrid::yEdge(int i) const
{
    return i >= m_yBins ? m_yMax : m_yMin + (m_yMax - m_yMin) * i / m_yBins;
}

double DensityGrid::colourMean(int xi, int yi) const
{
    const std::size_t at = index(xi, yi);
    // NaN tells a cell without a mean from one whose mean is 0.
    if (m_colourSums.empty() || m_counts[at] == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return m_colourSums[at] / double(m_counts[at]);
}

std::uint64_t DensityGrid::largestCount() const
{
    return m_counts.empty() ? 0 : *std::max_element(m_counts.begin(), m_counts.end());
}
