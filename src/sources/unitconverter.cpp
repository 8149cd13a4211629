#include "sources/unitconverter.h"

UnitConverter::UnitConverter(QObject *parent)
    : QObject(parent)
{
    initTables();
}

void UnitConverter::initTables()
{
    const struct
    {
        int num;
        const char *name;
    } names[]
        = {{0, "degC"}, {1, "degF"}, {2, "bar"}, {3, "PSI"}, {4, "inHG"}, {5, "Hz"}, {6, "RPM"},
            {7, "km/h"}, {8, "mph"}, {9, "kPa"}, {10, "g"}, {11, "V"}, {12, "%"}, {13, "%"}};
    for (const auto &n : names)
        m_unitNames.insert(n.num, QString::fromLatin1(n.name));

    const struct
    {
        int num;
        int group;
    } groups[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 3}, {8, 3}, {9, 1},
        {10, 5}, {11, 6}, {12, 7}, {NoUnit, 8}};
    for (const auto &g : groups)
        m_unitGroups.insert(g.num, g.group);
}

QString UnitConverter::unitName(int unitNum) const
{
    return m_unitNames.value(unitNum);
}

int UnitConverter::findUnitNum(const QString &name) const
{
    for (auto it = m_unitNames.cbegin(); it != m_unitNames.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return -1;
}

int UnitConverter::unitGroup(int unitNum) const
{
    return m_unitGroups.value(unitNum, 0);
}

QStringList UnitConverter::groupUnits(int group) const
{
    switch (group) {
    case 0:
        return {QStringLiteral("degC"), QStringLiteral("degF")};
    case 1:
        return {QStringLiteral("bar"), QStringLiteral("PSI"), QStringLiteral("kPa"),
            QStringLiteral("inHG")};
    case 2:
        return {QStringLiteral("RPM"), QStringLiteral("Hz")};
    case 3:
        return {QStringLiteral("km/h"), QStringLiteral("mph")};
    case 4:
        return {QStringLiteral("AFR")};
    case 5:
        return {QStringLiteral("g")};
    default:
        return {};
    }
}

double UnitConverter::convert(int fromUnit, int toUnit, float &value) const
{
    // Some pairs are computed in single precision and some in double: the stored figures of
    // existing logs were made that way, so both kinds are kept as they are.
    if (fromUnit < 0 || fromUnit > 99 || toUnit < 0 || toUnit > 99)
        return -999.0;
    const double v = double(value);
    switch (fromUnit * 100 + toUnit) {
    case 0 * 100 + 1:
        return double(value * 1.8f + 32.0f);
    case 2 * 100 + 3:
        return v * 14.5037738007;
    case 2 * 100 + 9:
        return double(value * 100.0f);
    case 2 * 100 + 4:
        return v * 29.52998307099999;
    case 7 * 100 + 8:
        return v * 0.6213712;
    case 9 * 100 + 3:
        return double(value / 6.8947573f);
    case 9 * 100 + 2:
        return double(value * 0.01f);
    case 3 * 100 + 9:
        return v * 6.894757;
    case 6 * 100 + 5:
        return v * 0.0166666666666667;
    default:
        return -999.0;
    }
}

bool UnitConverter::canConvert(int fromUnit, int toUnit) const
{
    // Every rule turns 1 into a positive figure, so only a missing rule gives the marker.
    float one = 1.0f;
    return convert(fromUnit, toUnit, one) != -999.0;
}
