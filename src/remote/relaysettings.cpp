#include "remote/relaysettings.h"

#include "core/appsettings.h"
#include "platform/secretstore.h"

#include <algorithm>
#include <optional>

namespace {

quint16 portSetting(const SettingsKeys::Setting<unsigned> &key)
{
    bool ok = false;
    const uint value = AppSettings::instance().value(key).toUInt(&ok);
    return ok && value >= 1 && value <= 65535 ? quint16(value) : quint16(key.defaultValue);
}

} // namespace

QString RelaySettings::secretName()
{
    return QStringLiteral("relay/secret");
}

RelaySettings RelaySettings::load(bool withSecret, QString *error)
{
    if (error)
        error->clear();
    RelaySettings settings;
    settings.host = AppSettings::instance().get(SettingsKeys::ServicesRelayHost).trimmed();
    settings.port = portSetting(SettingsKeys::ServicesRelayPort);
    settings.viewerPort = portSetting(SettingsKeys::ServicesRelayViewerPort);
    if (withSecret) {
        if (const std::optional<QString> secret
            = platform::SecretStore::instance().get(secretName(), error))
            settings.secret = secret->toLatin1();
    }
    return settings;
}

bool RelaySettings::hostConfigured()
{
    return !load(false).host.isEmpty();
}

bool RelaySettings::isConfigured()
{
    const RelaySettings settings = load(true);
    return !settings.host.isEmpty() && !settings.secret.isEmpty();
}

bool RelaySettings::isValidHost(const QString &text, QString *error)
{
    // A name or an address: it goes into a connection and into the viewer link as it is.
    const bool usable = std::none_of(text.begin(), text.end(),
        [](QChar c) { return c.isSpace() || QStringView(u"/?#@\\\"").contains(c); });
    if (!usable && error)
        *error = QStringLiteral(
            "The relay host is a host name or an address, without blanks or any of / ? # @ \\ \"");
    return usable;
}

bool RelaySettings::isValidSecret(const QString &text, QString *error)
{
    const bool printable = std::all_of(
        text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    if (text.size() == SecretLength && printable)
        return true;
    if (error)
        *error = QStringLiteral("The relay secret is %1 printable ASCII characters without blanks")
                     .arg(SecretLength);
    return false;
}

bool RelaySettings::save(const QString &secretText, QString *error) const
{
    if (!isValidHost(host, error))
        return false;
    if (!secretText.isEmpty() && !isValidSecret(secretText, error))
        return false;
    AppSettings &settings = AppSettings::instance();
    if (!settings.setValue(SettingsKeys::ServicesRelayHost, host)
        || !settings.setValue(SettingsKeys::ServicesRelayPort, port)
        || !settings.setValue(SettingsKeys::ServicesRelayViewerPort, viewerPort)) {
        if (error)
            *error = QStringLiteral("The settings file could not be written");
        return false;
    }
    if (secretText.isEmpty())
        return true;
    return platform::SecretStore::instance().set(secretName(), secretText, error);
}

QString RelaySettings::viewerLink(const QString &clientId) const
{
    return QStringLiteral("http://%1:%2/app/b.html?url=%3").arg(host).arg(viewerPort).arg(clientId);
}
