#include "gpu/qnanotickgenerator.h"

#include <algorithm>
#include <cmath>

namespace {

// Medium and minor ticks are bounded too: a few per pixel of any real axis is more than enough.
constexpr int MaxTicksBetween = 100;

} // namespace

double QNanoTickGenerator::niceStep(double rawStep)
{
    if (!(rawStep > 0.0) || !std::isfinite(rawStep))
        return 1.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rawStep)));
    const double ratio = rawStep / magnitude;
    if (ratio <= 1.5)
        return magnitude;
    if (ratio <= 3.5)
        return magnitude * 2.0;
    if (ratio <= 7.5)
        return magnitude * 5.0;
    return magnitude * 10.0;
}

ScaleDiv QNanoTickGenerator::generate(double min, double max, double length, double spacing) const
{
    if (!std::isfinite(min) || !std::isfinite(max))
        return ScaleDiv();

    double lo = min;
    double hi = max;
    if (hi <= lo) {
        lo = min - 1.0;
        hi = min + 1.0;
    }
    if (margin > 0.0) {
        const double d = (hi - lo) * margin;
        lo -= d;
        hi += d;
    }
    if (includeAnchor && std::isfinite(anchor)) {
        lo = std::min(lo, anchor);
        hi = std::max(hi, anchor);
    }

    double n = 2.0;
    if (length > 0.0 && spacing > 0.0)
        n = std::max(2.0, std::min(std::floor(length / spacing), double(MaxMajorTicks)));
    const double step = niceStep((hi - lo) / n);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    if (hi <= lo)
        hi = lo + step;
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return ScaleDiv();

    QList<double> majors;
    const double last = hi + step * 0.001;
    for (double value = lo; value <= last && majors.size() < MaxMajorTicks;) {
        majors.append(value);
        const double next = value + step;
        if (next == value) // the step is below the values' resolution
            break;
        value = next;
    }

    QList<double> mediums;
    const int mediumCount = std::min(mediumTicks, MaxTicksBetween);
    if (mediumCount >= 1 && majors.size() >= 2) {
        for (qsizetype i = 0; i + 1 < majors.size(); ++i) {
            const double a = majors.at(i);
            const double b = majors.at(i + 1);
            for (int k = 1; k <= mediumCount; ++k)
                mediums.append(a + k * (b - a) / (mediumCount + 1));
        }
    }

    QList<double> minors;
    const int minorCount = std::min(minorTicks, MaxTicksBetween);
    if (minorCount >= 1) {
        QList<double> joined = majors + mediums;
        std::sort(joined.begin(), joined.end());
        for (qsizetype i = 0; i + 1 < joined.size(); ++i) {
            const double a = joined.at(i);
            const double b = joined.at(i + 1);
            for (int k = 1; k <= minorCount; ++k)
                minors.append(a + k * (b - a) / (minorCount + 1));
        }
    }

    return ScaleDiv(lo, hi, minors, mediums, majors);
}
