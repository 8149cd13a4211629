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
    QMutexLocker locker(&AppSettings::instance().fileMutex());
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("sessionStore"));
    kind = settings.value(QStringLiteral("kind")).toString() == QLatin1String("server")
        ? Kind::Server
        : Kind::DayFiles;
    host = settings.value(QStringLiteral("host"), defaults.host).toString();
    bool ok = false;
    port = settings.value(QStringLiteral("port"), defaults.port).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        port = defaults.port;
    database = settings.value(QStringLiteral("database"), defaults.database).toString();
    user = settings.value(QStringLiteral("user"), defaults.user).toString();
    sslmode = settings.value(QStringLiteral("sslmode"), defaults.sslmode).toString();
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

bool SessionStoreSettings::operator==(const SessionStoreSettings &other) const
{
    return kind == other.kind && host == other.host && port == other.port
        && database == other.database && user == other.user && sslmode == other.sslmode
        && vehicle == other.vehicle;
}
