#pragma once
// The job history's list of stored jobs, newest first, read a page at a time: the first page when
// a scan starts, the next one only when the view asks for more (canFetchMore/fetchMore, as the
// list scrolls to its end), so the first screen costs the same at any number of stored jobs. A
// day file that cannot be read is a row of its own, with the reason as its text, where its jobs
// would be. GUI thread; its JobListLoader reads on a worker thread.

#include "logging/jobdata.h"
#include "logging/jobhistoryfilter.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class JobListLoader;

// A row of the job history's list: a stored job, or a failed file's line (error set).
struct JobHistoryRow
{
    JobData job;
    QString error;
};
Q_DECLARE_TYPEINFO(JobHistoryRow, Q_RELOCATABLE_TYPE);

class JobHistoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit JobHistoryModel(QObject *parent = nullptr);
    ~JobHistoryModel() override;

    // Drops the rows listed so far and lists dbFiles (newest first) anew, pageSize rows a page.
    void scan(const QStringList &dbFiles, const JobHistoryFilter &filter = {},
        int pageSize = DefaultPageSize);
    const QStringList &files() const { return m_files; }
    const JobHistoryFilter &filter() const { return m_filter; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The record at Qt::UserRole; a failed file's row has none, and its reason as its text (the
    // card delegate draws it in red).
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The rows that hold stored jobs (the others are failed files' lines).
    int jobCount() const { return m_jobCount; }
    // True for a row that holds a stored job.
    bool isJob(int row) const;
    JobData job(int row) const;
    // The rows asked of the loader since the last scan began, the first page included; each page
    // after the first is larger (LargestPage).
    int rowsRequested() const { return m_rowsRequested; }
    // True once the loader has handed over everything the scan matches.
    bool isFinished() const { return m_finished; }
    JobListLoader *loader() const { return m_loader.get(); }

    static constexpr int DefaultPageSize = 50;
    // Each further page is as large as what the list holds, up to this: a list scrolled to its end
    // again and again takes tens of hand-overs for its whole, not one per screen, and no
    // hand-over holds the GUI thread for long.
    static constexpr int LargestPage = 4000;

signals:
    // The loader's progress of the scan listed (not of one it replaced).
    void scanStarted(int totalDbFiles);
    void dbOpened(QString dbFile, int rowCount);
    void scanFinished(int totalJobsLoaded);

private:
    using Row = JobHistoryRow;

    bool isCurrentScan() const;
    void onJobsChunk(QList<JobData> *chunk);
    void onError(const QString &message);
    void onScanFinished(int totalJobsLoaded);
    void append(QList<Row> rows);

    std::unique_ptr<JobListLoader> m_loader;
    QList<Row> m_rows;
    QStringList m_files;
    JobHistoryFilter m_filter;
    int m_pageSize = DefaultPageSize;
    int m_rowsRequested = 0;
    int m_jobCount = 0;
    bool m_parked = false; // the loader waits for a request
    bool m_finished = false;
    quint64 m_scan
        = 0; // the loader's number of the scan listed; the rest of an earlier one is dropped
};
