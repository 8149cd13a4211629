/*
 * Lists the session folder's *.db files as locations and opens one as a read-only SQLite
 * connection under the caller's connection name. It keeps no state of its own: each call asks
 * SessionDatabase for the folder or path again.
 */
#include "logging/dayfilestore.h"

#include "logging/sessiondatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>

QString DayFileStore::description() const
{
    return QStringLiteral("day files in ") + QDir::toNativeSeparators(SessionDatabase::folder());
}

QStringList DayFileStore::locations() const
{
    const QDir dir(SessionDatabase::folder());
    QStringList paths;
    for (const QString &name :
        dir.entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name | QDir::Reversed))
        paths.append(dir.absoluteFilePath(name));
    return paths;
}

QString DayFileStore::newestLocation() const
{
    // Not checked for existence; openReader() turns the path down while no such file is there.
    return SessionDatabase::dayFilePath();
}

bool DayFileStore::openReader(
    const QString &location, const QString &connectionName, QString *error) const
{
    // Registered before the checks below, so the name stays taken even after a false return until
    // it is removed.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    // Opening a missing path would create an empty day file in its place.
    if (!QFileInfo(location).isFile()) {
        if (error)
            *error = QStringLiteral("no such file: ") + location;
        return false;
    }
    db.setDatabaseName(location);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    return true;
}
