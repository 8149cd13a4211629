/*
 * Connects to a PostgreSQL session store through Qt's QPSQL driver, brings its tables up to date,
 * and turns its settings into a location text and back. connect() registers and opens a named
 * connection; openReader() builds on it and also demands a schema version this program knows.
 * migrate() needs a connection that is already open and raises the schema one step per
 * transaction, asking schemaVersion() what the server holds. Failures return false with a text for
 * the user, and the error pointer may be null.
 */
#include "logging/postgresstore.h"

#include "platform/secretstore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

namespace {

const QString kScheme = QStringLiteral("postgresql");

// Each step of the schema, in order; step n brings version n - 1 to n. A step is never changed
// once released: a change is a new step.
const QList<QStringList> &migrations()
{
    // Index 0 holds step 1: four tables, their indexes and four views. The tables beside sessions
    // refer to a session by its bigserial number, not its uuid; the jobs view shows that number as
    // id, so jobid in the other views joins to jobs.id.
    static const QList<QStringList> steps{
        {
            QStringLiteral(
                "CREATE TABLE sessions (number bigserial UNIQUE NOT NULL, id uuid PRIMARY KEY, "
                "day date NOT NULL, vehicle text NOT NULL, laptop text NOT NULL, prgname text, "
                "name text, displayname text, starttime bigint, endtime bigint, runningtime "
                "bigint, virtualname text, caller text NOT NULL DEFAULT '', source_file text NOT "
                "NULL, source_row bigint NOT NULL)"),
            QStringLiteral("CREATE INDEX sessions_day ON sessions (day)"),
            QStringLiteral("CREATE INDEX sessions_starttime ON sessions (starttime)"),
            QStringLiteral("CREATE INDEX sessions_job ON sessions (prgname, name, starttime)"),
            QStringLiteral("CREATE INDEX sessions_vehicle ON sessions (vehicle, day)"),
            QStringLiteral("CREATE TABLE session_definitions (session bigint NOT NULL REFERENCES "
                           "sessions (number), idx integer NOT NULL, name text NOT NULL, unit "
                           "text, PRIMARY KEY (session, idx))"),
            QStringLiteral("CREATE TABLE session_executions (session bigint NOT NULL, jobnum "
                           "bigint NOT NULL, ts bigint NOT NULL, vals text NOT NULL, PRIMARY KEY "
                           "(session, jobnum))"),
            QStringLiteral("CREATE TABLE session_losses (laptop text NOT NULL, source_file text "
                           "NOT NULL, source_row bigint NOT NULL, session bigint, fromts bigint "
                           "NOT NULL, tots bigint NOT NULL, count bigint NOT NULL, cause text NOT "
                           "NULL, PRIMARY KEY (laptop, source_file, source_row))"),
            // The day files' names, for the readers.
            QStringLiteral("CREATE VIEW jobs AS SELECT number AS id, prgname, name, displayname, "
                           "starttime, endtime, runningtime, virtualname, caller FROM sessions"),
            QStringLiteral("CREATE VIEW result_definitions AS SELECT session AS jobid, idx, name, "
                           "unit FROM session_definitions"),
            QStringLiteral("CREATE VIEW job_executions AS SELECT session AS jobid, jobnum, ts, "
                           "vals FROM session_executions"),
            QStringLiteral("CREATE VIEW lost_executions AS SELECT session AS jobid, fromts, tots, "
                           "count, cause FROM session_losses"),
        },
    };
    return steps;
}

QString errorText(const QSqlError &error)
{
    // The server's or libpq's message; Qt's own prefix says nothing more.
    const QString words = error.databaseText().trimmed();
    return words.isEmpty() ? error.text().trimmed() : words;
}

// A value of a libpq connection option, quoted as its conninfo text reads it.
QString quotedOption(const QString &value)
{
    QString quoted = value;
    // Backslashes are doubled before quotes are escaped. The other way round, the backslash put
    // before a quote would be doubled too, and the quote would end the value early. C:\it's.pem
    // becomes 'C:\\it\'s.pem'.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// What libpq's refusal of a mode means for the user, beside its words.
QString withHint(const QString &words, const SessionStoreSettings &settings)
{
    // Matched on a piece of libpq's English message; any other wording passes through without a
    // hint, so only the help text depends on it.
    if (words.contains(QLatin1String("server does not support SSL")))
        return words
            + QStringLiteral(" (sslmode %1 sends the password only over an encrypted connection: "
                             "give the server TLS, or connect through its local socket; sslmode "
                             "prefer would send it in clear)")
                  .arg(settings.sslmode);
    if (words.contains(QLatin1String("channel binding")))
        return words
            + QStringLiteral(" (channel_binding require lets only a SCRAM login over TLS through)");
    return words;
}

} // namespace

PostgresStore::PostgresStore(const SessionStoreSettings &settings)
    : m_settings(settings)
{
    m_settings.kind = SessionStoreSettings::Kind::Server;
}

// Builds the text settingsOf() reads back. The password is not part of it: connect() gets that
// from the secret store.
QString PostgresStore::location() const
{
    QUrl url;
    url.setScheme(kScheme);
    url.setUserName(m_settings.user);
    url.setHost(m_settings.host);
    url.setPort(m_settings.port);
    // A URL path needs its leading slash: database "runs" becomes "/runs", and settingsOf() drops
    // the first character again.
    url.setPath(QLatin1Char('/') + m_settings.database);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sslmode"), m_settings.sslmode);
    // Only where set, so that a location of the defaults reads as it always did.
    if (!m_settings.caFile.isEmpty())
        query.addQueryItem(QStringLiteral("sslrootcert"), m_settings.caFile);
    if (m_settings.channelBinding != SessionStoreSettings().channelBinding)
        query.addQueryItem(QStringLiteral("channel_binding"), m_settings.channelBinding);
    url.setQuery(query);
    return url.toString();
}

bool PostgresStore::isLocation(const QString &location)
{
    return location.startsWith(kScheme + QStringLiteral("://"));
}

SessionStoreSettings PostgresStore::settingsOf(const QString &location)
{
    const QUrl url(location);
    SessionStoreSettings settings;
    settings.kind = SessionStoreSettings::Kind::Server;
    settings.host = url.host();
    settings.port = url.port(settings.port);
    settings.database = url.path().mid(1);
    settings.user = url.userName();
    const QUrlQuery query(url);
    // Full decoding also turns escapes such as %25 back into a percent sign, so that a CA file's
    // path comes back as a usable file name.
    settings.sslmode = query.queryItemValue(QStringLiteral("sslmode"), QUrl::FullyDecoded);
    settings.caFile = query.queryItemValue(QStringLiteral("sslrootcert"), QUrl::FullyDecoded);
    // location() leaves this item out when it is the default, so a missing one must keep the
    // default instead of replacing it with an empty text.
    if (query.hasQueryItem(QStringLiteral("channel_binding")))
        settings.channelBinding = query.queryItemValue(QStringLiteral("channel_binding"));
    return settings;
}

bool PostgresStore::connect(const QString &connectionName, QString *error) const
{
    // Asked before adding: a connection of a driver that is not there makes Qt print "driver not
    // loaded" on standard error at every try, and the store retries for the program's whole life.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        if (error)
            *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    // Qt keeps connections by name for the whole program and replaces one already registered under
    // this name. The failure returns below leave the name registered.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    // The connect options are one "key=value;..." text: only a known value goes in, and a file
    // name quoted (Qt turns every ";" into a blank, so none may hold one).
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!SessionStoreSettings::sslmodes().contains(m_settings.sslmode))
        return refuse(QStringLiteral("invalid sslmode value: \"%1\"").arg(m_settings.sslmode));
    if (!SessionStoreSettings::channelBindings().contains(m_settings.channelBinding))
        return refuse(
            QStringLiteral("invalid channel_binding value: \"%1\"").arg(m_settings.channelBinding));
    if (m_settings.caFile.contains(QLatin1Char(';')))
        return refuse(
            QStringLiteral("the CA file's name cannot hold a \";\": %1").arg(m_settings.caFile));
    db.setHostName(m_settings.host);
    db.setPort(m_settings.port);
    db.setDatabaseName(m_settings.database);
    db.setUserName(m_settings.user);
    QString secretError;
    const std::optional<QString> password = platform::SecretStore::instance().get(
        SessionStoreSettings::passwordSecretName(), &secretError);
    // No password and no error is not a failure: the login is tried without one, for servers that
    // authenticate another way. An unreadable password ends the attempt here, before the server
    // can answer with a less telling refusal.
    if (!secretError.isEmpty()) {
        if (error)
            *error = QStringLiteral("the server's password cannot be read: ") + secretError;
        return false;
    }
    if (password)
        db.setPassword(*password);
    // connect_timeout is libpq's limit in seconds; without it an unreachable server could hold the
    // caller until the system's own network timeout.
    QString options = QStringLiteral("connect_timeout=%1;application_name=morva;sslmode=%2;"
                                     "channel_binding=%3")
                          .arg(ConnectTimeoutS)
                          .arg(m_settings.sslmode, m_settings.channelBinding);
    if (!m_settings.caFile.isEmpty())
        options += QStringLiteral(";sslrootcert=") + quotedOption(m_settings.caFile);
    db.setConnectOptions(options);
    if (!db.open()) {
        if (error)
            *error = withHint(errorText(db.lastError()), m_settings);
        return false;
    }
    return true;
}

