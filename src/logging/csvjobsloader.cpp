#include "logging/csvjobsloader.h"

#include "logging/playback.h"

#include <QDebug>

#include <algorithm>

CsvJobsLoader::CsvJobsLoader(QObject *parent)
    : LoaderBase(QStringLiteral("CsvJobsLoader"), parent)
{
    registerJobChunkTypes();
    connect(this, &CsvJobsLoader::startQuery, this, &CsvJobsLoader::executeQuery);
}

void CsvJobsLoader::executeQuery(QString csvFilePath)
{
    startLoad([this, csvFilePath](LoaderThread::Task &task) { load(task, this, csvFilePath); });
}

void CsvJobsLoader::load(LoaderThread::Task &task, CsvJobsLoader *owner, const QString &path)
{
    const auto finish = [&task, owner](int loaded) {
        task.deliver([owner, loaded] { emit owner->queryFinished(loaded); });
    };

    PlayBack playback;
    // A cancel reaches a load still indexing a large log, or working through its header.
    if (!playback.load(path, [&task] { return task.isCancelled(); })) {
        if (task.isCancelled()) {
            finish(0);
            return;
        }
        qWarning() << "CsvJobsLoader: failed to load" << path;
        const QString message = QStringLiteral("Failed to load CSV: %1").arg(path);
        task.deliver([owner, message] { emit owner->error(message); });
        finish(0);
        return;
    }
    const int rows = int(playback.rowCount());
    if (rows <= 0) {
        task.deliver([owner] { emit owner->queryStarted(0, CJob()); });
        finish(0);
        return;
    }

    const QList<CJob> first = playback.seek(0);
    const CJob baseJob = first.isEmpty() ? CJob() : first.first();
    task.deliver([owner, rows, baseJob] { emit owner->queryStarted(rows, baseJob); });
    if (!task.waitForResume()) {
        finish(0);
        return;
    }

    const int totalChunks = (rows + ChunkSize - 1) / ChunkSize;
    // Chunks of lines, each of which may hold several jobs: the chunk is sent per block of lines,
    // never because it is full. A block of lines that all failed sends nothing and is not an end.
    ChunkSender<CJob> chunks(task, ChunkSize, [owner, totalChunks](QList<CJob> *chunk, int index) {
        emit owner->chunkReady(chunk, index, totalChunks);
    });
    SkippedLines skipped;
    int row = 0;
    while (row < rows && !task.isCancelled()) {
        const int end = std::min(rows, row + ChunkSize);
        for (; row < end && !task.isCancelled(); ++row) {
            const QList<CJob> jobs = playback.seek(row);
            if (jobs.isEmpty() && playback.jobParser().lastWasNote())
                ++skipped.notes;
            else if (jobs.isEmpty())
                skipped.note(playback.rowLine(row), playback.jobParser().lastFault());
            else
                chunks.items().append(jobs);
        }
        if (!chunks.send())
            break;
    }

    if (skipped.count > 0) {
        skipped.warn("CsvJobsLoader", path);
        task.deliver(
            [owner, skipped] {
                emit owner->linesSkipped(skipped.count, skipped.firstLine, skipped.firstReason);
            });
    }
    finish(chunks.sentItems());
}
