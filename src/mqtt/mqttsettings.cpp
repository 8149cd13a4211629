/*
 * Turns the stored settings rows into one MQTT settings value and back, and checks whether that
 * value could make a connection. Both directions go through a function the caller passes in, so
 * the same mapping serves the settings file here and any other holder of row values. The password
 * takes its own path through the secret store: loading fills it in last, and saving writes it only
 * after the rows. A new field needs its place in reading, writing and the comparison alike.
 */
#include "mqtt/mqttsettings.h"

#include "core/appsettings.h"
#include "platform/secretstore.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

// An empty path passes, because whether a file is required at all is decided before this is
// called.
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
    s.readFrom([&store](const SettingsKeys::Key &row) { return store.value(row, QVariant()); });
    if (withPassword) {
        // When no password comes back, the field stays empty and the other settings are still
        // returned, so a failing secret store shows only in error.
        if (const std::optional<QString> secret
            = platform::SecretStore::instance().get(passwordSecretName(), error))
            s.password = *secret;
    }
    return s;
}

void MqttSettings::readFrom(const std::function<QVariant(const SettingsKeys::Key &)> &stored)
{
    using namespace SettingsKeys;
    const auto read = [&stored](const auto &row) { return typedValue(row, stored(row)); };
    const auto text = [&read](const Setting<Text> &row) { return read(row).trimmed(); };
    // A number read outside its bounds is pulled to the nearer one, not refused: a hold limit read
    // as 0 becomes 1.
    const auto number = [&read](const Setting<int> &row, int low, int high) {
        return std::clamp(read(row), low, high);
    };
    enabled = read(MqttEnabled);
    host = text(MqttHost);
    port = quint16(read(MqttPort));
    tls = read(MqttTls);
    caFile = text(MqttCaFile);
    certFile = text(MqttCertFile);
    keyFile = text(MqttKeyFile);
    user = text(MqttUser);
    prefix = text(MqttPrefix);
    vehicle = text(MqttVehicle);
    qos = number(MqttQos, 0, 1);
    retain = read(MqttRetain);
    discovery = read(SettingsKeys::MqttDiscovery);
    discoveryPrefix = text(MqttDiscoveryPrefix);
    userUnits = read(MqttUserUnits);
    minIntervalMs = number(MqttMinIntervalMs, 0, 24 * 3600 * 1000);
    holdLimit = number(MqttHoldLimit, 1, 10000000);
    inFlight = number(MqttInFlight, MqttInFlight.minimum, MqttInFlight.maximum);
    keepAliveSeconds
        = number(MqttKeepAliveSeconds, MqttKeepAliveSeconds.minimum, MqttKeepAliveSeconds.maximum);
}

bool MqttSettings::writeTo(
    const std::function<bool(const SettingsKeys::Key &, const QVariant &)> &store) const
{
    using namespace SettingsKeys;
    // The chain stops at the first row that is refused, and the rows before it are not taken back:
    // if the host fails, enabled has already been handed over.
    return store(MqttEnabled, enabled) && store(MqttHost, host) && store(MqttPort, uint(port))
        && store(MqttTls, tls) && store(MqttCaFile, caFile) && store(MqttCertFile, certFile)
        && store(MqttKeyFile, keyFile) && store(MqttUser, user) && store(MqttPrefix, prefix)
        && store(MqttVehicle, vehicle) && store(MqttQos, qos) && store(MqttRetain, retain)
        && store(SettingsKeys::MqttDiscovery, discovery)
        && store(MqttDiscoveryPrefix, discoveryPrefix) && store(MqttUserUnits, userUnits)
        && store(MqttMinIntervalMs, minIntervalMs) && store(MqttHoldLimit, holdLimit)
        && store(MqttInFlight, inFlight) && store(MqttKeepAliveSeconds, keepAliveSeconds);
}

bool MqttSettings::operator==(const MqttSettings &o) const
{
    // The password counts too, so a new password alone is enough for MqttService::applySettings()
    // to restart the publisher.
    return enabled == o.enabled && host == o.host && port == o.port && tls == o.tls
        && caFile == o.caFile && certFile == o.certFile && keyFile == o.keyFile && user == o.user
        && password == o.password && prefix == o.prefix && vehicle == o.vehicle && qos == o.qos
        && retain == o.retain && discovery == o.discovery && discoveryPrefix == o.discoveryPrefix
        && userUnits == o.userUnits && minIntervalMs == o.minIntervalMs && holdLimit == o.holdLimit
        && inFlight == o.inFlight && keepAliveSeconds == o.keepAliveSeconds;
}

bool MqttSettings::isUsable(QString *error) const
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // readFrom() trims only the ends, so a blank or tab inside the name is caught here.
    if (host.isEmpty()
        || std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); }))
        return fail(QStringLiteral("The broker host is a host name or an address, without blanks"));
    if (prefix.isEmpty() || vehicle.isEmpty())
        return fail(QStringLiteral("The topic prefix and the vehicle name cannot be empty"));
    if (discovery && discoveryPrefix.isEmpty())
        return fail(QStringLiteral("The discovery prefix cannot be empty"));
    // True when exactly one of the two is given; both or neither go through.
    if (certFile.isEmpty() != keyFile.isEmpty())
        return fail(
            QStringLiteral("A client certificate needs its key, and a key its certificate"));
    if (tls && caFile.isEmpty())
        return fail(QStringLiteral("TLS needs the CA file that signed the broker's certificate"));
    // Checked even with TLS off, so a leftover path that cannot be read still makes the settings
    // unusable.
    return readableFile(caFile, QStringLiteral("CA file"), error)
        && readableFile(certFile, QStringLiteral("client certificate"), error)
        && readableFile(keyFile, QStringLiteral("client key"), error);
}

// Takes the password from newPassword and does not look at the password member. The rows go first,
// so when the secret store then refuses, the result is false although the other settings are
// already stored.
bool MqttSettings::save(const QString &newPassword, QString *error) const
{
    // Switched off, the fields may stay half filled in.
    if (enabled && !isUsable(error))
        return false;
    AppSettings &store = AppSettings::instance();
    const bool written = writeTo([&store](const SettingsKeys::Key &row, const QVariant &value) {
        return store.setValue(row, value);
    });
    if (!written) {
        if (error)
            *error = QStringLiteral("The settings file could not be written");
        return false;
    }
    // An empty text keeps whatever password is stored; removing it takes forgetPassword().
    if (newPassword.isEmpty())
        return true;
    return platform::SecretStore::instance().set(passwordSecretName(), newPassword, error);
}

bool MqttSettings::forgetPassword(QString *error)
{
    return platform::SecretStore::instance().remove(passwordSecretName(), error);
}
