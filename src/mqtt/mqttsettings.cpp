#include "mqtt/mqttsettings.h"

#include "core/appsettings.h"
#include "platform/secretstore.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

QString text(const SettingsKeys::Setting<SettingsKeys::Text> &key)
{
    return AppSettings::instance().value(key).toString().trimmed();
}

int number(const SettingsKeys::Setting<int> &key, int low, int high)
{
    bool ok = false;
    const int value = AppSettings::instance().value(key).toInt(&ok);
    return ok ? std::clamp(value, low, high) : key.defaultValue;
}

bool readableFile(const QString &path, const QString &what, QString *error)
{
    if (path.isEmpty() || QFileInfo(path).isReadable())
        return true;
    if (error)
        *error = QStringLiteral("The %1 %2 cannot be read").arg(what, path);
    return false;
}

} // namespace

QString MqttSettings::passwordSecretName()
{
    return QStringLiteral("mqtt/password");
}

MqttSettings MqttSettings::load(bool withPassword, QString *error)
{
    if (error)
        error->clear();
    const AppSettings &store = AppSettings::instance();
    MqttSettings s;
    s.enabled = store.value(SettingsKeys::MqttEnabled).toBool();
    s.host = text(SettingsKeys::MqttHost);
    bool ok = false;
    const uint port = store.value(SettingsKeys::MqttPort).toUInt(&ok);
    s.port = ok && port >= 1 && port <= 65535 ? quint16(port)
                                              : quint16(SettingsKeys::MqttPort.defaultValue);
    s.tls = store.value(SettingsKeys::MqttTls).toBool();
    s.caFile = text(SettingsKeys::MqttCaFile);
    s.certFile = text(SettingsKeys::MqttCertFile);
    s.keyFile = text(SettingsKeys::MqttKeyFile);
    s.user = text(SettingsKeys::MqttUser);
    s.prefix = text(SettingsKeys::MqttPrefix);
    s.vehicle = text(SettingsKeys::MqttVehicle);
    s.qos = number(SettingsKeys::MqttQos, 0, 1);
    s.retain = store.value(SettingsKeys::MqttRetain).toBool();
    s.discovery = store.value(SettingsKeys::MqttDiscovery).toBool();
    s.discoveryPrefix = text(SettingsKeys::MqttDiscoveryPrefix);
    s.userUnits = store.value(SettingsKeys::MqttUserUnits).toBool();
    s.minIntervalMs = number(SettingsKeys::MqttMinIntervalMs, 0, 24 * 3600 * 1000);
    s.holdLimit = number(SettingsKeys::MqttHoldLimit, 1, 10000000);
    if (withPassword) {
        if (const std::optional<QString> secret
            = platform::SecretStore::instance().get(passwordSecretName(), error))
            s.password = *secret;
    }
    return s;
}

bool MqttSettings::operator==(const MqttSettings &o) const
{
    return enabled == o.enabled && host == o.host && port == o.port && tls == o.tls
        && caFile == o.caFile && certFile == o.certFile && keyFile == o.keyFile && user == o.user
        && password == o.password && prefix == o.prefix && vehicle == o.vehicle && qos == o.qos
        && retain == o.retain && discovery == o.discovery && discoveryPrefix == o.discoveryPrefix
        && userUnits == o.userUnits && minIntervalMs == o.minIntervalMs && holdLimit == o.holdLimit;
}

bool MqttSettings::isUsable(QString *error) const
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (host.isEmpty()
        || std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); }))
        return fail(QStringLiteral("The broker host is a host name or an address, without blanks"));
    if (prefix.isEmpty() || vehicle.isEmpty())
        return fail(QStringLiteral("The topic prefix and the vehicle name cannot be empty"));
    if (discovery && discoveryPrefix.isEmpty())
        return fail(QStringLiteral("The discovery prefix cannot be empty"));
    if (certFile.isEmpty() != keyFile.isEmpty())
        return fail(
            QStringLiteral("A client certificate needs its key, and a key its certificate"));
    if (tls && caFile.isEmpty())
        return fail(QStringLiteral("TLS needs the CA file that signed the broker's certificate"));
    return readableFile(caFile, QStringLiteral("CA file"), error)
        && readableFile(certFile, QStringLiteral("client certificate"), error)
        && readableFile(keyFile, QStringLiteral("client key"), error);
}

bool MqttSettings::save(const QString &newPassword, QString *error) const
{
    // Switched off, the fields may stay half filled in.
    if (enabled && !isUsable(error))
        return false;
    AppSettings &store = AppSettings::instance();
    const bool written = store.setValue(SettingsKeys::MqttEnabled, enabled)
        && store.setValue(SettingsKeys::MqttHost, host)
        && store.setValue(SettingsKeys::MqttPort, uint(port))
        && store.setValue(SettingsKeys::MqttTls, tls)
        && store.setValue(SettingsKeys::MqttCaFile, caFile)
        && store.setValue(SettingsKeys::MqttCertFile, certFile)
        && store.setValue(SettingsKeys::MqttKeyFile, keyFile)
        && store.setValue(SettingsKeys::MqttUser, user)
        && store.setValue(SettingsKeys::MqttPrefix, prefix)
        && store.setValue(SettingsKeys::MqttVehicle, vehicle)
        && store.setValue(SettingsKeys::MqttQos, qos)
        && store.setValue(SettingsKeys::MqttRetain, retain)
        && store.setValue(SettingsKeys::MqttDiscovery, discovery)
        && store.setValue(SettingsKeys::MqttDiscoveryPrefix, discoveryPrefix)
        && store.setValue(SettingsKeys::MqttUserUnits, userUnits)
        && store.setValue(SettingsKeys::MqttMinIntervalMs, minIntervalMs)
        && store.setValue(SettingsKeys::MqttHoldLimit, holdLimit);
    if (!written) {
        if (error)
            *error = QStringLiteral("The settings file could not be written");
        return false;
    }
    if (newPassword.isEmpty())
        return true;
    return platform::SecretStore::instance().set(passwordSecretName(), newPassword, error);
}

bool MqttSettings::forgetPassword(QString *error)
{
    return platform::SecretStore::instance().remove(passwordSecretName(), error);
}
