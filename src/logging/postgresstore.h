#pragma once
// The sessions of many laptops in one PostgreSQL server, through Qt's QPSQL driver. Its location
// is "postgresql://user@host:port/database?sslmode=mode": never the password, which each
// connection reads from the secret store (SessionStoreSettings::passwordSecretName()), so a
// location may be logged and listed.
//
// The schema has a version (table schema_version) and is brought up to SchemaVersion by
// migrate(), each step in one transaction under an advisory lock, so laptops that start together
// migrate it once; a schema newer than this program's is neither read nor written. Sessions carry a stable id (a UUID made from the laptop, the day file and its
// row, so sending a day file again names the same sessions), their vehicle, laptop and UTC day;
// executions are keyed by (session, number) and times are UTC milliseconds. Views with the day
// files' table and column names let the readers' statements run unchanged.

#include "logging/sessionstore.h"
#include "logging/sessionstoresettings.h"

class PostgresStore : public SessionStore
{
public:
    static constexpr int SchemaVersion = 1;
    // How long a connection attempt waits for the server, in seconds (libpq's connect_timeout).
    static constexpr int ConnectTimeoutS = 5;

    explicit PostgresStore(const SessionStoreSettings &settings);

    QString description() const override { return location(); }
    QStringList locations() const override { return {location()}; }
    QString newestLocation() const override { return location(); }
    // Opens the server (location must be this store's) and checks that its schema is one this
    // program reads.
    bool openReader(
        const QString &location, const QString &connectionName, QString *error) const override;

    const SessionStoreSettings &settings() const { return m_settings; }
    QString location() const;
    static bool isLocation(const QString &location);
    // The server settings a location names (kind Server); the vehicle is left empty.
    static SessionStoreSettings settingsOf(const QString &location);

    // Adds a connection named connectionName and opens it with the stored password; false, with
    // the server's or libpq's own words in error (a wrong password, no server, an sslmode libpq
    // does not know). The caller removes the connection.
    bool connect(const QString &connectionName, QString *error) const;
    // Brings the schema to SchemaVersion; false, with the server's words, when a step failed (the
    // schema then stays at the version before it), and false without writing anything when the
    // schema is newer than SchemaVersion (newerSchemaText).
    static bool migrate(QSqlDatabase &db, QString *error);
    // The schema's version; 0 without one, -1 when it cannot be read.
    static int schemaVersion(QSqlDatabase &db);
    // What a schema newer than this program's is refused with.
    static QString newerSchemaText(int version);

private:
    SessionStoreSettings m_settings;
};
