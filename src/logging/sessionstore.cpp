/*
 * Picks which store serves a caller: the process-wide one behind a mutex, one built from settings,
 * or one chosen by the text of a location. Opening a location does not consult the current store,
 * so a location listed earlier is still routed by its own text after setCurrent has switched
 * stores.
 */
#include "logging/sessionstore.h"

#include "logging/dayfilestore.h"
#include "logging/postgresstore.h"
#include "logging/sessionstoresettings.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QBasicMutex s_currentMutex;
std::shared_ptr<SessionStore> s_current; // guarded by s_currentMutex; null: the day files

} // namespace

SessionStore::~SessionStore() = default;

std::shared_ptr<SessionStore> SessionStore::current()
{
    QMutexLocker lock(&s_currentMutex);
    // Made on first use, and again after setCurrent was given null. The shared pointer handed out
    // keeps a caller's store alive through a later switch.
    if (!s_current)
        s_current = std::make_shared<DayFileStore>();
    return s_current;
}

void SessionStore::setCurrent(std::shared_ptr<SessionStore> store)
{
    QMutexLocker lock(&s_currentMutex);
    s_current = std::move(store);
}

std::shared_ptr<SessionStore> SessionStore::fromSettings(const SessionStoreSettings &settings)
{
    if (settings.kind == SessionStoreSettings::Kind::Server)
        return std::make_shared<PostgresStore>(settings);
    return std::make_shared<DayFileStore>();
}

bool SessionStore::openLocation(
    const QString &location, const QString &connectionName, QString *error)
{
    if (PostgresStore::isLocation(location))
        return PostgresStore(PostgresStore::settingsOf(location))
            .openReader(location, connectionName, error);
    return DayFileStore().openReader(location, connectionName, error);
}

bool SessionStore::isDayFile(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QSQLITE");
}
