/*
 * Makes the JSON text for one job result in two steps. shown() settles the value and its unit,
 * converting numbers to the chosen units and leaving text alone. payload() then puts that beside
 * the time, the run's outcome and the mark of a played value.
 */
#include "mqtt/mqttvaluemessage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

MqttValueMessage::Shown MqttValueMessage::shown(
    const CJobResult &result, const UnitSystem::Choice &choice)
{
    Shown out;
    const QString unit = QString::fromStdString(result.unit);
    // Text and binary results skip the conversion. number must become false here, since payload()
    // chooses between text and value by it.
    if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary) {
        out.number = false;
        out.text = result.text;
        out.unit = unit;
        return out;
    }
    const UnitSystem::Value converted = UnitSystem::convert(result, choice);
    out.value = converted.value;
    out.unit = converted.unit;
    return out;
}

QByteArray MqttValueMessage::payload(const Shown &value, qint64 timeMs, int status,
    const QString &errorText, bool played)
{
    QJsonObject object;
    // JSON has no NaN or infinity: such a number goes as null, its unit still beside it.
    if (!value.number)
        object.insert(QStringLiteral("value"), value.text);
    else if (std::isfinite(value.value))
        object.insert(QStringLiteral("value"), value.value);
    else
        object.insert(QStringLiteral("value"), QJsonValue::Null);
    object.insert(QStringLiteral("unit"), value.unit);
    object.insert(QStringLiteral("time"),
        QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC).toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("ms"), timeMs);
    // Both conditions have to hold: a status of 0 with an error text still goes out as "error",
    // with code 0.
    const bool ok = status == 0 && errorText.isEmpty();
    object.insert(QStringLiteral("status"), ok ? QStringLiteral("ok") : QStringLiteral("error"));
    if (!ok) {
        object.insert(QStringLiteral("code"), status);
        object.insert(QStringLiteral("error"), errorText);
    }
    if (played)
        object.insert(QStringLiteral("played"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
