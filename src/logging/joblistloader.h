#pragma once
// Lists the jobs recorded in the per-day session databases for the job history, newest first: reads
// the files one after another and hands the rows over in pages, parking after each page until the
// receiver resumes it (cancel, resume and isRunning: LoaderBase), so a receiver that asks for more
// only as its list scrolls reads no more than it shows. Each page is one short query with a LIMIT
// that goes on from the last row handed over (by start time, then id, along idx_jobs_startTime):
// no statement stays open while the scan is parked, so a parked scan never holds a read
// transaction of a day file that the writer is filling. Each file is opened once a scan. Lives on
// the thread that creates it; the reading runs on its own worker thread, and its signals arrive on
// the creating thread.

#include "logging/jobdata.h"
#include "logging/jobhistoryfilter.h"
#include "logging/loaderbase.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <memory>

// "999ms", "59s", "1m 5s", "1h 2m 5s"; a negative duration counts as 0.
QString formatDuration(qint64 ms);
// "read", "write", "clear", "diagnostic" or "unknown", from keywords in the job name.
QString classifyJobKind(const QString &jobName);

class JobListLoader : public LoaderBase
{
    Q_OBJECT

public:
    explicit JobListLoader(QObject *parent = nullptr);

    // The loader's thread. A page size of 0 or less means 50. Only the jobs the filter matches are
    // listed; with a day, only the files named after that day (or after no day) are opened. Returns
    // the scan's number, which deliveringScan() gives while its signals are emitted.
    quint64 requestScan(
        const QStringList &dbFiles, int pageSize, const JobHistoryFilter &filter = {});
    // Resumes the parked scan with pages of rows rows from now on (the page being filled
    // included): a receiver that lists everything asks for larger pages as its list grows, and
    // hands over fewer of them.
    void resumeWithPage(int rows);
    // In a slot of one of the scan signals: the number of the scan that emitted it. A receiver
    // that cancelled a scan and asked for another tells the rest of the first one by it.
    quint64 deliveringScan() const { return m_delivering; }

    // The jobs rows read from the databases so far, over every scan (any thread).
    qint64 rowsRead() const { return m_rowsRead->load(); }

    // One page's statement and its bound values: the rows the filter matches after the key (start
    // time and id of the last row handed over; none for the first page), newest first, at most
    // limit of them. nullStarts lists the rows without a start time, which come after all others.
    struct PageQuery
    {
        QString sql;
        QVariantList binds;
    };
    // withCaller: the file's rows say who asked (SessionDatabase::hasCallerColumn); the caller
    // is then the seventh column.
    static PageQuery pageQuery(const JobHistoryFilter &filter, bool nullStarts, bool afterKey,
        qint64 keyStart, int keyId, int limit, bool withCaller = false);

    static constexpr int DefaultPageSize = 50;

public slots:
    // Queues the scan on the worker thread.
    void executeScan(QStringList dbFiles, int pageSize, JobHistoryFilter filter);

signals:
    void scanStarted(int totalDbFiles);
    void dbOpened(QString dbFile, int rowCount);
    // The receiver owns the page and deletes it.
    void jobsChunk(QList<JobData> *chunk, QString dbFile);
    void scanFinished(int totalJobsLoaded);
    // A file that could not be opened or read; the scan goes on with the next file.
    void error(QString message);
    void startScan(QStringList dbFiles, int pageSize, JobHistoryFilter filter);

private:
    using Counter = std::shared_ptr<std::atomic<qint64>>;
    using PageSize = std::shared_ptr<std::atomic<int>>;
    static void scan(LoaderThread::Task &task, JobListLoader *owner, quint64 scanNumber,
        const Counter &rowsRead, const PageSize &pageSize, const QStringList &dbFiles,
        const JobHistoryFilter &filter);

    quint64 m_scans = 0; // loader's thread
    quint64 m_delivering = 0; // loader's thread

    // Shared with the worker, which may outlive the loader.
    Counter m_rowsRead = std::make_shared<std::atomic<qint64>>(0);
    // The page of the running scan; set by requestScan and resumeWithPage.
    PageSize m_pageSize = std::make_shared<std::atomic<int>>(DefaultPageSize);
};
