#pragma once
// Home Assistant's MQTT discovery config of one published value: a sensor whose state is the
// value topic's "value" field, with its unit, the vehicle's status topic as its availability
// and the vehicle as its device, so values appear in Home Assistant with their units and nobody
// types a line of configuration. Published retained under the discovery prefix, again whenever
// the unit of the value changes. Pure; any thread.

#include <QByteArray>
#include <QString>

class MqttDiscovery
{
public:
    struct Sensor
    {
        QByteArray stateTopic;
        QByteArray statusTopic;
        QString name; // "<job> <result>", as the user reads it
        QString unit; // empty: a value without a unit (no unit_of_measurement)
        QString vehicle;
        bool number = true; // a number gets state_class "measurement"
    };

    static QByteArray topic(const QString &discoveryPrefix, const QByteArray &stateTopic);
    static QByteArray config(const Sensor &sensor);
};
