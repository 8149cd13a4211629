#include "logging/joblistloader.h"

#include "core/morvalog.h"
#include "logging/postgresstore.h"
#include "logging/sessiondatabase.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace {

const char *const JobListLoaderLog = "joblistloader";

// Local times of stored starts and ends. Qt's local time has the C library read the time zone
// again at every conversion (a look at /etc/localtime each time), which cost the listing of a
// long history more than its queries. The rows of a history lie within hours of each other, and
// time zones change their offset only on a quarter hour: the offset found for a quarter hour
// serves every time within it. One a scan, on the loader's thread.
class LocalTimes
{
public:
    QDateTime at(qint64 ms)
    {
        if (ms < 1)
            return {};
        constexpr qint64 QuarterMs = 15 * 60 * 1000;
        const qint64 quarter = ms / QuarterMs;
        auto known = m_offsets.constFind(quarter);
        if (known == m_offsets.cend())
            known = m_offsets.insert(
                quarter, QDateTime::fromMSecsSinceEpoch(quarter * QuarterMs).offsetFromUtc());
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, known.value());
    }

private:
    QHash<qint64, int> m_offsets;
};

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

quint64 JobListLoader::requestScan(
    const QStringList &dbFiles, int pageSize, const JobHistoryFilter &filter)
{
    emit startScan(dbFiles, pageSize, filter);
    return m_scans;
}

void JobListLoader::resumeWithPage(int rows)
{
    m_pageSize->store(rows > 0 ? rows : DefaultPageSize);
    resume();
}

void JobListLoader::executeScan(QStringList dbFiles, int pageSize, JobHistoryFilter filter)
{
    const quint64 number = ++m_scans;
    // Each scan its own page: one that a cancelled scan was given does not carry over.
    m_pageSize = std::make_shared<std::atomic<int>>(pageSize > 0 ? pageSize : DefaultPageSize);
    startLoad([this, number, rowsRead = m_rowsRead, page = m_pageSize, dbFiles, filter](
                  LoaderThread::Task &task) {
        scan(task, this, number, rowsRead, page, dbFiles, filter);
    });
}

JobListLoader::PageQuery JobListLoader::pageQuery(const JobHistoryFilter &filter, bool nullStarts,
    bool afterKey, qint64 keyStart, int keyId, int limit, bool withCaller)
{
    // Rows that could never make a card are left out by the statement itself, so that a page's
    // LIMIT counts cards.
    PageQuery page;
    page.sql = QStringLiteral("SELECT id, prgName, name, displayname, startTime, endTime")
        + (withCaller ? QStringLiteral(", caller") : QString())
        + QStringLiteral(" FROM jobs WHERE id >= 1 AND prgName <> '' AND name <> ''");
    if (nullStarts) {
        page.sql += QStringLiteral(" AND startTime IS NULL");
        if (afterKey) {
            page.sql += QStringLiteral(" AND id < ?");
            page.binds << keyId;
        }
    } else {
        page.sql += QStringLiteral(" AND startTime IS NOT NULL");
        if (afterKey) {
            page.sql += QStringLiteral(" AND (startTime, id) < (?, ?)");
            page.binds << keyStart << keyId;
        }
        if (filter.day.isValid()) {
            page.sql += QStringLiteral(" AND startTime >= ? AND startTime < ?");
            page.binds << filter.day.startOfDay().toMSecsSinceEpoch()
                       << filter.day.addDays(1).startOfDay().toMSecsSinceEpoch();
        }
    }
    if (!filter.text.isEmpty()) {
        QString pattern = filter.text;
        pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('%'), QLatin1String("\\%"))
            .replace(QLatin1Char('_'), QLatin1String("\\_"));
        pattern = QLatin1Char('%') + pattern + QLatin1Char('%');
        page.sql += QStringLiteral(" AND (name LIKE ? ESCAPE '\\' OR displayname LIKE ? ESCAPE "
                                   "'\\' OR prgName LIKE ? ESCAPE '\\')");
        page.binds << pattern << pattern << pattern;
    }
    page.sql += nullStarts ? QStringLiteral(" ORDER BY id DESC LIMIT ?")
                           : QStringLiteral(" ORDER BY startTime DESC, id DESC LIMIT ?");
    page.binds << limit;
    return page;
}

namespace {

// A day file of another day than the one asked for holds none of its jobs; a file named otherwise
// may hold any.
bool mayHoldDay(const QString &path, const QDate &day)
{
    if (!day.isValid())
        return true;
    const QDate named
        = QDate::fromString(QFileInfo(path).completeBaseName(), QStringLiteral("yyyy_MM_dd"));
    return !named.isValid() || named == day;
}

} // namespace

