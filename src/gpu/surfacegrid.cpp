#include "gpu/surfacegrid.h"

#include <algorithm>
#include <cmath>

SurfaceGrid::SurfaceGrid(int resolution)
    : m_n(clampResolution(resolution))
{
    reset(m_n);
}

int SurfaceGrid::clampResolution(int n)
{
    return std::clamp(n, MinResolution, MaxResolution);
}

int SurfaceGrid::cellIndex(double v, double min, double max, int n)
{
    if (!(min < max))
        return 0;
    const double pos = (v - min) / (max - min) * (n - 1) + 0.5;
    if (!(pos >= 0.0))
        return 0;
    if (pos >= double(n - 1))
        return n - 1;
    return int(pos);
}

void SurfaceGrid::reset(int n)
{
    m_n = n;
    m_z = QVector<float>(n * n, 0.0f);
    m_filled = QBitArray(n * n);
}

void SurfaceGrid::clear()
{
    reset(m_n);
    m_xMin = m_yMin = m_zMin = EmptyMin;
    m_xMax = m_yMax = m_zMax = EmptyMax;
    m_rangesSet = false;
}

bool SurfaceGrid::addSample(double x, double y, double z)
{
    const bool rebinned = rebin(x, y);
    m_zMin = std::min(m_zMin, z);
    m_zMax = std::max(m_zMax, z);
    const int col = cellIndex(x, m_xMin, m_xMax, m_n);
    const int row = cellIndex(y, m_yMin, m_yMax, m_n);
    m_z[row * m_n + col] = float(z);
    m_filled.setBit(row * m_n + col);
    return rebinned;
}

bool SurfaceGrid::rebin(double x, double y)
{
    if (!m_rangesSet) {
        m_xMin = m_xMax = x;
        m_yMin = m_yMax = y;
        m_rangesSet = true;
        return false;
    }
    const double oldXMin = m_xMin, oldXMax = m_xMax, oldYMin = m_yMin, oldYMax = m_yMax;
    m_xMin = std::min(m_xMin, x);
    m_xMax = std::max(m_xMax, x);
    m_yMin = std::min(m_yMin, y);
    m_yMax = std::max(m_yMax, y);
    if (m_xMin == oldXMin && m_xMax == oldXMax && m_yMin == oldYMin && m_yMax == oldYMax)
        return false;

    const int n = m_n;
    QVector<float> z(n * n, 0.0f);
    QBitArray filled(n * n);
    const double stepX = oldXMax > oldXMin ? (oldXMax - oldXMin) / (n - 1) : 0.0;
    const double stepY = oldYMax > oldYMin ? (oldYMax - oldYMin) / (n - 1) : 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if (!m_filled.testBit(j * n + i))
                continue;
            const int col = cellIndex(oldXMin + i * stepX, m_xMin, m_xMax, n);
            const int row = cellIndex(oldYMin + j * stepY, m_yMin, m_yMax, n);
            z[row * n + col] = m_z[j * n + i];
            filled.setBit(row * n + col);
        }
    }
    m_z = z;
    m_filled = filled;
    return true;
}

bool SurfaceGrid::setResolution(int n)
{
    n = clampResolution(n);
    if (n == m_n)
        return false;
    const int m = m_n;
    const QVector<float> oldZ = m_z;
    const QBitArray oldFilled = m_filled;
    reset(n);
    if (!m_rangesSet)
        return true;
    auto map = [m, n](int i) {
        const double fraction = m > 1 ? double(i) / (m - 1) : 0.0;
        return std::clamp(int(fraction * (n - 1) + 0.5), 0, n - 1);
    };
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) {
            if (!oldFilled.testBit(j * m + i))
                continue;
            const int cell = map(j) * n + map(i);
            m_z[cell] = oldZ[j * m + i];
            m_filled.setBit(cell);
        }
    }
    return true;
}

std::pair<double, double> SurfaceGrid::axisSpan(double min, double max)
{
    if (min < max)
        return {min, max};
    if (!(min <= max))
        return {0.0, 1.0};
    const double half = std::max(0.5, std::abs(min) * 0.05);
    return {min - half, min + half};
}

double SurfaceGrid::zAxisMin() const
{
    if (!(m_zMin < m_zMax))
        return axisSpan(m_zMin, m_zMax).first;
    return m_zMin - 0.05 * (m_zMax - m_zMin);
}

double SurfaceGrid::zAxisMax() const
{
    if (!(m_zMin < m_zMax))
        return axisSpan(m_zMin, m_zMax).second;
    return m_zMax + 0.05 * (m_zMax - m_zMin);
}

double SurfaceGrid::axisAt(int i, double min, double max) const
{
    if (m_n == 1)
        return min;
    return min + double(i) / (m_n - 1) * (max - min);
}

QVector<float> SurfaceGrid::heightMap() const
{
    const int cells = m_n * m_n;
    QVector<float> heights(cells, m_zMin < 1e299 ? float(m_zMin) : 0.0f);
    // A breadth-first walk from every filled cell at once: each empty cell takes the Z of the
    // wave that reaches it first, the nearest filled cell.
    QVector<int> queue;
    queue.reserve(cells);
    QBitArray reached(cells);
    for (int cell = 0; cell < cells; ++cell) {
        if (m_filled.testBit(cell)) {
            heights[cell] = m_z[cell];
            reached.setBit(cell);
            queue.append(cell);
        }
    }
    for (int next = 0; next < queue.size(); ++next) {
        const int cell = queue.at(next);
        const int row = cell / m_n;
        const int col = cell % m_n;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                const int r = row + dr;
                const int c = col + dc;
                if (r < 0 || r >= m_n || c < 0 || c >= m_n || reached.testBit(r * m_n + c))
                    continue;
                reached.setBit(r * m_n + c);
                heights[r * m_n + c] = heights[cell];
                queue.append(r * m_n + c);
            }
        }
    }
    return heights;
}
