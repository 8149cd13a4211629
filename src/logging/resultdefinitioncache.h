#pragma once
// The names and units of every stored job's results, read once from its day database and then
// served from memory to all history loaders of the process. Any thread; one lock guards the map and
// is not held while the database is read.

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

class QSqlDatabase;

struct ResultDefinition
{
    QString name;
    QString unit;
};

class ResultDefinitionCache
{
public:
    static ResultDefinitionCache &instance();

    // The job's definitions indexed by result position, from the cache or read through db (an
    // open connection on the calling thread to dbPath). Positions without a stored row hold an
    // empty name and unit. ok (when given) is false when the read failed.
    QList<ResultDefinition> definitions(
        qint64 jobId, const QString &dbPath, QSqlDatabase &db, bool *ok = nullptr);

    // Forgets every entry (tests, and a day file that was replaced).
    void clear();

private:
    ResultDefinitionCache() = default;

    // Highest result position accepted from a file; a job has a few dozen results at most.
    static constexpr qint64 MaxPosition = 4095;

    static QList<ResultDefinition> fetch(qint64 jobId, QSqlDatabase &db, bool *ok);

    using Key = QPair<QString, qint64>;
    QMutex m_mutex;
    QHash<Key, QList<ResultDefinition>> m_entries;
};
