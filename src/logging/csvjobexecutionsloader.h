#pragma once
// Reads a recorded CSV data log back as jobs, one job per data line with the results of all the
// line's jobs, and hands them to the log viewer in chunks of 500, parking after each chunk until the
// receiver has consumed it (cancel and isRunning: LoaderBase). Lives on the thread that creates it;
// the reading runs on its own worker thread, and its signals arrive on the creating thread.

#include "core/cjob.h"
#include "logging/loaderbase.h"

#include <QList>
#include <QString>

class CsvJobExecutionsLoader : public LoaderBase
{
    Q_OBJECT

public:
    explicit CsvJobExecutionsLoader(QObject *parent = nullptr);

    // Any thread. A request made while a load runs is served after it.
    void startLoading(const QString &path);
    // Consumer's thread: the last queryStarted or chunk has been taken, the worker may go on.
    void chunkConsumed();

    static constexpr int ChunkSize = 500;

public slots:
    // Queues the load of the log on the worker thread.
    void executeQuery(QString csvFilePath);

signals:
    void queryStarted(int totalRows, CJob baseJob);
    // The receiver owns the chunk and deletes it. totalChunks counts the log's rows; when lines
    // are skipped fewer chunks arrive.
    void chunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    // Lines that did not fit the log's columns were left out; sent once, before queryFinished.
    // firstLine is the file's line number (the header is line 1).
    void linesSkipped(int count, int firstLine);
    void queryFinished(int totalRowsLoaded);
    void error(QString message);
    void startQuery(QString csvFilePath);

private:
    static void load(LoaderThread::Task &task, CsvJobExecutionsLoader *owner, const QString &path);
};
