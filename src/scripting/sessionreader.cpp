#include "scripting/sessionreader.h"

#include "logging/sessiondatabase.h"
#include "scripting/sessionsamples.h"

#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <mutex>

namespace {

std::atomic<quint64> s_connections{0};

// Taken around every call into Qt's connection registry. The registry guards itself with a
// read-write lock whose contended path hands a part of the lock from thread to thread through
// Qt's own atomics, which ThreadSanitizer cannot see; the readers of several threads take the
// registry one after the other, so Qt's lock is never contended. Each call is short.
std::mutex s_registry;

} // namespace

SessionReader::SessionReader(const QString &path, const QString &connectionPrefix)
    : m_name(QStringLiteral("%1-%2").arg(connectionPrefix).arg(s_connections.fetch_add(1) + 1))
{
    std::unique_lock<std::mutex> registry(s_registry);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    registry.unlock();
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
        QSqlDatabase db = this->db();
        if (db.isOpen())
            db.close();
    }
    const std::lock_guard<std::mutex> registry(s_registry);
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase SessionReader::db() const
{
    const std::lock_guard<std::mutex> registry(s_registry);
    return QSqlDatabase::database(m_name, false);
}

QHash<qint64, QString> SessionReader::resultNames(qint64 jobId) const
{
    QHash<qint64, QString> names;
    QSqlQuery query(db());
    query.setForwardOnly(true);
    query.prepare(QLatin1String(SessionDatabase::SelectResultNames));
    query.addBindValue(jobId);
    if (!query.exec())
        return names;
    while (query.next())
        names.insert(query.value(0).toLongLong(), query.value(1).toString());
    return names;
}

QJsonArray SessionReader::samples(qint64 jobId, int limit, const QString &fieldName) const
{
    const QHash<qint64, QString> names
        = fieldName.isEmpty() ? QHash<qint64, QString>() : resultNames(jobId);
    QJsonArray samples;
    QSqlQuery query(db());
    query.setForwardOnly(true);
    query.prepare(QLatin1String(SessionDatabase::SelectNewestExecutions));
    query.addBindValue(jobId);
    query.addBindValue(limit);
    if (!query.exec())
        return samples;
    while (query.next())
        samples.append(SessionSamples::sample(
            query.value(0).toLongLong(), query.value(1).toByteArray(), names, fieldName));
    return samples;
}
