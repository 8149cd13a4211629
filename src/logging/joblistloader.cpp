#include "logging/joblistloader.h"

#include "core/morvalog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <memory>

namespace {

const char *const Logger = "joblistloader";

struct PageHolder
{
    explicit PageHolder(QList<JobData> *jobs)
        : page(jobs)
    {
    }
    ~PageHolder() { delete page; }
    QList<JobData> *take() { return std::exchange(page, nullptr); }
    QList<JobData> *page;
};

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
        {"read", {QLatin1String("lesen"), QLatin1String("read"), QLatin1String("get"), QLatin1String("dump")}},
        {"write", {QLatin1String("schreiben"), QLatin1String("write"), QLatin1String("set"), QLatin1String("program")}},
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
    : QObject(parent)
    , m_worker(this, QStringLiteral("JobListLoader"))
{
    JobData::registerMetaType();
    qRegisterMetaType<QList<JobData> *>("QVector<JobData>*");
    qRegisterMetaType<QStringList>("QStringList");
    connect(this, &JobListLoader::startScan, this, &JobListLoader::executeScan);
}

JobListLoader::~JobListLoader() = default;

void JobListLoader::requestScan(const QStringList &dbFiles, int pageSize)
{
    emit startScan(dbFiles, pageSize);
}

void JobListLoader::cancel()
{
    m_worker.cancel();
}

void JobListLoader::resume()
{
    m_worker.resume();
}

bool JobListLoader::isRunning() const
{
    return m_worker.isRunning();
}

void JobListLoader::executeScan(QStringList dbFiles, int pageSize)
{
    m_worker.start([this, dbFiles, pageSize](LoaderThread::Task &task) {
        scan(task, this, dbFiles, pageSize);
    });
}

void JobListLoader::scan(LoaderThread::Task &task, JobListLoader *owner, const QStringList &dbFiles,
                         int pageSize)
{
    MLOG_INFO(Logger, QStringLiteral("executeScan START, files=%1 pageSize=%2").arg(dbFiles.size()).arg(pageSize));
    const int page = pageSize > 0 ? pageSize : JobListLoader::DefaultPageSize;
    const int fileCount = int(dbFiles.size());
    task.deliver([owner, fileCount] { emit owner->scanStarted(fileCount); });

    const auto reportFailure = [&task, owner](const QString &message) {
        MLOG_ERROR(Logger, message);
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
                reportFailure(QStringLiteral("Failed to open ") + path + QStringLiteral(": ") + text);
            } else {
                int rowCount = -1;
                {
                    QSqlQuery count(db);
                    if (count.exec(QStringLiteral("SELECT COUNT(*) FROM jobs")) && count.next())
                        rowCount = count.value(0).toInt();
                    else
                        reportFailure(QStringLiteral("Failed to count jobs in ") + path + QStringLiteral(": ")
                                      + count.lastError().text());
                }
                if (rowCount >= 0)
                    task.deliver([owner, path, rowCount] { emit owner->dbOpened(path, rowCount); });
                if (rowCount > 0) {
                    QSqlQuery query(db);
                    query.setForwardOnly(true);
                    if (!query.prepare(QStringLiteral("SELECT id, prgName, name, displayname, startTime, endTime FROM jobs ORDER BY startTime DESC"))
                        || !query.exec()) {
                        reportFailure(QStringLiteral("Failed to list jobs in ") + path + QStringLiteral(": ")
                                      + query.lastError().text());
                    } else {
                        auto current = std::make_shared<PageHolder>(new QList<JobData>);
                        current->page->reserve(page);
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
                            current->page->append(data);
                            if (current->page->size() >= page) {
                                total += int(current->page->size());
                                std::shared_ptr<PageHolder> full = current;
                                task.deliver([owner, full, path] { emit owner->jobsChunk(full->take(), path); });
                                current = std::make_shared<PageHolder>(new QList<JobData>);
                                current->page->reserve(page);
                                stop = !task.waitForResume();
                            }
                        }
                        if (!stop && !task.isCancelled() && query.lastError().isValid())
                            reportFailure(QStringLiteral("Failed to list jobs in ") + path + QStringLiteral(": ")
                                          + query.lastError().text());
                        if (!current->page->isEmpty() && !task.isCancelled()) {
                            total += int(current->page->size());
                            task.deliver([owner, current, path] { emit owner->jobsChunk(current->take(), path); });
                            task.waitForResume();
                        }
                    }
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }

    task.deliver([owner, total] { emit owner->scanFinished(total); });
    MLOG_INFO(Logger, QStringLiteral("executeScan END, totalLoaded=%1").arg(total));
}