void JobListLoader::scan(LoaderThread::Task &task, JobListLoader *owner, quint64 scanNumber,
    const Counter &rowsRead, const PageSize &pageSize, const QStringList &allFiles,
    const JobHistoryFilter &filter)
{
    // Every signal of this scan is emitted through here, marked with the scan's number.
    const auto deliver = [&task, owner, scanNumber](std::function<void()> emitter) {
        task.deliver([owner, scanNumber, emitter = std::move(emitter)] {
            owner->m_delivering = scanNumber;
            emitter();
        });
    };
    QStringList dbFiles;
    for (const QString &path : allFiles) {
        if (mayHoldDay(path, filter.day))
            dbFiles.append(path);
    }
    MLOG_INFO(JobListLoaderLog,
        QStringLiteral("executeScan START, files=%1 pageSize=%2")
            .arg(dbFiles.size())
            .arg(pageSize->load()));
    const int fileCount = int(dbFiles.size());
    deliver([owner, fileCount] { emit owner->scanStarted(fileCount); });

    const auto reportFailure = [&deliver, owner](const QString &message) {
        MLOG_ERROR(JobListLoaderLog, message);
        deliver([owner, message] { emit owner->error(message); });
    };

    // Counts the records handed over; a page dropped by a cancel is not among them.
    int total = 0;
    LocalTimes localTimes;
    const QString threadId = QString::number(quintptr(QThread::currentThreadId()));
    for (const QString &path : dbFiles) {
        if (task.isCancelled())
            break;
        const QString connectionName = QStringLiteral("joblistloader_%1_%2").arg(path, threadId);
        {
            QString serverError;
            const bool onServer = PostgresStore::isLocation(path);
            const bool serverOpen
                = onServer && SessionStore::openLocation(path, connectionName, &serverError);
            QSqlDatabase db = onServer
                ? QSqlDatabase::database(connectionName, false)
                : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
            if (!onServer)
                db.setDatabaseName(path);
            // A failed file is reported, not shown as a day without jobs.
            if (onServer ? !serverOpen : (!QFileInfo(path).isFile() || !db.open())) {
                const QString text = onServer   ? serverError
                    : QFileInfo(path).isFile() ? db.lastError().text()
                                                : QStringLiteral("no such file");
                reportFailure(
                    QStringLiteral("Failed to open ") + path + QStringLiteral(": ") + text);
                // Read all the same: the progress counts every file of the scan.
                deliver([owner, path] { emit owner->dbOpened(path, 0); });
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
                deliver(
                    [owner, path, rowCount] { emit owner->dbOpened(path, std::max(rowCount, 0)); });
                const bool withCaller = rowCount > 0 && SessionDatabase::hasCallerColumn(db);
                if (rowCount > 0) {
                    ChunkSender<JobData> pages(task, pageSize->load(),
                        [owner, scanNumber, path](QList<JobData> *jobs, int) {
                            owner->m_delivering = scanNumber;
                            emit owner->jobsChunk(jobs, path);
                        });
                    bool stop = false;
                    // Rows with a start time, newest first, then those without one.
                    for (const bool nullStarts : {false, true}) {
                        if (nullStarts && filter.day.isValid())
                            break;
                        bool afterKey = false;
                        qint64 keyStart = 0;
                        int keyId = 0;
                        bool more = true;
                        while (more && !stop && !task.isCancelled()) {
                            // The receiver may have asked for larger pages while the scan was
                            // parked.
                            const int pageRows = pageSize->load();
                            pages.resize(pageRows);
                            const int limit = std::max(1, pageRows - int(pages.items().size()));
                            const PageQuery pageQuery = JobListLoader::pageQuery(
                                filter, nullStarts, afterKey, keyStart, keyId, limit, withCaller);
                            QSqlQuery query(db);
                            query.setForwardOnly(true);
                            if (!query.prepare(pageQuery.sql)) {
                                reportFailure(QStringLiteral("Failed to list jobs in ") + path
                                    + QStringLiteral(": ") + query.lastError().text());
                                stop = true;
                                break;
                            }
                            for (const QVariant &value : pageQuery.binds)
                                query.addBindValue(value);
                            if (!query.exec()) {
                                reportFailure(QStringLiteral("Failed to list jobs in ") + path
                                    + QStringLiteral(": ") + query.lastError().text());
                                stop = true;
                                break;
                            }
                            int rows = 0;
                            while (query.next()) {
                                ++rows;
                                JobData data;
                                data.id = query.value(0).toInt();
                                data.prgName = query.value(1).toString();
                                data.name = query.value(2).toString();
                                data.displayName = query.value(3).toString();
                                const qint64 start = query.value(4).toLongLong();
                                const qint64 end = query.value(5).toLongLong();
                                data.startTime = localTimes.at(start);
                                data.endTime = localTimes.at(end);
                                data.duration = formatDuration(std::max<qint64>(end - start, 0));
                                data.dbFile = path;
                                if (withCaller)
                                    data.caller = query.value(6).toString();
                                data.kind = classifyJobKind(data.name);
                                afterKey = true;
                                keyStart = start;
                                keyId = data.id;
                                pages.items().append(data);
                            }
                            if (query.lastError().isValid()) {
                                reportFailure(QStringLiteral("Failed to list jobs in ") + path
                                    + QStringLiteral(": ") + query.lastError().text());
                                stop = true;
                            }
                            // Finished before the receiver is asked: nothing stays open while the
                            // scan waits for it.
                            query.finish();
                            rowsRead->fetch_add(rows);
                            more = rows == limit;
                            if (!stop && pages.isFull())
                                stop = !pages.send();
                        }
                    }
                    pages.send(); // the rest of the file
                    total += pages.sentItems();
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }

    deliver([owner, total] { emit owner->scanFinished(total); });
    MLOG_INFO(JobListLoaderLog, QStringLiteral("executeScan END, totalLoaded=%1").arg(total));
}
