#include "mqtt/mqttdiscovery.h"

#include "mqtt/mqtttopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray MqttDiscovery::topic(const QString &discoveryPrefix, const QByteArray &stateTopic)
{
    return MqttTopics::discoveryTopic(discoveryPrefix, MqttTopics::uniqueId(stateTopic));
}

QByteArray MqttDiscovery::config(const Sensor &sensor)
{
    const QString vehicleLevel = MqttTopics::level(sensor.vehicle);
    QJsonObject availability{{QStringLiteral("topic"), QString::fromUtf8(sensor.statusTopic)},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
    QJsonObject device{
        {QStringLiteral("identifiers"),
            QJsonArray{MqttTopics::uniqueId(QByteArrayLiteral("morva/") + vehicleLevel.toUtf8())}},
        {QStringLiteral("name"), sensor.vehicle},
        {QStringLiteral("manufacturer"), QStringLiteral("Morva")}};
    QJsonObject config{{QStringLiteral("name"), sensor.name},
        {QStringLiteral("unique_id"), MqttTopics::uniqueId(sensor.stateTopic)},
        {QStringLiteral("state_topic"), QString::fromUtf8(sensor.stateTopic)},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.value }}")},
        {QStringLiteral("availability"), QJsonArray{availability}},
        {QStringLiteral("device"), device}};
    if (!sensor.unit.isEmpty())
        config.insert(QStringLiteral("unit_of_measurement"), sensor.unit);
    if (sensor.number)
        config.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}
