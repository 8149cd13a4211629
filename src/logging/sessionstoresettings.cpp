/*
 * Reads and writes the settings record as one INI group and judges whether its choices could
 * expose the password. Load replaces every field, taking the record's own default where a key is
 * missing or unusable, and save writes them all back. Both resolve the path first and then hold
 * the settings file's mutex for as long as their QSettings object lives.
 */
#include "logging/sessionstoresettings.h"

#include "core/appsettings.h"

#include <QMutexLocker>
#include <QSettings>
#include <QSysInfo>

namespace {

QString settingsPath(const QString &path)
{
    return path.isEmpty() ? AppSettings::instance().path() : path;
}

} // namespace

void SessionStoreSettings::load(const QString &path)
{
    const QString file = settingsPath(path);
    const SessionStoreSettings defaults;
    // Declared before the QSettings object and so destroyed after it: the file is let go before
    // another thread can take the mutex.
    QMutexLocker locker(&AppSettings::instance().fileMutex());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("sessionStore"));
    // Only the exact text "server" selects the server; a missing key or any other text means the
    // day files.
    kind = settings.value(QStringLiteral("kind")).toString() == QLatin1String("server")
        ? Kind::Server
        : Kind::DayFiles;
    host = settings.value(QStringLiteral("host"), defaults.host).toString();
    bool ok = false;
    // A text that is no number, 0 or 65536 all give the default port, 5432.
    port = settings.value(QStringLiteral("port"), defaults.port).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        port = defaults.port;
    database = settings.value(QStringLiteral("database"), defaults.database).toString();
    user = settings.value(QStringLiteral("user"), defaults.user).toString();
    // An unknown text counts as not encrypting, so without the chosen mark it gives way to the
    // default just as "prefer" does.
    sslmode = settings.value(QStringLiteral("sslmode"), defaults.sslmode).toString();
    // A mode that may send the password in clear counts only when it was picked on this program's
    // page; an earlier version stored its default, "prefer", as if it had been.
    if (!encrypts(sslmode) && !settings.value(QStringLiteral("sslmodeChosen")).toBool())
        sslmode = defaults.sslmode;
    caFile = settings.value(QStringLiteral("caFile")).toString();
    channelBinding
        = settings.value(QStringLiteral("channelBinding"), defaults.channelBinding).toString();
    vehicle = settings.value(QStringLiteral("vehicle")).toString();
}

void SessionStoreSettings::save(const QString &path) const
{
    const QString file = settingsPath(path);
    QMutexLocker locker(&AppSettings::instance().fileMutex());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("sessionStore"));
    settings.setValue(QStringLiteral("kind"),
        kind == Kind::Server ? QStringLiteral("server") : QStringLiteral("dayFiles"));
    settings.setValue(QStringLiteral("host"), host);
    settings.setValue(QStringLiteral("port"), port);
    settings.setValue(QStringLiteral("database"), database);
    settings.setValue(QStringLiteral("user"), user);
    settings.setValue(QStringLiteral("sslmode"), sslmode);
    // Marks the mode as picked, so the next load keeps even "disable" as stored. An unmarked
    // "prefer" that load replaced is saved here as "require".
    settings.setValue(QStringLiteral("sslmodeChosen"), true);
    settings.setValue(QStringLiteral("caFile"), caFile);
    settings.setValue(QStringLiteral("channelBinding"), channelBinding);
    settings.setValue(QStringLiteral("vehicle"), vehicle);
    settings.endGroup();
    settings.sync();
}

QString SessionStoreSettings::passwordSecretName()
{
    return QStringLiteral("sessionStore/serverPassword");
}

QString SessionStoreSettings::laptopName()
{
    return QSysInfo::machineHostName();
}

QStringList SessionStoreSettings::sslmodes()
{
    return {QStringLiteral("verify-full"), QStringLiteral("verify-ca"), QStringLiteral("require"),
        QStringLiteral("prefer"), QStringLiteral("allow"), QStringLiteral("disable")};
}

QStringList SessionStoreSettings::channelBindings()
{
    return {QStringLiteral("prefer"), QStringLiteral("require"), QStringLiteral("disable")};
}

bool SessionStoreSettings::encrypts(const QString &sslmode)
{
    // "prefer" and "allow" are false although they may end up encrypted: libpq can also settle on
    // a plain connection with them.
    return sslmode == QLatin1String("require") || sslmode == QLatin1String("verify-ca")
        || sslmode == QLatin1String("verify-full");
}

bool SessionStoreSettings::isLocalSocket(const QString &host)
{
    return host.startsWith(QLatin1Char('/'));
}

// All three conditions must hold. Host "localhost" with sslmode "prefer" and channel binding
// "prefer" gives true; changing the host to "/tmp", the sslmode to "require" or the binding to
// "require" gives false.
bool SessionStoreSettings::sendsPasswordInClear() const
{
    // channel_binding=require refuses every login but SCRAM over TLS, which sends no password.
    return !isLocalSocket(host) && !encrypts(sslmode) && channelBinding != QLatin1String("require");
}

bool SessionStoreSettings::operator==(const SessionStoreSettings &other) const
{
    // A new field has to be added here as well as in load and save, or two records that differ
    // only in it compare equal. A changed password does not show here, as the record does not hold
    // it.
    return kind == other.kind && host == other.host && port == other.port
        && database == other.database && user == other.user && sslmode == other.sslmode
        && caFile == other.caFile && channelBinding == other.channelBinding
        && vehicle == other.vehicle;
}
