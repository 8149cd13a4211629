#include "gpu/multigaugemodel.h"

#include "core/utf8.h"
#include "gpu/gaugearithmetic.h"

#include <cmath>

int MultiGaugeModel::addGauge(const GaugeDef &definition)
{
    GaugeState state;
    state.definition = definition;
    state.value = definition.minimum;
    state.needleAngle = GaugeArithmetic::needleAngle(definition.minimum, definition);
    state.scaleDiv = GaugeArithmetic::scaleFor(definition.minimum, definition.maximum);
    m_gauges.append(state);
    return int(m_gauges.size()) - 1;
}

GaugeState *MultiGaugeModel::gaugeAt(int index)
{
    return index >= 0 && index < m_gauges.size() ? &m_gauges[index] : nullptr;
}

const GaugeState *MultiGaugeModel::gaugeAt(int index) const
{
    return index >= 0 && index < m_gauges.size() ? &m_gauges[index] : nullptr;
}

void MultiGaugeModel::setGaugeValue(int index, double value)
{
    GaugeState *gauge = gaugeAt(index);
    if (!gauge || !std::isfinite(value * gauge->definition.scale))
        return;
    gauge->value = value * gauge->definition.scale;
    gauge->needleAngle = GaugeArithmetic::needleAngle(gauge->value, gauge->definition);
}

QString MultiGaugeModel::keyFor(const CJob &job, const CJobResult &result)
{
    return morva::fromUtf8(job.jobName) + QLatin1Char('.') + morva::fromUtf8(result.name);
}

GaugeDef MultiGaugeModel::definitionFor(const CJob &job, const CJobResult &result)
{
    GaugeDef definition;
    definition.jobName = morva::fromUtf8(job.jobName);
    definition.resultName = morva::fromUtf8(result.name);
    definition.label = GaugeArithmetic::gridGaugeLabel(definition.resultName);
    definition.unit = morva::fromUtf8(result.unit);
    definition.scale = 1.0;
    // The unit knows the dial's range and the decimals; the values need not teach it.
    GaugeArithmetic::applyUnitScale(definition, result.toDouble());
    GaugeArithmetic::setRedColours(definition, true);
    return definition;
}

bool MultiGaugeModel::addGaugesFor(const CJob &job)
{
    bool added = false;
    for (const CJobResult &result : job.results) {
        if (!GaugeArithmetic::isGaugeResult(result))
            continue;
        const QString key = keyFor(job, result);
        if (m_index.contains(key))
            continue;
        m_index.insert(key, addGauge(definitionFor(job, result)));
        added = true;
    }
    return added;
}

bool MultiGaugeModel::takeValues(const CJob &job)
{
    bool changed = false;
    for (const CJobResult &result : job.results) {
        if (!GaugeArithmetic::isGaugeResult(result))
            continue;
        const QString key = keyFor(job, result);
        int index = indexOf(key);
        if (index < 0) {
            changed = addGaugesFor(job) || changed;
            index = indexOf(key);
        }
        GaugeState *gauge = gaugeAt(index);
        const double v = result.toDouble();
        if (!gauge || !std::isfinite(v))
            continue; // nothing to show; the last value stays
        if (!result.unit.empty() && gauge->definition.unit != morva::fromUtf8(result.unit)) {
            // The value now comes in another unit (the user's unit system changed): the dial
            // takes that unit's range and decimals, so the needle and its label agree.
            gauge->definition = definitionFor(job, result);
            gauge->scaleDiv
                = GaugeArithmetic::scaleFor(gauge->definition.minimum, gauge->definition.maximum);
            changed = true;
        }
        if (GaugeArithmetic::growRange(gauge->definition, v)) {
            gauge->scaleDiv
                = GaugeArithmetic::scaleFor(gauge->definition.minimum, gauge->definition.maximum);
            changed = true;
        }
        const double shownBefore = gauge->value;
        setGaugeValue(index, v);
        changed = changed || gauge->value != shownBefore;
    }
    return changed;
}
