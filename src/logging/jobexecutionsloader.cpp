#include "logging/postgresstore.h"
#include "logging/jobexecutionsloader.h"

#include "logging/resultdefinitioncache.h"
#include "logging/sessiondatabase.h"
#include "logging/storedvalues.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Closes and removes the run's connection on every way out, after its queries have gone.
class ConnectionScope
{
public:
    explicit ConnectionScope(const QString &name)
        : m_name(name)
    {
    }
    ~ConnectionScope()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

private:
    QString m_name;
};

} // namespace

JobExecutionsLoader::JobExecutionsLoader(QObject *parent)
    : LoaderBase(QStringLiteral("JobExecutionsLoader"), parent)
{
    registerJobChunkTypes();
    connect(this, &JobExecutionsLoader::startQuery, this, &JobExecutionsLoader::executeQuery);
}

void JobExecutionsLoader::requestQuery(int jobId, const QString &dbPath)
{
    emit startQuery(jobId, dbPath);
}

void JobExecutionsLoader::executeQuery(int jobId, QString dbPath)
{
    const qint64 chunkCells = m_chunkCells;
    const bool rowsByColumn = m_rowsByColumn;
    startLoad([this, jobId, dbPath, chunkCells, rowsByColumn](LoaderThread::Task &task) {
        run(task, this, jobId, dbPath, chunkCells, rowsByColumn);
    });
}

int JobExecutionsLoader::chunkRowsFor(qint64 cells, int results)
{
    return int(std::clamp<qint64>(cells / std::max(results, 1), 1, MaxChunkRows));
}

