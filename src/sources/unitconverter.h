#pragma once
// The units in which external sensor values are configured and shown: unit numbers and names,
// the groups of units that measure one quantity, and the conversions between them. Its tables are
// fixed at construction, so a constructed instance may be read from any thread.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class UnitConverter : public QObject
{
    Q_OBJECT
public:
    // The unit number of "no unit": what a missing unit number reads as.
    static constexpr int NoUnit = -999;

    explicit UnitConverter(QObject *parent = nullptr);

    // The unit's name; empty when the number has none.
    QString unitName(int unitNum) const;
    // The lowest unit number with exactly that name (case-sensitive), or -1.
    int findUnitNum(const QString &name) const;
    // The unit's group; 0 (temperature) for a number without an entry.
    int unitGroup(int unitNum) const;
    // The unit names offered for a group, in the order they are offered.
    QStringList groupUnits(int group) const;
    // value in the target unit, or -999.0 when the ordered pair has no conversion.
    double convert(int fromUnit, int toUnit, float &value) const;
    // Whether convert() has a rule for the ordered pair.
    bool canConvert(int fromUnit, int toUnit) const;

private:
    void initTables();

    QMap<int, QString> m_unitNames;
    QMap<int, int> m_unitGroups;
};
