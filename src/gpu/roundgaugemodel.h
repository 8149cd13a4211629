#pragma once
// What the round gauge window shows, apart from the drawing: the definition, the scale division,
// the value with its text and the needle's angle, and the choice of the one result it follows
// (the first integer, long or real result whose name ends with "WERT"). GUI thread, with its
// window.

#include "core/cjob.h"
#include "gpu/gaugedef.h"
#include "gpu/scalediv.h"

#include <QString>

class RoundGaugeModel
{
public:
    // Range 0..7000, unit "min x 1000", no decimals, the needle at the minimum.
    RoundGaugeModel();

    const GaugeDef &definition() const { return m_definition; }
    const ScaleDiv &scaleDiv() const { return m_scaleDiv; }
    double value() const { return m_value; }
    QString valueText() const { return m_valueText; }
    double needleAngle() const { return m_needleAngle; }
    bool isResultChosen() const { return m_resultChosen; }

    // Shows value * scale; the range stays as it is. A product that is not finite is left out.
    void setValue(double value);
    // Chooses the followed result on the first job that has one, then takes the value of that
    // result from every job of the same job name (any case), growing the range; a value that is
    // not finite is left out. True when the shown value changed.
    bool takeJob(const CJob &job);

private:
    GaugeDef m_definition;
    ScaleDiv m_scaleDiv;
    double m_value = 0.0;
    QString m_valueText;
    double m_needleAngle = 0.0;
    bool m_resultChosen = false;
};