void JobExecutionsLoader::run(LoaderThread::Task &task, JobExecutionsLoader *owner, int jobId,
    const QString &dbPath, qint64 chunkCells, bool rowsByColumn)
{
    const auto fail = [&task, owner](const QString &message) {
        task.deliver([owner, message] { emit owner->error(message); });
    };
    const auto finish = [&task, owner](int loaded) {
        task.deliver([owner, loaded] { emit owner->queryFinished(loaded); });
    };

    const QString connectionName
        = QStringLiteral("loader_thread_%1").arg(quintptr(QThread::currentThreadId()));
    ConnectionScope scope(connectionName);
    if (PostgresStore::isLocation(dbPath)) {
        QString text;
        if (!SessionStore::openLocation(dbPath, connectionName, &text)) {
            qWarning() << "JobExecutionsLoader: Failed to open the server:" << text;
            fail(text);
            return;
        }
    }
    QSqlDatabase db = PostgresStore::isLocation(dbPath)
        ? QSqlDatabase::database(connectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (SessionStore::isDayFile(db))
        db.setDatabaseName(dbPath);
    // Opening a missing path would create an empty day file in its place.
    if (SessionStore::isDayFile(db) && (!QFileInfo(dbPath).isFile() || !db.open())) {
        const QString text = QFileInfo(dbPath).isFile()
            ? db.lastError().text()
            : QStringLiteral("no such file: %1").arg(dbPath);
        qWarning() << "JobExecutionsLoader: Failed to open database:" << text;
        fail(text);
        return;
    }
    if (SessionStore::isDayFile(db)) {
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA cache_size = -4000"));
        pragma.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
        pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }

    CJob baseJob;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        const bool ok = query.prepare(QLatin1String(SessionDatabase::SelectJob))
            && (query.addBindValue(jobId), query.exec());
        if (!ok) {
            const QString text = query.lastError().text();
            qWarning() << "JobExecutionsLoader: cannot read jobId" << jobId << ":" << text;
            fail(QStringLiteral("Failed to read jobId %1: %2").arg(jobId).arg(text));
            return;
        }
        if (!query.next()) {
            qWarning() << "JobExecutionsLoader: jobId" << jobId << "not found";
            fail(QStringLiteral("jobId %1 not found").arg(jobId));
            return;
        }
        baseJob.ecuName = query.value(QStringLiteral("prgName")).toString().toStdString();
        baseJob.jobName = query.value(QStringLiteral("name")).toString().toStdString();
        baseJob.displayName = query.value(QStringLiteral("displayname")).toString().toStdString();
        baseJob.virtualName = query.value(QStringLiteral("virtualName")).toString().toStdString();
        baseJob.lastExecTime = qint64(query.value(QStringLiteral("startTime")).toULongLong());
    }

    bool definitionsRead = false;
    const QList<ResultDefinition> definitions
        = ResultDefinitionCache::instance().definitions(jobId, dbPath, db, &definitionsRead);
    if (!definitionsRead) {
        fail(QStringLiteral("Failed to read result definitions for jobId %1").arg(jobId));
        return;
    }
    if (definitions.isEmpty()) {
        qWarning() << "JobExecutionsLoader: No definitions for jobId" << jobId;
        fail(QStringLiteral("No definitions for jobId %1").arg(jobId));
        return;
    }

    int total = 0;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        const bool ok = query.prepare(QLatin1String(SessionDatabase::CountExecutions))
            && (query.addBindValue(jobId), query.exec());
        if (!ok) {
            const QString text = query.lastError().text();
            qWarning() << "JobExecutionsLoader: cannot count executions of jobId" << jobId << ":"
                       << text;
            fail(
                QStringLiteral("Failed to count executions for jobId %1: %2").arg(jobId).arg(text));
            return;
        }
        if (query.next())
            total = query.value(0).toInt();
    }
    if (total <= 0) {
        fail(QStringLiteral("No executions for jobId %1").arg(jobId));
        return;
    }

    // The run's extent, from either end of it through the index; the load goes on without it.
    qint64 firstMs = 0;
    qint64 lastMs = -1;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.prepare(QLatin1String(SessionDatabase::SelectExecutionSpan))
            && (query.addBindValue(jobId), query.addBindValue(jobId), query.exec()) && query.next()
            && !query.value(0).isNull() && !query.value(1).isNull()) {
            firstMs = query.value(0).toLongLong();
            lastMs = query.value(1).toLongLong();
        } else {
            qWarning() << "JobExecutionsLoader: cannot read the span of jobId" << jobId << ":"
                       << query.lastError().text();
        }
    }

    task.deliver([owner, total, baseJob] { emit owner->queryStarted(total, baseJob); });
    if (lastMs >= firstMs)
        task.deliver([owner, firstMs, lastMs] { emit owner->spanRead(firstMs, lastMs); });
    if (!task.waitForResume()) {
        finish(0);
        return;
    }

    // From here on a receiver is waiting for the end, so every way out sends queryFinished.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const bool ok = query.prepare(QLatin1String(SessionDatabase::SelectExecutions))
        && (query.addBindValue(jobId), query.exec());
    if (!ok) {
        const QString text = query.lastError().text();
        qWarning() << "JobExecutionsLoader: Query error:" << text;
        fail(text);
        finish(0);
        return;
    }

    const int definitionCount = int(definitions.size());
    const int chunkSize = chunkRowsFor(chunkCells, definitionCount);
    const int totalChunks = (total + chunkSize - 1) / chunkSize;
    // Every execution carries the definitions' results, numbers all.
    CJob shape = baseJob;
    for (const ResultDefinition &definition : definitions) {
        CJobResult result;
        result.name = definition.name.toStdString();
        result.unit = definition.unit.toStdString();
        result.format = CJobResult::FormatReal;
        shape.results.push_back(std::move(result));
    }
    const std::vector<bool> numeric(std::size_t(definitionCount), true);
    std::vector<double> values;
    // The next row's time and values, false at the end of the rows (or of the load).
    qint64 jobNum = 0;
    const auto nextRow = [&query, &values, &task, &jobNum](qint64 *time) {
        while (!task.isCancelled() && query.next()) {
            if (StoredValues::parse(query.value(2).toByteArray(), values)) {
                jobNum = query.value(0).toLongLong();
                *time = query.value(1).toLongLong();
                return true;
            }
            qWarning() << "Invalid JSON for jobNum" << query.value(0).toLongLong();
        }
        return false;
    };
    const auto valueAt = [&values](int i) {
        const double value = std::size_t(i) < values.size() ? values[std::size_t(i)] : 0.0;
        return std::isnan(value) ? 0.0 : value;
    };
    bool rowsLeft = true;
    // Fills chunks a row at a time with add(chunk, time) and hands each over; overlapped, the
    // next chunk is read while the receiver takes one.
    const auto sendAll = [&task, &nextRow, &rowsLeft](auto &chunks, const auto &add, bool overlap) {
        while (rowsLeft && !task.isCancelled()) {
            while (!chunks.isFull()) {
                qint64 time = 0;
                if (!nextRow(&time)) {
                    rowsLeft = false;
                    break;
                }
                add(chunks.items(), time);
            }
            if (!(overlap ? chunks.sendAndGoOn() : chunks.send()))
                break;
        }
        chunks.finish();
        return chunks.sentItems();
    };
    int sent = 0;
    if (rowsByColumn) {
        ChunkSenderOf<RecordedRows> chunks(
            task, chunkSize, [owner, totalChunks](RecordedRows *chunk, int index) {
                emit owner->rowsReady(chunk, index, totalChunks);
            });
        sent = sendAll(
            chunks,
            [&](RecordedRows &rows, qint64 time) {
                if (rows.isEmpty()) {
                    rows.reset(shape, numeric, std::size_t(chunkSize));
                    rows.firstKey = jobNum;
                    for (int i = 0; i < definitionCount; ++i)
                        rows.shape.results[std::size_t(i)].realValue = valueAt(i);
                }
                rows.times.push_back(time);
                for (int i = 0; i < definitionCount; ++i)
                    rows.columns[std::size_t(i)].push_back(valueAt(i));
            },
            true);
    } else {
        ChunkSender<CJob> chunks(
            task, chunkSize, [owner, totalChunks](QList<CJob> *chunk, int index) {
                emit owner->chunkReady(chunk, index, totalChunks);
            });
        sent = sendAll(
            chunks,
            [&](QList<CJob> &jobs, qint64 time) {
                CJob job = baseJob;
                job.lastExecTime = time;
                const int count = std::min(int(values.size()), definitionCount);
                job.results.reserve(std::size_t(count));
                for (int i = 0; i < count; ++i) {
                    CJobResult result = shape.results[std::size_t(i)];
                    result.realValue = valueAt(i);
                    result.text = QString::number(result.realValue, 'E', 6);
                    job.results.push_back(std::move(result));
                }
                jobs.append(std::move(job));
            },
            false);
    }
    if (!rowsLeft && query.lastError().isValid()) {
        const QString text = query.lastError().text();
        qWarning() << "JobExecutionsLoader: Query error:" << text;
        fail(text);
    }
    query.finish();
    finish(sent);
}
