#pragma once
// What the MQTT publisher connects to and how it publishes: the broker, TLS, the user, the topic
// names, the quality of service, the units and the bounds, read from the settings (group mqtt) and
// the password from the secret store ("mqtt/password"). A value: the publisher takes a copy when
// it connects and keeps it for that connection. Nothing here logs the password. Any thread.

#include "core/appsettings.h"

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <functional>

class MqttSettings
{
public:
    // The secret store's name of the broker password.
    static QString passwordSecretName();

    // The settings as they read now and, unless withPassword is false, the password. error says
    // why the password could not be read (empty when there is just none).
    static MqttSettings load(bool withPassword = true, QString *error = nullptr);
    // Stores the settings and, when password is not empty, the password. False with error when
    // a field is not usable or a store refused.
    bool save(const QString &password, QString *error = nullptr) const;
    // Removes a stored password (a broker without one). False with error on failure.
    static bool forgetPassword(QString *error = nullptr);

    // The fields but the password from the stored values of their rows (an invalid variant:
    // absent), each read as its row reads it; and each field to its row in the form the file
    // holds, stopping at the first store that fails (false).
    void readFrom(const std::function<QVariant(const SettingsKeys::Key &)> &stored);
    bool writeTo(
        const std::function<bool(const SettingsKeys::Key &, const QVariant &)> &store) const;

    // Every field, the password included.
    bool operator==(const MqttSettings &other) const;
    bool operator!=(const MqttSettings &other) const { return !(*this == other); }

    // Whether the fields can make a connection; error says what is wrong.
    bool isUsable(QString *error = nullptr) const;

    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 1883;
    bool tls = false;
    QString caFile;
    QString certFile;
    QString keyFile;
    QString user;
    QString password;
    QString prefix = QStringLiteral("morva");
    QString vehicle = QStringLiteral("car");
    int qos = 1;
    bool retain = true;
    bool discovery = false;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    bool userUnits = true;
    int minIntervalMs = 0;
    int holdLimit = 50000;
    // QoS 1 values sent and not yet acknowledged, at most; the rest wait in the hold queue. As
    // many as Mosquitto has on its way to a subscriber by default: a publisher with no more in
    // flight than that does not outrun what the broker passes on after an outage.
    int inFlight = 20;
    // The MQTT keep-alive: a ping after this long without a packet, and the time a broker has to
    // answer what waits for it before it is said not answering.
    int keepAliveSeconds = 30;
};
