#include "remote/phonebeacon.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// A whole JSON number as a port: its low 16 bits; anything else is 0.
quint16 portOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Beyond 2^53 a double holds no odd numbers, and the low 16 bits mean nothing any more.
    if (!std::isfinite(number) || std::trunc(number) != number
        || std::fabs(number) > 9007199254740992.0)
        return 0;
    return quint16(quint64(qint64(number)) & 0xffffu);
}

} // namespace

PhoneBeacon PhoneBeacon::parse(const QByteArray &datagram)
{
    PhoneBeacon beacon;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(datagram, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return beacon;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    beacon.type = type.isString() ? type.toString() : QString();
    if (beacon.type != QLatin1String(Type)) {
        beacon.status = Status::WrongType;
        return beacon;
    }
    const QJsonValue ip = object.value(QLatin1String("ip"));
    const QString address = ip.isString() ? ip.toString() : QString();
    const quint16 port = portOf(object.value(QLatin1String("port")));
    if (address.isEmpty() || port == 0) {
        beacon.status = Status::EmptyIpOrPort;
        return beacon;
    }
    beacon.status = Status::Ok;
    beacon.ip = address;
    beacon.port = port;
    return beacon;
}
