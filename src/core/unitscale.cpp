#include "core/unitscale.h"

namespace {

struct UnitScaleEntry
{
    const char *unit;
    UnitScale scale;
};

const UnitScaleEntry UnitScales[] = {
    {"1/min", {0.0, 8000.0, 0, true}},
    {"rpm", {0.0, 8000.0, 0, true}},
    {"U/min", {0.0, 8000.0, 0, true}},
    {"min-1", {0.0, 8000.0, 0, true}},
    {"km/h", {0.0, 300.0, 0, true}},
    {"mph", {0.0, 200.0, 0, true}},
    {"°C", {-40.0, 160.0, 1, true}},
    {"degC", {-40.0, 160.0, 1, true}},
    {"°F", {-40.0, 320.0, 1, true}},
    {"V", {0.0, 16.0, 2, true}},
    {"%", {0.0, 100.0, 1, true}},
    // Vacuum to the top of a boost gauge; fuel pressure reads in range too.
    {"psi", {-15.0, 60.0, 1, true}},
    {"bar", {-1.0, 4.0, 2, true}},
    {"mbar", {0.0, 3000.0, 0, true}},
    {"hPa", {0.0, 3000.0, 0, true}},
    {"kPa", {0.0, 300.0, 0, true}},
    // Vacuum to boost, as PLX gauges read them.
    {"inHg", {-30.0, 30.0, 1, true}},
    {"mmHg", {-760.0, 760.0, 0, true}},
    {"kg/cm²", {0.0, 10.0, 2, true}},
    {"kg/cm2", {0.0, 10.0, 2, true}},
    {"AFR", {7.0, 22.0, 2, true}},
    {"lambda", {0.5, 1.5, 3, true}},
    {"ms", {0.0, 25.0, 2, true}},
    {"°KW", {-20.0, 60.0, 1, true}},
    {"Nm", {0.0, 600.0, 0, true}},
    {"mg/hub", {0.0, 1200.0, 0, true}},
    {"kg/h", {0.0, 1200.0, 0, true}},
    {"g/s", {0.0, 300.0, 1, true}},
    {"l", {0.0, 100.0, 1, true}},
    {"gal", {0.0, 26.0, 1, true}},
};

} // namespace

UnitScale UnitScale::of(const QString &unit)
{
    const QString trimmed = unit.trimmed();
    for (const UnitScaleEntry &entry : UnitScales)
        if (trimmed.compare(QString::fromUtf8(entry.unit), Qt::CaseInsensitive) == 0)
            return entry.scale;
    return UnitScale();
}
