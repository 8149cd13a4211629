#include "plots/customqwtcurvedata.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t ReservedSamples = 5000;
// Dropped samples are cut off the vectors only when this many have piled up, and at least half
// the vector is dead, so each sample is moved a bounded number of times.
constexpr qint64 CompactAfter = 4096;

} // namespace

CustomQwtCurveData::CustomQwtCurveData(qint64 capacity)
    : m_capacity(std::max(capacity, MinimumCapacity))
{
    const size_t reserve = size_t(std::min<qint64>(qint64(ReservedSamples), m_capacity));
    m_xs.reserve(reserve);
    m_ys.reserve(reserve);
}

QPointF CustomQwtCurveData::sample(qint64 i) const
{
    return QPointF(x(i), y(i) * m_yFactor);
}

QPointF CustomQwtCurveData::rawSample(qint64 i) const
{
    return QPointF(x(i), y(i));
}

qint64 CustomQwtCurveData::indexAfter(double value) const
{
    const auto begin = m_xs.begin() + m_first;
    return qint64(std::upper_bound(begin, m_xs.end(), value) - begin);
}

void CustomQwtCurveData::setCapacity(qint64 capacity)
{
    m_capacity = std::max(capacity, MinimumCapacity);
    if (size() > m_capacity)
        dropOldest(size() - m_capacity);
}

void CustomQwtCurveData::append(double xValue, double yValue)
{
    if (yValue > m_maxY)
        m_maxY = yValue;
    if (yValue < m_minY)
        m_minY = yValue;

    if (!std::isnan(yValue)) {
        m_measuredLow = m_hasMeasured ? std::min(m_measuredLow, yValue) : yValue;
        m_measuredHigh = m_hasMeasured ? std::max(m_measuredHigh, yValue) : yValue;
        m_hasMeasured = true;
    }

    m_xs.push_back(xValue);
    m_ys.push_back(yValue);

    if (m_bounds.width() < 0.0 || m_bounds.height() < 0.0) {
        m_bounds = QRectF(xValue, yValue, 0.0, 0.0);
    } else {
        m_bounds.setRight(xValue);
        if (yValue > m_bounds.bottom())
            m_bounds.setBottom(yValue);
        if (m_bounds.top() > yValue)
            m_bounds.setTop(yValue);
    }

    if (size() > m_capacity)
        dropOldest(size() - m_capacity);
}

void CustomQwtCurveData::markStartSample()
{
    m_startSampleHeld = size() > 0;
    // The placeholder was no reading: it must not pull a value axis to zero.
    if (m_startSampleHeld && size() == 1)
        m_hasMeasured = false;
}

bool CustomQwtCurveData::measuredRange(double *low, double *high) const
{
    if (!m_hasMeasured)
        return false;
    *low = m_measuredLow;
    *high = m_measuredHigh;
    return true;
}

void CustomQwtCurveData::clear()
{
    m_xs.clear();
    m_ys.clear();
    m_first = 0;
    m_startSampleHeld = false;
}

void CustomQwtCurveData::restate(double factor, double offset)
{
    const qint64 count = size();
    const qint64 first = firstMeasuredIndex();
    m_hasMeasured = false;
    m_maxY = 0.0;
    m_minY = 0.0;
    for (qint64 i = 0; i < count; ++i) {
        double &y = m_ys[size_t(m_first + i)];
        if (i >= first && !std::isnan(y)) {
            y = factor * y + offset;
            m_measuredLow = m_hasMeasured ? std::min(m_measuredLow, y) : y;
            m_measuredHigh = m_hasMeasured ? std::max(m_measuredHigh, y) : y;
            m_hasMeasured = true;
        }
        m_maxY = std::max(m_maxY, y);
        m_minY = std::min(m_minY, y);
    }
    // The bounds span what is held now: the old unit's extremes would squeeze the new values.
    if (count > 0) {
        const double low = m_hasMeasured ? std::min(m_minY, m_measuredLow) : m_minY;
        const double high = m_hasMeasured ? std::max(m_maxY, m_measuredHigh) : m_maxY;
        m_bounds = QRectF(QPointF(x(0), low), QPointF(m_xs.back(), high));
    }
    m_drawnCount = 0;
    ++m_restated;
}

void CustomQwtCurveData::dropOldest(qint64 count)
{
    m_first += count;
    m_dropped += count;
    if (count > 0)
        m_startSampleHeld = false;
    m_drawnCount = std::max<qint64>(0, m_drawnCount - count);
    // The time range starts at the oldest sample still held, so nothing reads a dropped stretch.
    m_bounds.setLeft(x(0));
    if (m_first >= CompactAfter && m_first * 2 >= qint64(m_xs.size())) {
        m_xs.erase(m_xs.begin(), m_xs.begin() + m_first);
        m_ys.erase(m_ys.begin(), m_ys.begin() + m_first);
        m_first = 0;
    }
}
