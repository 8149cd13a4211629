#include "scripting/sessionreader.h"

#include "scripting/sessionsamples.h"

#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

std::atomic<quint64> s_connections{0};

} // namespace

SessionReader::SessionReader(const QString &path, const QString &connectionPrefix)
    : m_name(QStringLiteral("%1-%2").arg(connectionPrefix).arg(s_connections.fetch_add(1) + 1))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    // Read-only: a query never creates a day file or changes one the writer is filling.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return;
    // SQLite opens any file; reading its schema tells a database from something else.
    QSqlQuery probe(db);
    m_open = probe.exec(QStringLiteral("PRAGMA schema_version")) && probe.next();
}

SessionReader::~SessionReader()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase SessionReader::db() const
{
    return QSqlDatabase::database(m_name, false);
}

QHash<qint64, QString> SessionReader::resultNames(qint64 jobId) const
{
    QHash<qint64, QString> names;
    QSqlQuery query(db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT idx, name FROM result_definitions WHERE jobId = ?"));
    query.addBindValue(jobId);
    if (!query.exec())
        return names;
    while (query.next())
        names.insert(query.value(0).toLongLong(), query.value(1).toString());
    return names;
}

QJsonArray SessionReader::samples(qint64 jobId, int limit, const QString &fieldName) const
{
    const QHash<qint64, QString> names = fieldName.isEmpty() ? QHash<qint64, QString>() : resultNames(jobId);
    QJsonArray samples;
    QSqlQuery query(db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ts, vals FROM job_executions WHERE jobId = ? ORDER BY ts DESC LIMIT ?"));
    query.addBindValue(jobId);
    query.addBindValue(limit);
    if (!query.exec())
        return samples;
    while (query.next())
        samples.append(SessionSamples::sample(query.value(0).toLongLong(), query.value(1).toByteArray(), names, fieldName));
    return samples;
}
