#include "gpu/bargraphmodel.h"

#include "core/unitsystem.h"
#include "core/utf8.h"

#include <algorithm>
#include <cmath>

namespace {

bool numericValue(const CJobResult &result, float &value)
{
    switch (result.format) {
    case CJobResult::FormatInteger:
        value = float(result.intValue);
        return true;
    case CJobResult::FormatLong:
        value = float(result.longValue);
        return true;
    case CJobResult::FormatReal:
        value = float(result.realValue);
        return true;
    default:
        return false;
    }
}

} // namespace

bool BarGraphModel::hasFixedRange(const QString &unit)
{
    return unit == QLatin1String("%") || unit == QLatin1String("mg/stk")
        || unit == QLatin1String("-");
}

QPair<float, float> BarGraphModel::defaultRangeForUnit(const QString &unit, float value)
{
    if (unit == QLatin1String("%"))
        return {0.0f, 100.0f};
    if (unit == QLatin1String("mg/stk"))
        return {-700.0f, 700.0f};
    if (unit == QLatin1String("-"))
        return {0.0f, 5.0f};
    if (unit == QLatin1String("rpm") || unit == QLatin1String("RPM")
        || unit == QLatin1String("U/min"))
        return {0.0f, 8000.0f};
    if (unit.contains(QStringLiteral("°C")) || unit == QLatin1String("C"))
        return {0.0f, 120.0f};
    if (unit == QLatin1String("mbar"))
        return {-1000.0f, 3000.0f};
    if (unit == QLatin1String("bar"))
        return {0.0f, 3.0f};
    if (unit == QLatin1String("V"))
        return {0.0f, 16.0f};
    return {std::min(value, 0.0f), std::max(1.2f * value, 100.0f)};
}

QString BarGraphModel::formatValue(float value)
{
    const float magnitude = std::fabs(value);
    const int decimals = magnitude >= 100.0f ? 0 : (magnitude >= 10.0f ? 1 : 2);
    return QString::number(double(value), 'f', decimals);
}

float BarGraphModel::fraction(const BarData &bar, float value)
{
    const float span = bar.rangeMaximum - bar.rangeMinimum;
    if (span == 0.0f)
        return -1.0f;
    return std::clamp((value - bar.rangeMinimum) / span, 0.0f, 1.0f);
}

const BarData *BarGraphModel::bar(const QString &name) const
{
    const auto it = m_bars.constFind(name);
    return it == m_bars.constEnd() ? nullptr : &it.value();
}

void BarGraphModel::restate(BarData &bar, const QString &unit, float value)
{
    // The value now comes in another unit (the user's unit system changed): what the bar has
    // seen is restated in it, or forgotten when the units measure nothing in common, and the
    // range starts from the new unit's.
    const UnitSystem::Linear linear
        = UnitSystem::between(bar.unit, unit, UnitSystem::current().stoichRatio);
    if (linear.known && bar.count > 0) {
        const float a = float(linear.apply(double(bar.observedMinimum)));
        const float b = float(linear.apply(double(bar.observedMaximum)));
        bar.observedMinimum = std::min(a, b);
        bar.observedMaximum = std::max(a, b);
        bar.sum = float(linear.factor * double(bar.sum) + linear.offset * double(bar.count));
    } else {
        bar.observedMinimum = bar.observedMaximum = value;
        bar.sum = 0.0f;
        bar.count = 0;
    }
    bar.unit = unit;
    const QPair<float, float> range = defaultRangeForUnit(unit, value);
    bar.rangeMinimum = range.first;
    bar.rangeMaximum = range.second;
}

bool BarGraphModel::takeJob(const CJob &job)
{
    bool changed = false;
    for (const CJobResult &result : job.results) {
        float v = 0.0f;
        if (!numericValue(result, v))
            continue;
        const QString name = morva::fromUtf8(result.name);
        const QString unit = morva::fromUtf8(result.unit);
        auto it = m_bars.find(name);
        if (it != m_bars.end()) {
            BarData &bar = it.value();
            if (!unit.isEmpty() && bar.unit != unit)
                restate(bar, unit, v);
            bar.value = v;
            bar.observedMinimum = std::min(v, bar.observedMinimum);
            bar.observedMaximum = std::max(v, bar.observedMaximum);
            bar.sum += v;
            bar.count += 1;
            if (!hasFixedRange(bar.unit)) {
                const float margin = 0.1f * (bar.observedMaximum - bar.observedMinimum);
                float lo = std::floor(bar.observedMinimum - margin);
                float hi = std::ceil(bar.observedMaximum + margin);
                // A value that never changes still gets a track to sit in, in its middle.
                if (hi - lo < 1e-6f) {
                    lo -= 1.0f;
                    hi += 1.0f;
                }
                bar.rangeMinimum = lo;
                bar.rangeMaximum = hi;
            }
        } else {
            BarData bar;
            bar.name = name;
            bar.unit = unit;
            bar.value = bar.observedMinimum = bar.observedMaximum = bar.sum = v;
            bar.count = 1;
            double hue = double(m_bars.size()) * 0.618033988749895;
            hue -= std::floor(hue);
            bar.colour.setHsvF(float(hue), 0.65f, 0.85f, 1.0f);
            const QPair<float, float> range = defaultRangeForUnit(unit, v);
            bar.rangeMinimum = range.first;
            bar.rangeMaximum = range.second;
            m_bars.insert(name, bar);
            m_order.append(name);
        }
        changed = true;
    }
    return changed;
}
