#include "gpu/linearscaleengine.h"

#include <QtGlobal>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double Eps = 1.0e-6;
// The most ticks of one kind between two majors, and the most majors, a division holds.
constexpr int MaxTicks = 10000;

// -1, 0 or 1 with a tolerance of a millionth of intervalSize.
int fuzzyCompare(double value1, double value2, double intervalSize)
{
    const double eps = std::fabs(Eps * intervalSize);
    if (value2 - value1 > eps)
        return -1;
    if (value1 - value2 > eps)
        return 1;
    return 0;
}

double ceilEps(double value, double intervalSize)
{
    const double eps = Eps * intervalSize;
    return std::ceil((value - eps) / intervalSize) * intervalSize;
}

double floorEps(double value, double intervalSize)
{
    const double eps = Eps * intervalSize;
    return std::floor((value + eps) / intervalSize) * intervalSize;
}

bool contains(double lower, double upper, double value)
{
    const double width = upper - lower;
    return fuzzyCompare(value, lower, width) >= 0 && fuzzyCompare(value, upper, width) <= 0;
}

QList<double> strip(const QList<double> &ticks, double lower, double upper)
{
    if (ticks.isEmpty())
        return {};
    if (contains(lower, upper, ticks.first()) && contains(lower, upper, ticks.last()))
        return ticks;
    QList<double> stripped;
    for (double tick : ticks) {
        if (contains(lower, upper, tick))
            stripped += tick;
    }
    return stripped;
}

// A count of steps as an int from 0 to limit. The quotient of two doubles can lie beyond any int
// (or be infinite), where a plain conversion is undefined.
int boundedCount(double count, int limit)
{
    if (!(count < double(limit)))
        return limit;
    return count > 0.0 ? int(count) : 0;
}

} // namespace

double LinearScaleEngine::divideInterval(double intervalSize, int numSteps) const
{
    if (numSteps <= 0)
        return 0.0;
    const double v
        = intervalSize == 0.0 ? intervalSize : (intervalSize - Eps * intervalSize) / numSteps;
    if (v == 0.0)
        return 0.0;
    const double lx = std::log(std::fabs(v)) / std::log(double(m_base));
    const double p = std::floor(lx);
    const double fraction = std::pow(double(m_base), lx - p);
    // Halving in whole numbers gives 10, 5, 2, 1 for base 10.
    unsigned n = m_base;
    while (n > 1 && fraction <= double(n / 2))
        n /= 2;
    const double step = n * std::pow(double(m_base), p);
    return v < 0 ? -step : step;
}

double LinearScaleEngine::minorStepSize(double intervalSize, int maxSteps) const
{
    const double minStep = divideInterval(intervalSize, maxSteps);
    if (minStep != 0.0) {
        const int numTicks
            = boundedCount(std::ceil(std::fabs(intervalSize / minStep)), MaxTicks) - 1;
        // Minor steps that do not fit the major step evenly give way to one halving.
        if (fuzzyCompare((numTicks + 1) * std::fabs(minStep), std::fabs(intervalSize), intervalSize)
            > 0)
            return 0.5 * intervalSize;
    }
    return minStep;
}

void LinearScaleEngine::buildTicks(
    double lower, double upper, double stepSize, int maxMinorSteps, QList<double> ticks[]) const
{
    // Align the bounds outwards to whole steps, keeping a bound that only rounding would move.
    double x1 = lower;
    double x2 = upper;
    constexpr double ZeroEps = 1.0e-12;
    if (-DBL_MAX + stepSize <= x1) {
        const double x = floorEps(x1, stepSize);
        if (std::fabs(x) <= ZeroEps || !qFuzzyCompare(x1, x))
            x1 = x;
    }
    if (DBL_MAX - stepSize >= x2) {
        const double x = ceilEps(x2, stepSize);
        if (std::fabs(x) <= ZeroEps || !qFuzzyCompare(x2, x))
            x2 = x;
    }

    QList<double> &majors = ticks[ScaleDiv::MajorTick];
    // Bounds aligned outwards may lie further apart than the largest double; their quotients by
    // the step stay finite.
    const double span = x2 - x1;
    const double numSteps = std::isfinite(span) ? span / stepSize : x2 / stepSize - x1 / stepSize;
    const int numMajors = boundedCount(std::round(numSteps), MaxTicks - 1) + 1;
    majors += x1;
    for (int i = 1; i < numMajors - 1; ++i)
        majors += x1 + i * stepSize;
    majors += x2;

    if (maxMinorSteps > 0) {
        const double minStep = minorStepSize(stepSize, maxMinorSteps);
        if (minStep != 0.0) {
            const int numTicks
                = boundedCount(std::ceil(std::fabs(stepSize / minStep)), MaxTicks) - 1;
            const int medIndex = (numTicks % 2) ? numTicks / 2 : -1;
            for (double major : majors) {
                double val = major;
                for (int k = 0; k < numTicks; ++k) {
                    val += minStep;
                    const double aligned = fuzzyCompare(val, 0.0, stepSize) == 0 ? 0.0 : val;
                    if (k == medIndex)
                        ticks[ScaleDiv::MediumTick] += aligned;
                    else
                        ticks[ScaleDiv::MinorTick] += aligned;
                }
            }
        }
    }

    for (int type = 0; type < ScaleDiv::TickTypeCount; ++type) {
        ticks[type] = strip(ticks[type], lower, upper);
        for (double &tick : ticks[type]) {
            if (fuzzyCompare(tick, 0.0, stepSize) == 0)
                tick = 0.0;
        }
    }
}

ScaleDiv LinearScaleEngine::divideScale(
    double x1, double x2, int maxMajorSteps, int maxMinorSteps, double stepSize) const
{
    const double lower = std::min(x1, x2);
    const double upper = std::max(x1, x2);
    if (!std::isfinite(lower) || !std::isfinite(upper) || !std::isfinite(upper - lower)
        || upper - lower <= 0.0)
        return ScaleDiv();

    stepSize = std::fabs(stepSize);
    if (stepSize == 0.0)
        stepSize = divideInterval(upper - lower, std::max(1, maxMajorSteps));
    if (stepSize == 0.0)
        return ScaleDiv(lower, upper);

    QList<double> ticks[ScaleDiv::TickTypeCount];
    buildTicks(lower, upper, stepSize, maxMinorSteps, ticks);
    return ScaleDiv(lower, upper, ticks[ScaleDiv::MinorTick], ticks[ScaleDiv::MediumTick],
        ticks[ScaleDiv::MajorTick]);
}
