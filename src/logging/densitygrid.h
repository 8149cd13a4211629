#pragma once
// The rows of a run counted into a fixed number of bins over X and Y (Y of one bin for a
// histogram), and per bin the sum of a colour channel's values, so that a view of millions of rows
// costs the bins, never the rows. Bin i of n over [lo, hi] holds lo + i * w <= v < lo + (i + 1) * w
// (w = (hi - lo) / n); the last bin holds hi too, and a value outside [lo, hi] is counted apart.
// A value type, filled by one thread at a time.

#include <QtGlobal>

#include <cstdint>
#include <limits>
#include <vector>

class DensityGrid
{
public:
    DensityGrid() = default;
    // A range that is empty or reversed becomes the unit range around lo.
    DensityGrid(int xBins, double xMin, double xMax, int yBins, double yMin, double yMax);

    // The bin of v, or -1 when v lies outside [lo, hi] or is not a number.
    static int binOf(double v, double lo, double hi, int bins);

    // Counts a row; false (counted as outside) when it falls in no bin.
    bool add(double x, double y);
    // The same, adding colour to the bin's colour sum. A grid takes a colour with every row or
    // with none.
    bool add(double x, double y, double colour);

    int xBins() const { return m_xBins; }
    int yBins() const { return m_yBins; }
    double xMin() const { return m_xMin; }
    double xMax() const { return m_xMax; }
    double yMin() const { return m_yMin; }
    double yMax() const { return m_yMax; }
    // Lower edge of bin i (i == bins gives the upper end of the range).
    double xEdge(int i) const;
    double yEdge(int i) const;

    std::uint64_t count(int xi, int yi) const { return m_counts[index(xi, yi)]; }
    // The mean colour of the bin's rows; NaN when it has none or no colour was added.
    double colourMean(int xi, int yi) const;
    std::uint64_t binned() const { return m_binned; }
    std::uint64_t outside() const { return m_outside; }
    std::uint64_t largestCount() const;
    // The lowest and the highest colour value added to any bin (NaN before the first).
    double colourMin() const { return m_colourMin; }
    double colourMax() const { return m_colourMax; }
    bool hasColour() const { return !m_colourSums.empty(); }

private:
    std::size_t index(int xi, int yi) const
    {
        return std::size_t(yi) * std::size_t(m_xBins) + std::size_t(xi);
    }
    bool addAt(double x, double y, const double *colour);

    int m_xBins = 0;
    int m_yBins = 0;
    double m_xMin = 0;
    double m_xMax = 1;
    double m_yMin = 0;
    double m_yMax = 1;
    std::vector<std::uint64_t> m_counts;
    std::vector<double> m_colourSums; // empty until a colour is added
    std::uint64_t m_binned = 0;
    std::uint64_t m_outside = 0;
    double m_colourMin = std::numeric_limits<double>::quiet_NaN();
    double m_colourMax = std::numeric_limits<double>::quiet_NaN();
};
