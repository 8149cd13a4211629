#pragma once
// Where the recorded sessions are kept, as the writer and the readers see it: the day files of
// this laptop (DayFileStore, the default) or a PostgreSQL server shared by many (PostgresStore).
// A reader goes to a store through a location, a text it keeps with what it lists: a day file's
// path, or the server's address without its password. Either opens as a connection with the same
// tables and columns (jobs, result_definitions, job_executions, lost_executions), so the readers'
// statements serve both; the server's rows of every day and laptop lie in one set of tables.
// current() and setCurrent() may be called from any thread.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

class SessionStoreSettings;

class SessionStore
{
public:
    virtual ~SessionStore();

    // For the log and the settings: "day files in <folder>" or the server's location.
    virtual QString description() const = 0;
    // Where the readers find the sessions: the day files newest first, or the server's one
    // location.
    virtual QStringList locations() const = 0;
    // The location of the newest sessions (today's day file, or the server).
    virtual QString newestLocation() const = 0;
    // Adds a connection named connectionName for reading location and opens it; false, with the
    // store's own words in error, when it cannot. The caller removes the connection.
    virtual bool openReader(
        const QString &location, const QString &connectionName, QString *error) const = 0;

    // The store the settings choose; the day files until setCurrent says otherwise.
    static std::shared_ptr<SessionStore> current();
    static void setCurrent(std::shared_ptr<SessionStore> store);
    // The store the settings describe.
    static std::shared_ptr<SessionStore> fromSettings(const SessionStoreSettings &settings);

    // Opens any location, of whichever store, for reading (see openReader).
    static bool openLocation(
        const QString &location, const QString &connectionName, QString *error);
    // Whether the connection is a day file's (SQLite), where the day-file tunings apply.
    static bool isDayFile(const QSqlDatabase &db);
};
