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

} // namespace

PostgresStore::PostgresStore(const SessionStoreSettings &settings)
    : m_settings(settings)
{
    m_settings.kind = SessionStoreSettings::Kind::Server;
}

QString PostgresStore::location() const
{
    QUrl url;
    url.setScheme(kScheme);
    url.setUserName(m_settings.user);
    url.setHost(m_settings.host);
    url.setPort(m_settings.port);
    url.setPath(QLatin1Char('/') + m_settings.database);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sslmode"), m_settings.sslmode);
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
    settings.sslmode = QUrlQuery(url).queryItemValue(QStringLiteral("sslmode"));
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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    // The connect options are one "key=value;..." text: a mode with other characters in it would
    // set options of its own.
    for (const QChar c : m_settings.sslmode) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-')) {
            if (error)
                *error = QStringLiteral("invalid sslmode value: \"%1\"").arg(m_settings.sslmode);
            return false;
        }
    }
    db.setHostName(m_settings.host);
    db.setPort(m_settings.port);
    db.setDatabaseName(m_settings.database);
    db.setUserName(m_settings.user);
    QString secretError;
    const std::optional<QString> password = platform::SecretStore::instance().get(
        SessionStoreSettings::passwordSecretName(), &secretError);
    if (!secretError.isEmpty()) {
        if (error)
            *error = QStringLiteral("the server's password cannot be read: ") + secretError;
        return false;
    }
    if (password)
        db.setPassword(*password);
    QString options = QStringLiteral("connect_timeout=%1;application_name=morva")
                          .arg(ConnectTimeoutS);
    if (!m_settings.sslmode.isEmpty())
        options += QStringLiteral(";sslmode=") + m_settings.sslmode;
    db.setConnectOptions(options);
    if (!db.open()) {
        if (error)
            *error = errorText(db.lastError());
        return false;
    }
    return true;
}

bool PostgresStore::openReader(
    const QString &location, const QString &connectionName, QString *error) const
{
    Q_UNUSED(location)
    if (!connect(connectionName, error))
        return false;
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    const int version = schemaVersion(db);
    if (version < 1 || version > SchemaVersion) {
        if (error)
            *error = version < 1
                ? QStringLiteral("the server holds no sessions yet (no schema)")
                : QStringLiteral("the server's schema (version %1) is newer than this program "
                                 "reads (%2)")
                      .arg(version)
                      .arg(SchemaVersion);
        db.close();
        return false;
    }
    return true;
}

int PostgresStore::schemaVersion(QSqlDatabase &db)
{
    QSqlQuery exists(db);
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

bool PostgresStore::migrate(QSqlDatabase &db, QString *error)
{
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
        if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version "
                                       "integer PRIMARY KEY, applied bigint NOT NULL)")))
            return fail(query.lastError());
        const int version = schemaVersion(db);
        if (version < 0)
            return fail(db.lastError());
        if (version >= step) {
            if (!db.commit())
                return fail(db.lastError());
            continue;
        }
        for (const QString &statement : migrations().at(step - 1)) {
            if (!query.exec(statement))
                return fail(query.lastError());
        }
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
