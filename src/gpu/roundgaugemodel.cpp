#include "gpu/roundgaugemodel.h"

#include "core/utf8.h"
#include "gpu/gaugearithmetic.h"

#include <cmath>

RoundGaugeModel::RoundGaugeModel()
{
    m_definition.minimum = 0.0;
    m_definition.maximum = 7000.0;
    m_definition.unit = QStringLiteral("min x 1000");
    m_definition.decimals = 0;
    m_definition.scale = 1.0;
    GaugeArithmetic::setRedColours(m_definition, false);
    m_scaleDiv = GaugeArithmetic::scaleFor(m_definition.minimum, m_definition.maximum);
    m_needleAngle = GaugeArithmetic::needleAngle(m_definition.minimum, m_definition);
}

void RoundGaugeModel::setValue(double value)
{
    if (!std::isfinite(value * m_definition.scale))
        return;
    m_value = value * m_definition.scale;
    m_valueText = m_definition.formatValue(m_value);
    m_needleAngle = GaugeArithmetic::needleAngle(m_value, m_definition);
}

bool RoundGaugeModel::takeJob(const CJob &job)
{
    const QString jobName = morva::fromUtf8(job.jobName);
    if (!m_resultChosen) {
        for (const CJobResult &result : job.results) {
            if (!GaugeArithmetic::isGaugeResult(result))
                continue;
            const QString name = morva::fromUtf8(result.name);
            m_definition.jobName = jobName;
            m_definition.resultName = name;
            m_definition.label = GaugeArithmetic::roundGaugeLabel(name);
            m_definition.unit = morva::fromUtf8(result.unit);
            m_definition.scale = 1.0;
            // The unit knows the dial's range and the decimals; the values need not teach it.
            GaugeArithmetic::applyUnitScale(m_definition, result.toDouble());
            m_scaleDiv = GaugeArithmetic::scaleFor(m_definition.minimum, m_definition.maximum);
            m_resultChosen = true;
            break;
        }
        if (!m_resultChosen)
            return false;
    }
    if (jobName.compare(m_definition.jobName, Qt::CaseInsensitive) != 0)
        return false;
    for (const CJobResult &result : job.results) {
        if (morva::fromUtf8(result.name).compare(m_definition.resultName, Qt::CaseInsensitive) != 0)
            continue;
        const QString unit = morva::fromUtf8(result.unit);
        if (!unit.isEmpty() && unit != m_definition.unit) {
            // The value now comes in another unit (the user's unit system changed): the dial
            // takes that unit's range and decimals, so the needle and its label agree.
            m_definition.unit = unit;
            m_definition.scale = 1.0;
            GaugeArithmetic::applyUnitScale(m_definition, result.toDouble());
            m_scaleDiv = GaugeArithmetic::scaleFor(m_definition.minimum, m_definition.maximum);
        }
        const double v = result.toDouble() * m_definition.scale;
        if (!std::isfinite(v))
            return false; // nothing to show; the last value stays
        if (GaugeArithmetic::growRange(m_definition, v))
            m_scaleDiv = GaugeArithmetic::scaleFor(m_definition.minimum, m_definition.maximum);
        m_value = v;
        m_valueText = m_definition.formatValue(m_value);
        m_needleAngle = GaugeArithmetic::needleAngle(m_value, m_definition);
        return true;
    }
    return false;
}
