#pragma once
// Lists the jobs recorded in the per-day session databases for the job history: reads the files one
// after another and hands the rows over in pages, parking after each page until the window resumes
// it (cancel, resume and isRunning: LoaderBase). Lives on the thread that creates it; the reading
// runs on its own worker thread, and its signals arrive on the creating thread.

#include "logging/jobdata.h"
#include "logging/loaderbase.h"

#include <QList>
#include <QString>
#include <QStringList>

// "999ms", "59s", "1m 5s", "1h 2m 5s"; a negative duration counts as 0.
QString formatDuration(qint64 ms);
// "read", "write", "clear", "diagnostic" or "unknown", from keywords in the job name.
QString classifyJobKind(const QString &jobName);

class JobListLoader : public LoaderBase
{
    Q_OBJECT

public:
    explicit JobListLoader(QObject *parent = nullptr);

    // Any thread. A page size of 0 or less means 50.
    void requestScan(const QStringList &dbFiles, int pageSize);

    static constexpr int DefaultPageSize = 50;

public slots:
    // Queues the scan on the worker thread.
    void executeScan(QStringList dbFiles, int pageSize);

signals:
    void scanStarted(int totalDbFiles);
    void dbOpened(QString dbFile, int rowCount);
    // The receiver owns the page and deletes it.
    void jobsChunk(QList<JobData> *chunk, QString dbFile);
    void scanFinished(int totalJobsLoaded);
    // A file that could not be opened or read; the scan goes on with the next file.
    void error(QString message);
    void startScan(QStringList dbFiles, int pageSize);

private:
    static void scan(
        LoaderThread::Task &task, JobListLoader *owner, const QStringList &dbFiles, int pageSize);
};
