#pragma once
// A scale division: the bounds of a value range and its tick values, split into minor, medium and
// major ticks. What the tick generator produces and the axes draw. A plain value; any thread.

#include <QList>

class ScaleDiv
{
public:
    enum TickType { MinorTick = 0, MediumTick = 1, MajorTick = 2 };
    static constexpr int TickTypeCount = 3;

    ScaleDiv() = default;
    ScaleDiv(double lowerBound, double upperBound);
    ScaleDiv(double lowerBound, double upperBound, const QList<double> &minorTicks,
        const QList<double> &mediumTicks, const QList<double> &majorTicks);

    double lowerBound() const { return m_lowerBound; }
    double upperBound() const { return m_upperBound; }
    double range() const { return m_upperBound - m_lowerBound; }
    // True while the upper bound is not above the lower one; such a division gives no usable ticks.
    bool isEmpty() const { return !(m_upperBound > m_lowerBound); }

    // The ticks of one type in ascending order; empty for an unknown type.
    QList<double> ticks(int type) const;
    void setTicks(int type, const QList<double> &ticks);

    bool operator==(const ScaleDiv &other) const;
    bool operator!=(const ScaleDiv &other) const { return !(*this == other); }

private:
    double m_lowerBound = 0.0;
    double m_upperBound = 0.0;
    QList<double> m_ticks[TickTypeCount];
};
