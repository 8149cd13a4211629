// The gauge definition and the arithmetic both gauge windows share: value text, dial angles, the
// range that grows with the values, labels from result names, which results get a gauge, and the
// grid the gauges are laid out in.

#include "core/cjobresult.h"
#include "gpu/gaugearithmetic.h"
#include "gpu/gaugedef.h"
#include "gpu/gaugedefmanager.h"

#include <QtMath>
#include <QtTest>

#include <cmath>
#include <limits>

class TstGaugeArithmetic : public QObject
{
    Q_OBJECT

private slots:
    void definitionDefaults()
    {
        const GaugeDef def;
        QVERIFY(def.name.isEmpty() && def.jobName.isEmpty() && def.resultName.isEmpty());
        QCOMPARE(def.minimum, 0.0);
        QCOMPARE(def.maximum, 0.0);
        QCOMPARE(def.decimals, -1);
        QCOMPARE(def.scale, 1.0);
        QVERIFY(!def.needleColor.isValid() && !def.unitColor.isValid());
        GaugeDefManager manager; // holds empty maps; nothing else to it
        QVERIFY(manager.parent() == nullptr);
    }

    void valueText_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("two decimals") << 2 << 1234.5678 << "1234.57";
        QTest::newRow("none") << 0 << 6999.6 << "7000";
        QTest::newRow("general") << -1 << 1234.5678 << "1234.57";
        QTest::newRow("general large") << -1 << 12345678.0 << "1.23457e+07";
        QTest::newRow("minimum of a new gauge") << 2 << 0.0 << "0.00";
    }
    void valueText()
    {
        QFETCH(int, decimals);
        QFETCH(double, value);
        QFETCH(QString, text);
        GaugeDef def;
        def.decimals = decimals;
        QCOMPARE(def.formatValue(value), text);
    }

    void needleAngle_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("degrees");
        QTest::newRow("minimum lower left") << 0.0 << 0.0 << 7000.0 << 225.0;
        QTest::newRow("maximum lower right") << 7000.0 << 0.0 << 7000.0 << -45.0;
        QTest::newRow("middle at the top") << 3500.0 << 0.0 << 7000.0 << 90.0;
        QTest::newRow("below the range rests on the minimum") << -700.0 << 0.0 << 7000.0 << 225.0;
        QTest::newRow("above the range rests on the maximum") << 4997.0 << 0.0 << 4000.0 << -45.0;
        QTest::newRow("negative range") << -55.0 << -55.0 << 0.0 << 225.0;
        QTest::newRow("no width: at the minimum") << 0.0 << 0.0 << 0.0 << 225.0;
    }
    void needleAngle()
    {
        QFETCH(double, value);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, degrees);
        QVERIFY(
            qAbs(qRadiansToDegrees(GaugeArithmetic::needleAngle(value, minimum, maximum)) - degrees)
            < 1e-9);
    }

    // The needle never gets an angle that is not a number, nor one off the dial: a difference of
    // two finite values beyond the largest double, a value that is not a number (drawn at the
    // minimum) and an infinite one (resting on its end) all give a finite angle on the dial.
    void needleAngleOfExtremeValues_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("degrees");
        const double largest = std::numeric_limits<double>::max();
        QTest::newRow("maximum of a range wider than the largest double")
            << 1e308 << -1e308 << 1e308 << -45.0;
        QTest::newRow("middle of a range wider than the largest double")
            << 0.0 << -1e308 << 1e308 << 90.0;
        QTest::newRow("largest double in 0..largest") << largest << 0.0 << largest << -45.0;
        QTest::newRow("not a number") << qQNaN() << 0.0 << 7000.0 << 225.0;
        QTest::newRow("infinite") << qInf() << 0.0 << 7000.0 << -45.0;
        QTest::newRow("minus infinite") << -qInf() << 0.0 << 7000.0 << 225.0;
        QTest::newRow("huge past a small range") << 1e308 << 0.0 << 1.0 << -45.0;
        QTest::newRow("range with an infinite end") << 5.0 << 0.0 << qInf() << 225.0;
    }
    void needleAngleOfExtremeValues()
    {
        QFETCH(double, value);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, degrees);
        const double angle
            = qRadiansToDegrees(GaugeArithmetic::needleAngle(value, minimum, maximum));
        QVERIFY2(std::isfinite(angle), qPrintable(QString::number(angle)));
        QVERIFY2(qAbs(angle - degrees) <= 1e-9 * qMax(1.0, qAbs(degrees)),
            qPrintable(QString::number(angle)));
    }

    void tickLabels_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::newRow("whole") << 7000.0 << "7000";
        QTest::newRow("truncated toward zero") << -2.75 << "-2";
        QTest::newRow("minus a fraction") << -0.5 << "0";
        QTest::newRow("beyond 64 bits") << 5e307 << QString::number(5e307, 'f', 0);
        QTest::newRow("beyond 64 bits, negative") << -1e19 << "-10000000000000000000";
        QTest::newRow("not a number") << qQNaN() << "";
    }
    void tickLabels()
    {
        QFETCH(double, value);
        QFETCH(QString, label);
        QCOMPARE(GaugeArithmetic::tickLabel(value), label);
    }

    void growRange_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<bool>("lastChanged");
        QTest::newRow("first 0") << QList<double>{0} << 0.0 << 1.0 << true;
        QTest::newRow("first -50") << QList<double>{-50} << -55.0 << 0.0 << true;
        QTest::newRow("first 200") << QList<double>{200} << 0.0 << 220.0 << true;
        QTest::newRow("inside stays") << QList<double>{200, 100} << 0.0 << 220.0 << false;
        QTest::newRow("above moves the maximum") << QList<double>{200, 250} << 0.0 << 250.0 << true;
        QTest::newRow("below moves the minimum")
            << QList<double>{200, -10} << -10.0 << 220.0 << true;
        QTest::newRow("on the end counts as beyond")
            << QList<double>{200, 250, 250} << 0.0 << 250.0 << true;
        QTest::newRow("first beyond the largest double / 1.1")
            << QList<double>{1.7e308} << 0.0 << std::numeric_limits<double>::max() << true;
        QTest::newRow("first below minus the largest double / 1.1")
            << QList<double>{-1.7e308} << -std::numeric_limits<double>::max() << 0.0 << true;
        QTest::newRow("first not a number: skipped")
            << QList<double>{qQNaN()} << 0.0 << 0.0 << false;
        QTest::newRow("later not a number: skipped")
            << QList<double>{200, qQNaN()} << 0.0 << 220.0 << false;
        QTest::newRow("infinite: skipped")
            << QList<double>{200, qInf(), -qInf()} << 0.0 << 220.0 << false;
    }
    void growRange()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(bool, lastChanged);
        GaugeDef def;
        bool changed = false;
        for (double v : values)
            changed = GaugeArithmetic::growRange(def, v);
        QVERIFY(qAbs(def.minimum - minimum) < 1e-9);
        QVERIFY(qAbs(def.maximum - maximum) < 1e-9);
        QCOMPARE(changed, lastChanged);
    }

    void tinyRangeWidensToOne()
    {
        GaugeDef def;
        def.minimum = 5.0;
        def.maximum = 5.0000000001;
        QVERIFY(GaugeArithmetic::growRange(def, 5.0000000001));
        QCOMPARE(def.maximum, 6.0);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("round");
        QTest::addColumn<QString>("grid");
        QTest::newRow("stat") << "STAT_LADELUFTTEMPERATUR_WERT"
                              << "STAT_LADELUFTTEMPERATUR"
                              << "LADELUFTTEMPERATUR";
        QTest::newRow("status, lower case") << "status_Drehzahl_wert"
                                            << "status_Drehzahl"
                                            << "Drehzahl";
        QTest::newRow("plain") << "MOTORDREHZAHL_WERT"
                               << "MOTORDREHZAHL"
                               << "MOTORDREHZAHL";
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QString, round);
        QFETCH(QString, grid);
        QCOMPARE(GaugeArithmetic::roundGaugeLabel(name), round);
        QCOMPARE(GaugeArithmetic::gridGaugeLabel(name), grid);
    }

    void gaugeResults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("taken");
        QTest::newRow("real") << "STAT_GESCHWINDIGKEIT_WERT" << int(CJobResult::FormatReal) << true;
        QTest::newRow("integer") << "STAT_X_WERT" << int(CJobResult::FormatInteger) << true;
        QTest::newRow("long") << "STAT_X_WERT" << int(CJobResult::FormatLong) << true;
        QTest::newRow("word") << "STAT_GESCHWINDIGKEIT_WERT" << int(CJobResult::FormatWord)
                              << false;
        QTest::newRow("dword") << "STAT_GESCHWINDIGKEIT_WERT" << int(CJobResult::FormatDword)
                               << false;
        QTest::newRow("text") << "STAT_X_WERT" << int(CJobResult::FormatText) << false;
        QTest::newRow("lower case ending") << "stat_x_wert" << int(CJobResult::FormatReal) << true;
        QTest::newRow("other name") << "STAT_X_EINH" << int(CJobResult::FormatReal) << false;
    }
    void gaugeResults()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(bool, taken);
        CJobResult result;
        result.name = name.toStdString();
        result.format = format;
        QCOMPARE(GaugeArithmetic::isGaugeResult(result), taken);
    }

    void gridLayout_data()
    {
        QTest::addColumn<int>("gauges");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("1") << 1 << 1 << 1;
        QTest::newRow("2") << 2 << 1 << 2;
        QTest::newRow("3") << 3 << 1 << 3;
        QTest::newRow("4") << 4 << 2 << 2;
        QTest::newRow("5") << 5 << 2 << 3;
        QTest::newRow("8") << 8 << 2 << 4;
        QTest::newRow("9") << 9 << 3 << 3;
        QTest::newRow("12") << 12 << 3 << 4;
        QTest::newRow("16") << 16 << 4 << 4;
    }
    void gridLayout()
    {
        QFETCH(int, gauges);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QCOMPARE(GaugeArithmetic::gridColumns(gauges), columns);
        QCOMPARE(GaugeArithmetic::gridRows(gauges), rows);
    }

    // The unit of a result decides its dial: the range a car's quantity of that unit takes and the
    // decimals worth reading; an unknown unit leaves the range to grow and takes its decimals from
    // the first reading's size.
    void unitScales_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("shown");
        QTest::newRow("engine speed") << "1/min" << 4997.0 << 0.0 << 8000.0 << 0 << "4997";
        QTest::newRow("engine speed, other case")
            << "RPM" << 2977.0 << 0.0 << 8000.0 << 0 << "2977";
        QTest::newRow("road speed") << "km/h" << 96.8 << 0.0 << 300.0 << 0 << "97";
        QTest::newRow("coolant") << QString::fromUtf8("°C") << 91.2 << -40.0 << 160.0 << 1
                                 << "91.2";
        QTest::newRow("battery") << "V" << 14.05 << 0.0 << 16.0 << 2 << "14.05";
        QTest::newRow("pedal") << "%" << 19.5 << 0.0 << 100.0 << 1 << "19.5";
        QTest::newRow("boost") << "psi" << -3.2 << -15.0 << 60.0 << 1 << "-3.2";
        QTest::newRow("air-fuel ratio") << " AFR " << 14.7 << 7.0 << 22.0 << 2 << "14.70";
        QTest::newRow("unknown, large") << "counts" << 2977.0 << 0.0 << 0.0 << 0 << "2977";
        QTest::newRow("unknown, middling") << "" << 42.25 << 0.0 << 0.0 << 1 << "42.3";
        QTest::newRow("unknown, small") << "" << 0.75 << 0.0 << 0.0 << 2 << "0.75";
    }
    void unitScales()
    {
        QFETCH(QString, unit);
        QFETCH(double, first);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, decimals);
        QFETCH(QString, shown);
        GaugeDef def;
        def.unit = unit;
        GaugeArithmetic::applyUnitScale(def, first);
        QCOMPARE(def.minimum, minimum);
        QCOMPARE(def.maximum, maximum);
        QCOMPARE(def.decimals, decimals);
        GaugeArithmetic::growRange(def, first);
        QCOMPARE(def.formatValue(first), shown);
        // The first reading is on the dial, and a known range did not move for it.
        const double degrees = qRadiansToDegrees(GaugeArithmetic::needleAngle(first, def));
        QVERIFY(degrees <= 225.0 && degrees >= -45.0);
        if (maximum > minimum)
            QCOMPARE(def.maximum, maximum);
    }

    // Gauges fill the window they are in: side by side in a wide one, stacked in a tall one.
    void gridFitsTheWindow_data()
    {
        QTest::addColumn<int>("gauges");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("columns");
        QTest::newRow("three in a wide window") << 3 << 1200.0 << 400.0 << 3;
        QTest::newRow("three in a tall window") << 3 << 300.0 << 900.0 << 1;
        QTest::newRow("four in a square") << 4 << 600.0 << 600.0 << 2;
        QTest::newRow("five in 600 x 900") << 5 << 600.0 << 900.0 << 2;
        QTest::newRow("six in a wide window") << 6 << 1500.0 << 500.0 << 3;
        QTest::newRow("one") << 1 << 800.0 << 300.0 << 1;
    }
    void gridFitsTheWindow()
    {
        QFETCH(int, gauges);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, columns);
        QCOMPARE(GaugeArithmetic::gridColumns(gauges, width, height), columns);
        const QRectF area(0, 0, width, height);
        for (int i = 0; i < gauges; ++i)
            QVERIFY(area.contains(GaugeArithmetic::gaugeSquare(i, gauges, width, height)));
        const QRectF first = GaugeArithmetic::gaugeSquare(0, gauges, width, height);
        QVERIFY(first.width() >= qMin(width / columns, height) - 8.0 - 1e-9 || gauges > columns);
    }

    void fiveGaugesLeaveTheLastCellEmpty()
    {
        // 600 x 900: cells of 300 x 300, squares of 292 around the cells' centres.
        QCOMPARE(GaugeArithmetic::gaugeSquare(0, 5, 600, 900), QRectF(4, 4, 292, 292));
        QCOMPARE(GaugeArithmetic::gaugeSquare(1, 5, 600, 900), QRectF(304, 4, 292, 292));
        QCOMPARE(GaugeArithmetic::gaugeSquare(4, 5, 600, 900), QRectF(4, 604, 292, 292));
        // The sixth cell (304, 604) holds no gauge: indexes stop at 4.
    }
};

QTEST_APPLESS_MAIN(TstGaugeArithmetic)
#include "tst_gaugearithmetic.moc"
