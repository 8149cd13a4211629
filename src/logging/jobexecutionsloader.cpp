#include "logging/jobexecutionsloader.h"

#include "logging/resultdefinitioncache.h"
#include "logging/sessiondatabase.h"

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
    const int chunkSize = m_chunkSize;
    startLoad([this, jobId, dbPath, chunkSize](
                  LoaderThread::Task &task) { run(task, this, jobId, dbPath, chunkSize); });
}

void JobExecutionsLoader::run(LoaderThread::Task &task, JobExecutionsLoader *owner, int jobId,
    const QString &dbPath, int chunkSize)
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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(dbPath);
    // Opening a missing path would create an empty day file in its place.
    if (!QFileInfo(dbPath).isFile() || !db.open()) {
        const QString text = QFileInfo(dbPath).isFile()
            ? db.lastError().text()
            : QStringLiteral("no such file: %1").arg(dbPath);
        qWarning() << "JobExecutionsLoader: Failed to open database:" << text;
        fail(text);
        return;
    }
    {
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

    task.deliver([owner, total, baseJob] { emit owner->queryStarted(total, baseJob); });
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

    const int totalChunks = (total + chunkSize - 1) / chunkSize;
    const int definitionCount = int(definitions.size());
    ChunkSender<CJob> chunks(task, chunkSize, [owner, totalChunks](QList<CJob> *chunk, int index) {
        emit owner->chunkReady(chunk, index, totalChunks);
    });
    bool rowsLeft = true;
    while (rowsLeft && !task.isCancelled()) {
        while (!chunks.isFull() && !task.isCancelled()) {
            if (!query.next()) {
                rowsLeft = false;
                break;
            }
            QJsonParseError parseError;
            const QJsonDocument document
                = QJsonDocument::fromJson(query.value(2).toByteArray(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
                qWarning() << "Invalid JSON for jobNum" << query.value(0).toLongLong();
                continue;
            }
            const QJsonArray values = document.array();
            CJob job = baseJob;
            job.lastExecTime = query.value(1).toLongLong();
            const int count = std::min(int(values.size()), definitionCount);
            job.results.reserve(std::size_t(count));
            for (int i = 0; i < count; ++i) {
                CJobResult result;
                result.name = definitions.at(i).name.toStdString();
                result.unit = definitions.at(i).unit.toStdString();
                result.format = CJobResult::FormatReal;
                const QJsonValue value = values.at(i);
                result.realValue = value.isDouble() ? value.toDouble() : 0.0;
                result.text = QString::number(result.realValue, 'E', 6);
                job.results.push_back(std::move(result));
            }
            chunks.items().append(std::move(job));
        }
        if (!chunks.send())
            break;
    }
    if (!rowsLeft && query.lastError().isValid()) {
        const QString text = query.lastError().text();
        qWarning() << "JobExecutionsLoader: Query error:" << text;
        fail(text);
    }
    query.finish();
    finish(chunks.sentItems());
}
