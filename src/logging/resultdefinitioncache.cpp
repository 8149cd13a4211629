#include "logging/resultdefinitioncache.h"

#include "logging/sessiondatabase.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

ResultDefinitionCache &ResultDefinitionCache::instance()
{
    static ResultDefinitionCache cache;
    return cache;
}

QList<ResultDefinition> ResultDefinitionCache::definitions(
    qint64 jobId, const QString &dbPath, QSqlDatabase &db, bool *ok)
{
    const Key key(dbPath, jobId);
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.constFind(key);
        if (it != m_entries.constEnd()) {
            if (ok)
                *ok = true;
            return *it;
        }
    }
    bool fetched = false;
    QList<ResultDefinition> list = fetch(jobId, db, &fetched);
    if (ok)
        *ok = fetched;
    // A failed read or a job whose definitions the writer has not stored yet is asked again next
    // time; keeping the empty answer would hide that job until the program restarts.
    if (fetched && !list.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_entries.insert(key, list);
    }
    return list;
}

void ResultDefinitionCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

QList<ResultDefinition> ResultDefinitionCache::fetch(qint64 jobId, QSqlDatabase &db, bool *ok)
{
    QList<ResultDefinition> list;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QLatin1String(SessionDatabase::SelectDefinitions))) {
        qWarning() << "Failed to fetch result definitions for jobId" << jobId << ":"
                   << query.lastError().text();
        *ok = false;
        return list;
    }
    query.addBindValue(jobId);
    if (!query.exec()) {
        qWarning() << "Failed to fetch result definitions for jobId" << jobId << ":"
                   << query.lastError().text();
        *ok = false;
        return list;
    }
    list.reserve(15);
    while (query.next()) {
        const qint64 idx = query.value(0).toLongLong();
        // A position far beyond any real result count would make the list huge; such a row is
        // as broken as a negative one.
        if (idx < 0 || idx > MaxPosition)
            continue;
        while (list.size() <= idx)
            list.append(ResultDefinition());
        list[idx].name = query.value(1).toString();
        list[idx].unit = query.value(2).toString();
    }
    if (query.lastError().isValid()) {
        qWarning() << "Failed to fetch result definitions for jobId" << jobId << ":"
                   << query.lastError().text();
        *ok = false;
        return {};
    }
    *ok = true;
    return list;
}
