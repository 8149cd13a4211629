#include "gpu/scalediv.h"

ScaleDiv::ScaleDiv(double lowerBound, double upperBound)
    : m_lowerBound(lowerBound)
    , m_upperBound(upperBound)
{
}

ScaleDiv::ScaleDiv(double lowerBound, double upperBound, const QList<double> &minorTicks,
    const QList<double> &mediumTicks, const QList<double> &majorTicks)
    : m_lowerBound(lowerBound)
    , m_upperBound(upperBound)
{
    m_ticks[MinorTick] = minorTicks;
    m_ticks[MediumTick] = mediumTicks;
    m_ticks[MajorTick] = majorTicks;
}

QList<double> ScaleDiv::ticks(int type) const
{
    if (type < 0 || type >= TickTypeCount)
        return {};
    return m_ticks[type];
}

void ScaleDiv::setTicks(int type, const QList<double> &ticks)
{
    if (type >= 0 && type < TickTypeCount)
        m_ticks[type] = ticks;
}

bool ScaleDiv::operator==(const ScaleDiv &other) const
{
    if (m_lowerBound != other.m_lowerBound || m_upperBound != other.m_upperBound)
        return false;
    for (int type = 0; type < TickTypeCount; ++type) {
        if (m_ticks[type] != other.m_ticks[type])
            return false;
    }
    return true;
}
