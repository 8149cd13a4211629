#pragma once
// Home Assistant's MQTT discovery config of one published value: a sensor whose state is the
// value topic's "value" field, with its unit, the device class its unit belongs to (temperature,
// pressure, speed, ...) where Home Assistant has one for it, a state class for a number, a name
// as people read it, the vehicle's status topic as its availability and the vehicle as its
// device, so values appear in Home Assistant with their units, icons and history graphs and
// nobody types a line of configuration. Published retained under the discovery prefix, again
// whenever the unit of the value changes. Pure; any thread.

#include <QByteArray>
#include <QString>

class MqttDiscovery
{
public:
    struct Sensor
    {
        QByteArray stateTopic;
        QByteArray statusTopic;
        QString name; // as the user reads it (friendlyName)
        QString unit; // empty: a value without a unit (no unit_of_measurement)
        QString vehicle;
        bool number = true; // a number gets a state_class
    };

    static QByteArray topic(const QString &discoveryPrefix, const QByteArray &stateTopic);
    static QByteArray config(const Sensor &sensor);

    // Home Assistant's sensor device class of a unit, spelt as Home Assistant spells the units of
    // that class ("°C": "temperature", "psi": "pressure", "km/h": "speed"); empty for a unit no
    // class takes ("1/min", "%", "AFR", "degC"), which then goes without one.
    static QString deviceClassOf(const QString &unit);
    // The state class of a value: "total_increasing" for energy, "measurement" for any other
    // number, empty for a text.
    static QString stateClassOf(const QString &unit, bool number);
    // A result's name as Home Assistant shows it: its display name where it has one of its own (a
    // translation, a sensor's name), else its name without the "STAT_" before and the "_WERT"
    // after it, words apart and capitalised ("STAT_OELTEMPERATUR_WERT": "Oeltemperatur").
    static QString friendlyName(const QString &resultName, const QString &displayName);
};