// Checks the schema after connecting, so that a reader does not start on tables that are missing
// or newer than it knows. The server is the one in m_settings; location plays no part.
bool PostgresStore::openReader(
    const QString &location, const QString &connectionName, QString *error) const
{
    Q_UNUSED(location)
    if (!connect(connectionName, error))
        return false;
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    const int version = schemaVersion(db);
    // Refuses -1 (the version could not be read), 0 (no schema) and anything above SchemaVersion,
    // each with its own text. Versions from 1 up to SchemaVersion pass.
    if (version < 1 || version > SchemaVersion) {
        if (error)
            *error = version < 0 ? QStringLiteral("the server's schema version cannot be read: ")
                    + errorText(db.lastError())
                : version < 1 ? QStringLiteral("the server holds no sessions yet (no schema)")
                              : newerSchemaText(version);
        db.close();
        return false;
    }
    return true;
}

QString PostgresStore::newerSchemaText(int version)
{
    return QStringLiteral("the server's schema is version %1, newer than this program's %2: a "
                          "later version of the program made it, and this one neither reads nor "
                          "writes sessions there")
        .arg(version)
        .arg(SchemaVersion);
}

// Returns -1 when a query fails, 0 when the version table is absent or empty, else the highest
// step recorded. Callers must tell -1 from 0, as both lie below the first step.
int PostgresStore::schemaVersion(QSqlDatabase &db)
{
    QSqlQuery exists(db);
    // to_regclass gives NULL for an unknown table. Selecting from a missing table would be an
    // error instead, and in PostgreSQL an error aborts the transaction in progress.
    if (!exists.exec(QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL"))
        || !exists.next())
        return -1;
    if (!exists.value(0).toBool())
        return 0;
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version"))
        || !version.next())
        return -1;
    return version.value(0).toInt();
}

