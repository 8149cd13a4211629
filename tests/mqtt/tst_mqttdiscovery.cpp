// Home Assistant's discovery config of one value: the device class its unit belongs to, spelt as
// Home Assistant spells the units of that class (its sensor documentation, "Device class": °C, °F
// and K for temperature; Pa, hPa, kPa, mbar, cbar, bar, psi, inHg and mmHg for pressure; km/h,
// mph, m/s, kn and ft/s for speed; ...), no class where none takes the unit, a state class for a
// number, and a name as people read it.

#include "mqtt/mqttdiscovery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TstMqttDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void classesFollowTheUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("number");
        QTest::addColumn<QString>("deviceClass"); // empty: none
        QTest::addColumn<QString>("stateClass"); // empty: none
        QTest::newRow("coolant °C") << "°C" << true << "temperature"
                                    << "measurement";
        QTest::newRow("°F") << "°F" << true << "temperature"
                            << "measurement";
        QTest::newRow("boost hPa") << "hPa" << true << "pressure"
                                   << "measurement";
        QTest::newRow("boost psi") << "psi" << true << "pressure"
                                   << "measurement";
        QTest::newRow("PLX vacuum inHg") << "inHg" << true << "pressure"
                                         << "measurement";
        QTest::newRow("speed km/h") << "km/h" << true << "speed"
                                    << "measurement";
        QTest::newRow("speed mph") << "mph" << true << "speed"
                                   << "measurement";
        QTest::newRow("battery V") << "V" << true << "voltage"
                                   << "measurement";
        QTest::newRow("injection ms") << "ms" << true << "duration"
                                      << "measurement";
        QTest::newRow("energy kWh") << "kWh" << true << "energy"
                                    << "total_increasing";
        // Home Assistant has no class for these: a class with a unit it does not take would make
        // it refuse the sensor.
        QTest::newRow("engine speed 1/min") << "1/min" << true << ""
                                            << "measurement";
        QTest::newRow("lambda") << "lambda" << true << ""
                                << "measurement";
        QTest::newRow("AFR") << "AFR" << true << ""
                             << "measurement";
        QTest::newRow("Innovate degC") << "degC" << true << ""
                                       << "measurement";
        QTest::newRow("Innovate PSI") << "PSI" << true << ""
                                      << "measurement";
        QTest::newRow("throttle %") << "%" << true << ""
                                    << "measurement";
        QTest::newRow("no unit") << "" << true << ""
                                 << "measurement";
        QTest::newRow("a text") << "" << false << ""
                                << "";
        QTest::newRow("a text with a unit") << "°C" << false << ""
                                            << "";
    }
    void classesFollowTheUnit()
    {
        QFETCH(QString, unit);
        QFETCH(bool, number);
        QFETCH(QString, deviceClass);
        QFETCH(QString, stateClass);
        MqttDiscovery::Sensor sensor;
        sensor.stateTopic = "morva/car/DME/STATUS/STAT_X";
        sensor.statusTopic = "morva/car/status";
        sensor.name = QStringLiteral("X");
        sensor.unit = unit;
        sensor.vehicle = QStringLiteral("car");
        sensor.number = number;
        const QJsonObject config = QJsonDocument::fromJson(MqttDiscovery::config(sensor)).object();
        QCOMPARE(config.value(QStringLiteral("device_class")).toString(), deviceClass);
        QCOMPARE(config.contains(QStringLiteral("device_class")), !deviceClass.isEmpty());
        QCOMPARE(config.value(QStringLiteral("state_class")).toString(), stateClass);
        QCOMPARE(config.contains(QStringLiteral("state_class")), !stateClass.isEmpty());
        QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), unit);
    }

    void friendlyNames_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("friendly");
        QTest::newRow("EDIABAS value") << "STAT_OELTEMPERATUR_WERT"
                                       << "STAT_OELTEMPERATUR_WERT"
                                       << "Oeltemperatur";
        QTest::newRow("EDIABAS, two words") << "STAT_MOTOR_DREHZAHL"
                                            << ""
                                            << "Motor Drehzahl";
        QTest::newRow("translated") << "STAT_OELTEMPERATUR_WERT"
                                    << "Oil temperature"
                                    << "Oil temperature";
        QTest::newRow("PLX sensor") << "STAT_AFR_0"
                                    << "Wideband Air/Fuel #0"
                                    << "Wideband Air/Fuel #0";
        QTest::newRow("CAN channel") << "wspd1"
                                     << "Wheel Speed1"
                                     << "Wheel Speed1";
        QTest::newRow("nothing but the prefix") << "STAT_"
                                                << ""
                                                << "Stat";
    }
    void friendlyNames()
    {
        QFETCH(QString, result);
        QFETCH(QString, display);
        QFETCH(QString, friendly);
        QCOMPARE(MqttDiscovery::friendlyName(result, display), friendly);
    }
};

QTEST_GUILESS_MAIN(TstMqttDiscovery)
#include "tst_mqttdiscovery.moc"
