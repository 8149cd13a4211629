#pragma once
// Reads a recorded CSV data log back as jobs, every job of every line, and hands them over in
// chunks of 5000 lines with the same signals and hand-over as the database executions loader
// (cancel, resume and isRunning: LoaderBase). Lives on the thread that creates it; the reading
// runs on its own worker thread, and its signals arrive on the creating thread.

#include "core/cjob.h"
#include "logging/loaderbase.h"

#include <QList>
#include <QString>

class CsvJobsLoader : public LoaderBase
{
    Q_OBJECT

public:
    explicit CsvJobsLoader(QObject *parent = nullptr);

    static constexpr int ChunkSize = 5000;

public slots:
    // Queues the load on the worker thread; emitting startQuery does the same.
    void executeQuery(QString csvFilePath);

signals:
    void queryStarted(int totalRows, CJob baseJob);
    // The receiver owns the chunk and deletes it.
    void chunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    // Lines that did not fit the log's columns were left out; sent once, before queryFinished.
    // firstLine is the file's line number (the header is line 1).
    void linesSkipped(int count, int firstLine, QString reason);
    // Ends every load, a failed one and one without rows included.
    void queryFinished(int totalRowsLoaded);
    void error(QString message);
    void startQuery(QString csvFilePath);

private:
    static void load(LoaderThread::Task &task, CsvJobsLoader *owner, const QString &path);
};
