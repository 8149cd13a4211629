#pragma once
// The two plots a window over recorded jobs fills (the job history's analysis window, the log
// viewer): built and docked by the application shell, since the plot windows belong to higher
// layers, and fed here with the stored jobs chunk by chunk. A child of the dock host that shows
// the plots, so it goes with them. GUI thread only.

#include "core/cjob.h"
#include "core/recordedrows.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class ChunkScheduler;

class StoredJobPlots : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The first stored job, before the first batch: the plots make their lines from it.
    virtual void onNewJob(const CJob &job) = 0;
    // Appends stored jobs to both plots at once, then redraws once.
    virtual void handleJobResultsBatch(const QList<CJob> &jobs) = 0;
    // The same for rows by column: each drawn result of rows.shape feeds its line.
    virtual void handleRecordedRows(const RecordedRows &rows) = 0;
    // The times of the run's first and last row (ms since the epoch), known before its rows:
    // the plots may show the run's whole extent while it fills in. Without it they follow the
    // rows as they come.
    virtual void setRunSpan(qint64 firstMs, qint64 lastMs)
    {
        Q_UNUSED(firstMs);
        Q_UNUSED(lastMs);
    }

    // Shares the plots' time cursor with every other plot of timeBase (the log's path, the
    // stored run): nothing by default.
    virtual void setTimeBase(const QString &timeBase) { Q_UNUSED(timeBase); }

    // One chunk of a loader: the first (index 0) also describes the lines with its first job.
    void feed(const QList<CJob> &chunk, int chunkIndex)
    {
        if (chunkIndex == 0 && !chunk.isEmpty())
            onNewJob(chunk.first());
        handleJobResultsBatch(chunk);
    }
    // The same for a chunk of rows by column; the first describes the lines with its shape.
    void feed(const RecordedRows &rows, int chunkIndex)
    {
        if (chunkIndex == 0 && !rows.isEmpty())
            onNewJob(rows.shape);
        handleRecordedRows(rows);
    }

    // A loader's chunk fed to plots in the pieces scheduler cuts by their cost (rows of the chunk
    // a piece, a piece a pass of the event loop), so that a shown window draws and takes input
    // between them however dear its rows are; then done, which lets the loader go on. Done is
    // called also when the plots went meanwhile (the loader waits for it); the pieces left then
    // do nothing.
    static void feedInPieces(ChunkScheduler &scheduler, const QPointer<StoredJobPlots> &plots,
        std::shared_ptr<const RecordedRows> chunk, int chunkIndex, std::function<void()> done);
    static void feedInPieces(ChunkScheduler &scheduler, const QPointer<StoredJobPlots> &plots,
        std::shared_ptr<const QList<CJob>> chunk, int chunkIndex, std::function<void()> done);
};
