#include "logging/joblistloader.h"

#include "core/morvalog.h"
#include "logging/sessiondatabase.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>

namespace {

const char *const JobListLoaderLog = "joblistloader";

QDateTime fromStoredMs(qint64 ms)
{
    return ms < 1 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

QString formatDuration(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    if (ms < 1000)
        return QStringLiteral("%1ms").arg(ms);
    const qint64 s = ms / 1000;
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 sec = s % 60;
    if (h >= 1)
        return QStringLiteral("%1h %2m %3s").arg(h).arg(m).arg(sec);
    if (m == 0)
        return QStringLiteral("%1s").arg(sec);
    return QStringLiteral("%1m %2s").arg(m).arg(sec);
}

QString classifyJobKind(const QString &jobName)
{
    struct Kind
    {
        const char *name;
        QList<QLatin1String> keywords;
    };
    static const QList<Kind> kinds{
        {"read",
            {QLatin1String("lesen"), QLatin1String("read"), QLatin1String("get"),
                QLatin1String("dump")}},
        {"write",
            {QLatin1String("schreiben"), QLatin1String("write"), QLatin1String("set"),
                QLatin1String("program")}},
        {"clear", {QLatin1String("clear"), QLatin1String("reset"), QLatin1String("delete")}},
        {"diagnostic", {QLatin1String("test"), QLatin1String("diag")}},
    };
    const QString lower = jobName.toLower();
    for (const Kind &kind : kinds) {
        for (const QLatin1String &keyword : kind.keywords) {
            if (lower.contains(keyword))
                return QString::fromLatin1(kind.name);
        }
    }
    return QStringLiteral("unknown");
}

JobListLoader::JobListLoader(QObject *parent)
    : LoaderBase(QStringLiteral("JobListLoader"), parent)
{
    JobData::registerMetaType();
    qRegisterMetaType<QList<JobData> *>("QVector<JobData>*");
    qRegisterMetaType<QStringList>("QStringList");
    connect(this, &JobListLoader::startScan, this, &JobListLoader::executeScan);
}

void JobListLoader::requestScan(const QStringList &dbFiles, int pageSize)
{
    emit startScan(dbFiles, pageSize);
}

void JobListLoader::executeScan(QStringList dbFiles, int pageSize)
{
    startLoad([this, dbFiles, pageSize](
                  LoaderThread::Task &task) { scan(task, this, dbFiles, pageSize); });
}

void JobListLoader::scan(
    LoaderThread::Task &task, JobListLoader *owner, const QStringList &dbFiles, int pageSize)
{
    MLOG_INFO(JobListLoaderLog,
        QStringLiteral("executeScan START, files=%1 pageSize=%2")
            .arg(dbFiles.size())
            .arg(pageSize));
    const int page = pageSize > 0 ? pageSize : JobListLoader::DefaultPageSize;
    const int fileCount = int(dbFiles.size());
    task.deliver([owner, fileCount] { emit owner->scanStarted(fileCount); });

    const auto reportFailure = [&task, owner](const QString &message) {
        MLOG_ERROR(JobListLoaderLog, message);
        task.deliver([owner, message] { emit owner->error(message); });
    };

    // Counts the records handed over; a page dropped by a cancel is not among them.
    int total = 0;
    const QString threadId = QString::number(quintptr(QThread::currentThreadId()));
    for (const QString &path : dbFiles) {
        if (task.isCancelled())
            break;
        const QString connectionName = QStringLiteral("joblistloader_%1_%2").arg(path, threadId);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
            db.setDatabaseName(path);
            // A failed file is reported, not shown as a day without jobs.
            if (!QFileInfo(path).isFile() || !db.open()) {
                const QString text = QFileInfo(path).isFile() ? db.lastError().text()
                                                              : QStringLiteral("no such file");
                reportFailure(
                    QStringLiteral("Failed to open ") + path + QStringLiteral(": ") + text);
                // Read all the same: the progress counts every file of the scan.
                task.deliver([owner, path] { emit owner->dbOpened(path, 0); });
            } else {
                int rowCount = -1;
                {
                    QSqlQuery count(db);
                    if (count.exec(QLatin1String(SessionDatabase::CountJobs)) && count.next())
                        rowCount = count.value(0).toInt();
                    else
                        reportFailure(QStringLiteral("Failed to count jobs in ") + path
                            + QStringLiteral(": ") + count.lastError().text());
                }
                task.deliver(
                    [owner, path, rowCount] { emit owner->dbOpened(path, std::max(rowCount, 0)); });
                if (rowCount > 0) {
                    QSqlQuery query(db);
                    query.setForwardOnly(true);
                    if (!query.prepare(QLatin1String(SessionDatabase::ListJobs)) || !query.exec()) {
                        reportFailure(QStringLiteral("Failed to list jobs in ") + path
                            + QStringLiteral(": ") + query.lastError().text());
                    } else {
                        ChunkSender<JobData> pages(
                            task, page, [owner, path](QList<JobData> *jobs, int) {
                                emit owner->jobsChunk(jobs, path);
                            });
                        bool stop = false;
                        while (!stop && !task.isCancelled() && query.next()) {
                            if (query.value(0).isNull())
                                continue;
                            JobData data;
                            data.id = query.value(0).toInt();
                            data.prgName = query.value(1).toString();
                            data.name = query.value(2).toString();
                            data.displayName = query.value(3).toString();
                            const qint64 start = query.value(4).toLongLong();
                            const qint64 end = query.value(5).toLongLong();
                            data.startTime = fromStoredMs(start);
                            data.endTime = fromStoredMs(end);
                            data.duration = formatDuration(std::max<qint64>(end - start, 0));
                            data.dbFile = path;
                            data.kind = classifyJobKind(data.name);
                            if (data.id < 1 || data.prgName.isEmpty() || data.name.isEmpty())
                                continue;
                            pages.items().append(data);
                            if (pages.isFull())
                                stop = !pages.send();
                        }
                        if (!stop && !task.isCancelled() && query.lastError().isValid())
                            reportFailure(QStringLiteral("Failed to list jobs in ") + path
                                + QStringLiteral(": ") + query.lastError().text());
                        pages.send(); // the rest of the file
                        total += pages.sentItems();
                    }
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }

    task.deliver([owner, total] { emit owner->scanFinished(total); });
    MLOG_INFO(JobListLoaderLog, QStringLiteral("executeScan END, totalLoaded=%1").arg(total));
}
