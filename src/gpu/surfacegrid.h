#pragma once
// The data of the 3D surface: an N x N grid of heights (Z) binned by X and Y over the ranges seen
// so far, which re-bins when a new sample widens the X or Y range and when N changes. Keeps per
// cell the last Z that fell into it. An empty cell is drawn at the height of the nearest cell that
// holds a Z, so a few samples make a surface of plateaus, never spikes standing on a floor that no
// sample measured. Pure arithmetic; the 3D surface window uses it on the GUI thread.

#include <QBitArray>
#include <QVector>

#include <utility>

class SurfaceGrid
{
public:
    static constexpr int MinResolution = 16;
    static constexpr int MaxResolution = 128;
    static constexpr int DefaultResolution = 48;
    // Ranges start empty: every minimum above every maximum.
    static constexpr double EmptyMin = 1e300;
    static constexpr double EmptyMax = -1e300;

    explicit SurfaceGrid(int resolution = DefaultResolution);

    static int clampResolution(int n);
    // The cell whose centre is nearest to v on an axis of n cells over (min, max); 0 when the
    // range is empty or a single point.
    static int cellIndex(double v, double min, double max, int n);

    int resolution() const { return m_n; }
    // Takes one sample: widens the ranges (re-binning the grid when X or Y widened) and stores z
    // in its cell. Returns whether the grid was re-binned.
    bool addSample(double x, double y, double z);
    // Widens the X and Y ranges to (x, y), re-binning the grid when a limit moved; the first call
    // only sets the ranges. Returns whether it re-binned.
    bool rebin(double x, double y);
    // Changes N (clamped), mapping every filled cell to the new grid. False when N stays.
    bool setResolution(int n);
    // Empties the grid and all ranges.
    void clear();

    bool isFilled(int row, int col) const { return m_filled.testBit(row * m_n + col); }
    float value(int row, int col) const { return m_z[row * m_n + col]; }
    int filledCount() const { return m_filled.count(true); }

    bool rangesSet() const { return m_rangesSet; }
    double xMin() const { return m_xMin; }
    double xMax() const { return m_xMax; }
    double yMin() const { return m_yMin; }
    double yMax() const { return m_yMax; }
    double zMin() const { return m_zMin; }
    double zMax() const { return m_zMax; }

    // Whether the surface can be drawn: from the first sample on. An axis whose values have all
    // been one so far spans a little either side of it (see axisSpan), so a steady value still
    // shows where it is instead of an empty plane on 0 to 1.
    bool drawable() const { return m_rangesSet; }
    // The span an axis shows for the values seen from min to max: the range itself when it is
    // open, else the single value with half a unit (or 5 % of it, whichever is more) either side.
    static std::pair<double, double> axisSpan(double min, double max);
    double xAxisMin() const { return axisSpan(m_xMin, m_xMax).first; }
    double xAxisMax() const { return axisSpan(m_xMin, m_xMax).second; }
    double yAxisMin() const { return axisSpan(m_yMin, m_yMax).first; }
    double yAxisMax() const { return axisSpan(m_yMin, m_yMax).second; }
    // Positions of cell i on the X axis and of row j on the Y axis, over the axes' spans.
    float xAt(int i) const { return float(axisAt(i, xAxisMin(), xAxisMax())); }
    float yAt(int j) const { return float(axisAt(j, yAxisMin(), yAxisMax())); }
    // The heights drawn, row-major: a filled cell's Z, and for an empty one the Z of the nearest
    // filled cell (in steps across the grid, diagonals counting one); the floor of the Z range
    // (0 before any sample) when no cell is filled.
    QVector<float> heightMap() const;
    // One cell of heightMap() (which it builds whole: for single cells, as tests ask).
    float heightAt(int row, int col) const { return heightMap().at(row * m_n + col); }
    // The vertical axis: the Z range with a margin of 5 % of it on each side (a single Z spans as
    // axisSpan says).
    double zAxisMin() const;
    double zAxisMax() const;

private:
    double axisAt(int i, double min, double max) const;
    void reset(int n);

    int m_n;
    QVector<float> m_z; // row-major, row from Y and column from X
    QBitArray m_filled;
    double m_xMin = EmptyMin;
    double m_xMax = EmptyMax;
    double m_yMin = EmptyMin;
    double m_yMax = EmptyMax;
    double m_zMin = EmptyMin;
    double m_zMax = EmptyMax;
    bool m_rangesSet = false;
};
