#include "mqtt/mqttsettings.h"

#include "core/appsettings.h"
#include "platform/secretstore.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

QString text(const SettingsKeys::Setting<SettingsKeys::Text> &key)
{
    return AppSettings::instance().get(key).trimmed();
}

int number(const SettingsKeys::Setting<int> &key, int low, int high)
{
    return std::clamp(AppSettings::instance().get(key), low, high);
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
    s.enabled = store.get(SettingsKeys::MqttEnabled);
    s.host = text(SettingsKeys::MqttHost);
    s.port = quint16(store.get(SettingsKeys::MqttPort));
    s.tls = store.get(SettingsKeys::MqttTls);
    s.caFile = text(SettingsKeys::MqttCaFile);
    s.certFile = text(SettingsKeys::MqttCertFile);
    s.keyFile = text(SettingsKeys::MqttKeyFile);
    s.user = text(SettingsKeys::MqttUser);
    s.prefix = text(SettingsKeys::MqttPrefix);
    s.vehicle = text(SettingsKeys::MqttVehicle);
    s.qos = number(SettingsKeys::MqttQos, 0, 1);
    s.retain = store.get(SettingsKeys::MqttRetain);
    s.discovery = store.get(SettingsKeys::MqttDiscovery);
    s.discoveryPrefix = text(SettingsKeys::MqttDiscoveryPrefix);
    s.userUnits = store.get(SettingsKeys::MqttUserUnits);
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
