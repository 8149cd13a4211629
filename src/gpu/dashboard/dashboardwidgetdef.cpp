/*
 * Classifies and formats a value for a widget and maps widget kinds to their names. zoneOf is the
 * base of the display rules: colourFor and isLit both ask it, so colour and lamp follow the same
 * limits. The value is taken as given, so it has to be in the widget's unit before its zone or its
 * place in the range means anything.
 */
#include "gpu/dashboard/dashboardwidgetdef.h"

#include <QtGlobal>

#include <cmath>

namespace {

struct KindNames
{
    DashboardWidgetDef::Kind kind;
    const char *name;
    const char *title;
};

// The kind lookups search this table, so a new kind needs a row here: without one, kindName and
// kindTitle give a null string and kindFromName cannot find it. The second column is what
// dashboard files hold, so changing an entry cuts off files already saved.
const KindNames Kinds[] = {
    {DashboardWidgetDef::Kind::RoundGauge, "roundGauge", "Round gauge"},
    {DashboardWidgetDef::Kind::BarGauge, "barGauge", "Bar gauge"},
    {DashboardWidgetDef::Kind::Readout, "readout", "Digital readout"},
    {DashboardWidgetDef::Kind::TimePlot, "timePlot", "Time plot"},
    {DashboardWidgetDef::Kind::Lamp, "lamp", "Indicator lamp"},
};

// Two limits are the same when both are unset or both hold the same number.
bool sameLimit(double a, double b)
{
    // NaN does not equal itself, so a plain == would make a widget with unset limits differ from
    // its own copy.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool reached(double value, double limit, bool above)
{
    if (std::isnan(limit))
        return false;
    return above ? value >= limit : value <= limit;
}

} // namespace

QString DashboardWidgetDef::kindName(Kind kind)
{
    for (const KindNames &k : Kinds)
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    return QString();
}

bool DashboardWidgetDef::kindFromName(const QString &name, Kind *kind)
{
    // The match is exact, case included, and *kind stays untouched when nothing fits.
    for (const KindNames &k : Kinds)
        if (name == QLatin1String(k.name)) {
            *kind = k.kind;
            return true;
        }
    return false;
}

QString DashboardWidgetDef::kindTitle(Kind kind)
{
    for (const KindNames &k : Kinds)
        if (k.kind == kind)
            return QString::fromLatin1(k.title);
    return QString();
}

DashboardWidgetDef::Zone DashboardWidgetDef::zoneOf(double value) const
{
    if (std::isnan(value))
        return Zone::Normal;
    // Danger has to be tested first: with warningHigh 80 and dangerHigh 90, a value of 95 meets
    // both limits and comes out as Danger, while 80 gives Warning.
    if (reached(value, dangerLow, false) || reached(value, dangerHigh, true))
        return Zone::Danger;
    if (reached(value, warningLow, false) || reached(value, warningHigh, true))
        return Zone::Warning;
    return Zone::Normal;
}

QColor DashboardWidgetDef::colourFor(double value) const
{
    switch (zoneOf(value)) {
    case Zone::Danger:
        return dangerColour;
    case Zone::Warning:
        return warningColour;
    case Zone::Normal:
        break;
    }
    return colour;
}

bool DashboardWidgetDef::hasLimits() const
{
    return !std::isnan(warningLow) || !std::isnan(warningHigh) || !std::isnan(dangerLow)
        || !std::isnan(dangerHigh);
}

bool DashboardWidgetDef::isLit(double value) const
{
    if (std::isnan(value))
        return false;
    // Once a limit is set, 0 has no special meaning: with only warningHigh at 10, a value of 5
    // stays dark, and with only dangerLow at 1, a value of 0 lights the lamp.
    return hasLimits() ? zoneOf(value) != Zone::Normal : value != 0.0;
}

double DashboardWidgetDef::fractionOf(double value) const
{
    const double span = maximum - minimum;
    // The span is checked before anything is divided by it. In a range of 20 to 120, 45 gives 0.25
    // and 200 is held at 1.
    if (!std::isfinite(span) || span <= 0.0 || std::isnan(value))
        return 0.0;
    return qBound(0.0, (value - minimum) / span, 1.0);
}

QString DashboardWidgetDef::formatValue(double value) const
{
    // Infinite values show as dashes too, not only NaN.
    if (!std::isfinite(value))
        return QStringLiteral("--");
    // The digits are held to 0 to 9, so decimals of 12 prints 9.
    return QString::number(value, 'f', qBound(0, decimals, 9));
}

QString DashboardWidgetDef::shownLabel() const
{
    return label.isEmpty() ? resultName : label;
}

QString DashboardWidgetDef::keyOf(const QString &jobName, const QString &resultName)
{
    return jobName.toUpper() + QLatin1Char('.') + resultName.toUpper();
}

bool DashboardWidgetDef::operator==(const DashboardWidgetDef &other) const
{
    // Names are compared with their case here, unlike in key(). A new field has to be added by
    // hand, or two widgets that differ only in it count as equal.
    return kind == other.kind && cell == other.cell && jobName == other.jobName
        && resultName == other.resultName && label == other.label && minimum == other.minimum
        && maximum == other.maximum && unit == other.unit && decimals == other.decimals
        && sameLimit(warningLow, other.warningLow) && sameLimit(warningHigh, other.warningHigh)
        && sameLimit(dangerLow, other.dangerLow) && sameLimit(dangerHigh, other.dangerHigh)
        && colour == other.colour && warningColour == other.warningColour
        && dangerColour == other.dangerColour && plotSeconds == other.plotSeconds
        && vertical == other.vertical;
}