// PostgreSQL undoes table creation on rollback too, so a failing step leaves nothing behind while
// the steps before it stay committed. Calling again passes over those and resumes at the step that
// failed.
bool PostgresStore::migrate(QSqlDatabase &db, QString *error)
{
    // The rollback also gives up the advisory lock, so laptops waiting for it can go on.
    const auto fail = [&db, error](const QSqlError &why) {
        if (error)
            *error = errorText(why);
        db.rollback();
        return false;
    };
    for (int step = 1; step <= SchemaVersion; ++step) {
        if (!db.transaction())
            return fail(db.lastError());
        QSqlQuery query(db);
        // A step already done is no news.
        if (!query.exec(QStringLiteral("SET LOCAL client_min_messages = warning")))
            return fail(query.lastError());
        // One laptop migrates; the others wait here and then find the step done.
        if (!query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(4242001)")))
            return fail(query.lastError());
        // Comes after the lock because IF NOT EXISTS alone does not keep two sessions from
        // colliding when both create the table at once.
        if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version "
                                       "integer PRIMARY KEY, applied bigint NOT NULL)")))
            return fail(query.lastError());
        // Read anew in each step, and only once the lock is held: a version read before the wait
        // could be out of date when the lock is granted.
        const int version = schemaVersion(db);
        if (version < 0)
            return fail(db.lastError());
        if (version > SchemaVersion) {
            // A later version of the program changed the tables: what this one writes could
            // break them, so it writes nothing.
            db.rollback();
            if (error)
                *error = newerSchemaText(version);
            return false;
        }
        // Say two laptops start at version 0. The first takes the lock, runs step 1 and commits;
        // the second then gets the lock, reads version 1, finds 1 >= 1 and moves on. The commit
        // ends the transaction and with it the lock.
        if (version >= step) {
            if (!db.commit())
                return fail(db.lastError());
            continue;
        }
        // Steps count from 1, the list from 0. migrations() must hold an entry for each step up to
        // SchemaVersion, so the two are raised together.
        for (const QString &statement : migrations().at(step - 1)) {
            if (!query.exec(statement))
                return fail(query.lastError());
        }
        // Recorded in the same transaction as the step's statements, so that the version and the
        // tables change together or not at all. applied is the server's time in milliseconds since
        // the epoch.
        query.prepare(QStringLiteral("INSERT INTO schema_version (version, applied) VALUES (?, "
                                     "CAST(extract(epoch FROM now()) * 1000 AS bigint))"));
        query.addBindValue(step);
        if (!query.exec())
            return fail(query.lastError());
        if (!db.commit())
            return fail(db.lastError());
    }
    return true;
}
