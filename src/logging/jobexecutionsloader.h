#pragma once
// Turns the recorded executions of one stored job back into jobs, read from the job's day database,
// and hands them to the job history in chunks of about DefaultChunkCells numbers (5000 executions
// of four results; fewer of a job with more, as taking a chunk costs its receiver per number),
// parking after queryStarted and after each
// chunk until the receiver resumes it (cancel, resume and isRunning: LoaderBase). Lives on the
// thread that creates it; the reading runs on its own worker thread, and its signals arrive on the
// creating thread.

#include "core/cjob.h"
#include "core/recordedrows.h"
#include "logging/loaderbase.h"

#include <QList>
#include <QString>

class JobExecutionsLoader : public LoaderBase
{
    Q_OBJECT

public:
    explicit JobExecutionsLoader(QObject *parent = nullptr);

    // Any thread. A request made while a query runs is served after it; a cancel before the
    // request does not reach it.
    void requestQuery(int jobId, const QString &dbPath);

    // The numbers (executions × results) a chunk holds at most, and the executions.
    qint64 chunkCells() const { return m_chunkCells; }
    // The executions of a chunk of a job of results results: at least 1, at most MaxChunkRows.
    static int chunkRowsFor(qint64 cells, int results);
    // On: the executions go out as rows by column (rowsReady) instead of jobs (chunkReady), and
    // the next chunk is read while the receiver takes one. For the queries requested after it.
    void setRowsByColumn(bool on) { m_rowsByColumn = on; }

    static constexpr qint64 DefaultChunkCells = 20000;
    static constexpr int MaxChunkRows = 5000;

public slots:
    // Queues the query on the worker thread.
    void executeQuery(int jobId, QString dbPath);

signals:
    void queryStarted(int totalRows, CJob baseJob);
    // Right after queryStarted, before any rows: the times of the run's first and last execution
    // (ms since the epoch), so its whole extent can be shown while it loads. Not sent when they
    // cannot be read.
    void spanRead(qint64 firstMs, qint64 lastMs);
    // The receiver owns the chunk and deletes it.
    void chunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    // The same by column (setRowsByColumn); the receiver owns the rows and deletes them.
    void rowsReady(RecordedRows *rows, int chunkIndex, int totalChunks);
    // Ends every query that sent queryStarted, a failure after it included.
    void queryFinished(int totalRowsLoaded);
    void error(QString message);
    void startQuery(int jobId, QString dbPath);

private:
    static void run(LoaderThread::Task &task, JobExecutionsLoader *owner, int jobId,
        const QString &dbPath, qint64 chunkCells, bool rowsByColumn);

    qint64 m_chunkCells = DefaultChunkCells;
    bool m_rowsByColumn = false;
};
