/*
 * Turns what is known of one published value into the two parts of its discovery message, the
 * topic and the compact JSON body. Both take their id from the state topic through
 * MqttTopics::uniqueId(), so they stay matched as long as the caller passes the same state topic
 * to topic() and config(). config() leaves out each optional field whose text comes back empty,
 * and the state class rests in turn on the device class found for the unit. Nothing is kept
 * between calls.
 */
#include "mqtt/mqttdiscovery.h"

#include "mqtt/mqtttopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <initializer_list>

QByteArray MqttDiscovery::topic(const QString &discoveryPrefix, const QByteArray &stateTopic)
{
    // One state topic always leads to one config topic, so a config sent again replaces the
    // retained one instead of adding a second sensor.
    return MqttTopics::discoveryTopic(discoveryPrefix, MqttTopics::uniqueId(stateTopic));
}

QByteArray MqttDiscovery::config(const Sensor &sensor)
{
    // The topic form of the vehicle serves only for the device identifier. Sensors with the same
    // identifier are grouped under one device, while the name shown stays as the user wrote it.
    const QString vehicleLevel = MqttTopics::level(sensor.vehicle);
    // Home Assistant compares these two words with what arrives on the status topic, so they must
    // match what is published there to the letter.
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
    // A class only for a number: Home Assistant refuses a text state in a numeric class.
    const QString deviceClass = sensor.number ? deviceClassOf(sensor.unit) : QString();
    if (!deviceClass.isEmpty())
        config.insert(QStringLiteral("device_class"), deviceClass);
    // A number in "kWh" gets both classes, one in "%" only a state class, and a text neither.
    const QString stateClass = stateClassOf(sensor.unit, sensor.number);
    if (!stateClass.isEmpty())
        config.insert(QStringLiteral("state_class"), stateClass);
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QString MqttDiscovery::deviceClassOf(const QString &unit)
{
    // Each class with the units Home Assistant accepts for it, spelt as it spells them: a unit
    // spelt otherwise ("degC", "PSI") would make it refuse the sensor.
    static const struct
    {
        const char *deviceClass;
        std::initializer_list<const char *> units;
    } Classes[] = {
        {"temperature", {"°C", "°F", "K"}},
        {"pressure", {"Pa", "hPa", "kPa", "mbar", "cbar", "bar", "psi", "inHg", "mmHg"}},
        {"speed", {"km/h", "mph", "m/s", "kn", "ft/s"}},
        {"voltage", {"V", "mV"}},
        {"current", {"A", "mA"}},
        {"power", {"W", "kW"}},
        {"energy", {"Wh", "kWh"}},
        {"frequency", {"Hz", "kHz", "MHz", "GHz"}},
        {"duration", {"d", "h", "min", "s", "ms"}},
        {"distance", {"km", "m", "cm", "mm", "mi", "yd", "ft", "in"}},
    };
    // The whole unit is compared, case included: "m" is a distance and "min" a duration, while
    // "Bar" finds nothing. The table holds UTF-8 for the degree sign, hence fromUtf8() for the
    // units.
    const QString trimmed = unit.trimmed();
    for (const auto &entry : Classes)
        for (const char *spelt : entry.units)
            if (trimmed == QString::fromUtf8(spelt))
                return QString::fromLatin1(entry.deviceClass);
    return QString();
}

QString MqttDiscovery::stateClassOf(const QString &unit, bool number)
{
    if (!number)
        return QString();
    // An energy reading is a meter that climbs, and Home Assistant takes a fall as a restart from
    // zero. A unit without a device class still counts as a measurement.
    return deviceClassOf(unit) == QLatin1String("energy") ? QStringLiteral("total_increasing")
                                                          : QStringLiteral("measurement");
}

QString MqttDiscovery::friendlyName(const QString &resultName, const QString &displayName)
{
    if (!displayName.trimmed().isEmpty() && displayName != resultName)
        return displayName.trimmed();
    QString name = resultName;
    // The length checks keep a name that is nothing but the affix. "STAT_WERT" becomes "WERT",
    // which no longer ends in "_WERT", and so is shown as "Wert".
    if (name.startsWith(QLatin1String("STAT_"), Qt::CaseInsensitive) && name.size() > 5)
        name = name.mid(5);
    if (name.endsWith(QLatin1String("_WERT"), Qt::CaseInsensitive) && name.size() > 5)
        name.chop(5);
    QStringList words = name.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    for (QString &word : words)
        word = word.left(1).toUpper() + word.mid(1).toLower();
    // A name made only of underscores leaves no words, and the raw result name is better than an
    // empty one.
    const QString friendly = words.join(QLatin1Char(' '));
    return friendly.isEmpty() ? resultName : friendly;
}
