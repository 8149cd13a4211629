// The unit table, the unit groups and the conversions, with the exact doubles the data handler
// stores (some pairs are computed in single precision, some in double).

#include "sources/unitconverter.h"

#include <QtTest>

// Checks UnitConverter by tables: each slot ending in _data fills rows, and Qt Test runs the slot
// of the same name once for every row. Units and groups are plain numbers, and each row gets a
// fresh converter, so no state passes between rows. The number -999 has two roles: as a unit it
// means no unit, as a result it means that no rule exists for the pair.
class TestUnitConverter : public QObject
{
    Q_OBJECT

private slots:
    void convert_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // The input is a float and the result a double, so a rule may multiply before or after
        // widening, and the last digits show which.
        QTest::addColumn<float>("value");
        QTest::addColumn<double>("expected");

        // 100 * 1.8 + 32 = 212, the one rule here with an offset as well as a factor.
        QTest::newRow("degC to degF") << 0 << 1 << 100.0f << 212.0;
        QTest::newRow("bar to PSI, double") << 2 << 3 << 1.0f << 14.5037738007;
        QTest::newRow("bar to kPa, single") << 2 << 9 << 1.5f << 150.0;
        QTest::newRow("bar to inHG, double") << 2 << 4 << 2.0f << 2.0 * 29.52998307099999;
        QTest::newRow("km/h to mph, double") << 7 << 8 << 100.0f << 100.0 * 0.6213712;
        // 100 kPa is 1 bar, yet the bar row expects 14.5037738007: the two differ from the seventh
        // decimal on, so neither figure can stand in for the other.
        QTest::newRow("kPa to PSI, single") << 9 << 3 << 100.0f << 14.50377368927002;
        // The product is taken in float and only then widened, to match a rule computed in single
        // precision.
        QTest::newRow("kPa to bar, single") << 9 << 2 << 250.0f << double(250.0f * 0.01f);
        QTest::newRow("PSI to kPa, double") << 3 << 9 << 10.0f << 10.0 * 6.894757;
        // 3000 / 60 would be exactly 50; the tail comes from a rounded factor and is part of the
        // expected value.
        QTest::newRow("RPM to Hz, double") << 6 << 5 << 3000.0f << 50.00000000000011;
        // Rules run one way: degC to degF exists, but its reverse has to be asked for and is
        // refused.
        QTest::newRow("degF to degC: no rule") << 1 << 0 << 212.0f << -999.0;
        QTest::newRow("PSI to bar: no rule") << 3 << 2 << 14.5f << -999.0;
        QTest::newRow("Hz to RPM: no rule") << 5 << 6 << 50.0f << -999.0;
        // Equal units are no shortcut: 20 comes back as -999, not as 20, so a caller must handle
        // that case itself.
        QTest::newRow("unit to itself") << 0 << 0 << 20.0f << -999.0;
        QTest::newRow("to no unit") << 0 << -999 << 20.0f << -999.0;
        // Were a pair packed as from * 100 + to, 1 and -99 would give 1, the same as 0 and 1, and
        // degC to degF would be applied by mistake.
        QTest::newRow("numbers that would alias a rule") << 1 << -99 << 20.0f << -999.0;
    }

    void convert()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(float, value);
        QFETCH(double, expected);
        UnitConverter converter;
        const double result = converter.convert(from, to, value);
        // Exact: the stored figures depend on the precision each rule is computed in.
        QVERIFY2(result == expected,
            qPrintable(
                QStringLiteral("%1 != %2").arg(result, 0, 'g', 17).arg(expected, 0, 'g', 17)));
        // Callers ask first, so a missing rule never turns a value into the marker.
        QCOMPARE(converter.canConvert(from, to), expected != -999.0);
    }

    void names_data()
    {
        QTest::addColumn<int>("unitNum");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("group");

        QTest::newRow("degC") << 0 << "degC" << 0;
        QTest::newRow("inHG") << 4 << "inHG" << 1;
        QTest::newRow("kPa") << 9 << "kPa" << 1;
        QTest::newRow("Hz") << 5 << "Hz" << 2;
        QTest::newRow("g") << 10 << "g" << 5;
        QTest::newRow("V") << 11 << "V" << 6;
        QTest::newRow("percent 12") << 12 << "%" << 7;
        // Group 0 is also the temperature group, so a result of 0 alone does not tell degC from a
        // number without a group.
        QTest::newRow("percent 13: no group") << 13 << "%" << 0;
        // The no-unit number has group 8 to itself, while other unknown numbers such as -1 and 14
        // fall back to 0.
        QTest::newRow("no unit") << -999 << "" << 8;
        QTest::newRow("-1") << -1 << "" << 0;
        QTest::newRow("14") << 14 << "" << 0;
    }

    void names()
    {
        QFETCH(int, unitNum);
        QFETCH(QString, name);
        QFETCH(int, group);
        UnitConverter converter;
        QCOMPARE(converter.unitName(unitNum), name);
        QCOMPARE(converter.unitGroup(unitNum), group);
    }

    void findUnitNum_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("unitNum");

        // Units 12 and 13 share this name, so 13 does not survive a trip through its name and
        // back.
        QTest::newRow("percent: the lower number") << "%" << 12;
        QTest::newRow("PSI") << "PSI" << 3;
        QTest::newRow("case-sensitive") << "psi" << -1;
        QTest::newRow("AFR has no number") << "AFR" << -1;
        // The no-unit number also has an empty name, but the search answers -1 and not -999.
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("km/h") << "km/h" << 7;
    }

    void findUnitNum()
    {
        QFETCH(QString, name);
        QFETCH(int, unitNum);
        QCOMPARE(UnitConverter().findUnitNum(name), unitNum);
    }

    void groupUnits_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<QStringList>("units");

        QTest::newRow("temperature") << 0 << QStringList{"degC", "degF"};
        // The list compare includes order, and this one is not by unit number: it runs 2, 3, 9, 4.
        QTest::newRow("pressure, offered order") << 1 << QStringList{"bar", "PSI", "kPa", "inHG"};
        QTest::newRow("rotation") << 2 << QStringList{"RPM", "Hz"};
        QTest::newRow("speed") << 3 << QStringList{"km/h", "mph"};
        // Offered by name in its group although findUnitNum gives -1 for it, so not every offered
        // name leads to a number.
        QTest::newRow("AFR") << 4 << QStringList{"AFR"};
        QTest::newRow("acceleration") << 5 << QStringList{"g"};
        // Unit 11 reports group 6, yet the group offers nothing to choose from; an empty list does
        // not mean an unknown group.
        QTest::newRow("voltage") << 6 << QStringList{};
        QTest::newRow("no unit") << 8 << QStringList{};
        QTest::newRow("unknown") << 42 << QStringList{};
    }

    void groupUnits()
    {
        QFETCH(int, group);
        QFETCH(QStringList, units);
        QCOMPARE(UnitConverter().groupUnits(group), units);
    }
};

QTEST_GUILESS_MAIN(TestUnitConverter)
#include "tst_unitconverter.moc"
