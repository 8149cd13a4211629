#include "logging/csvjobsloader.h"

#include "core/jobmetatypes.h"
#include "logging/playback.h"

#include <QDebug>

#include <memory>

namespace {

struct ChunkHolder
{
    explicit ChunkHolder(QList<CJob> *jobs)
        : chunk(jobs)
    {
    }
    ~ChunkHolder() { delete chunk; }
    QList<CJob> *take() { return std::exchange(chunk, nullptr); }
    QList<CJob> *chunk;
};

} // namespace

CsvJobsLoader::CsvJobsLoader(QObject *parent)
    : QObject(parent)
    , m_worker(this, QStringLiteral("CsvJobsLoader"))
{
    registerJobMetaTypes();
    qRegisterMetaType<QList<CJob> *>("QList<CJob>*");
    connect(this, &CsvJobsLoader::startQuery, this, &CsvJobsLoader::executeQuery);
}

CsvJobsLoader::~CsvJobsLoader() = default;

void CsvJobsLoader::cancel()
{
    m_worker.cancel();
}

void CsvJobsLoader::resume()
{
    m_worker.resume();
}

bool CsvJobsLoader::isRunning() const
{
    return m_worker.isRunning();
}

void CsvJobsLoader::executeQuery(QString csvFilePath)
{
    m_worker.start([this, csvFilePath](LoaderThread::Task &task) { load(task, this, csvFilePath); });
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
    int chunkIndex = 0;
    int loaded = 0;
    int skipped = 0;
    int firstSkippedLine = 0;
    int row = 0;
    while (row < rows && !task.isCancelled()) {
        auto chunk = std::make_shared<ChunkHolder>(new QList<CJob>);
        chunk->chunk->reserve(ChunkSize);
        const int end = std::min(rows, row + ChunkSize);
        for (; row < end && !task.isCancelled(); ++row) {
            const QList<CJob> jobs = playback.seek(row);
            if (jobs.isEmpty()) {
                if (skipped++ == 0)
                    firstSkippedLine = row + 2; // the header is line 1
                continue;
            }
            chunk->chunk->append(jobs);
        }
        if (task.isCancelled())
            break;
        // A block of lines that all failed is not an end: the lines after it may be fine.
        if (chunk->chunk->isEmpty())
            continue;
        loaded += int(chunk->chunk->size());
        const int index = chunkIndex++;
        task.deliver([owner, chunk, index, totalChunks] {
            emit owner->chunkReady(chunk->take(), index, totalChunks);
        });
        if (!task.waitForResume())
            break;
    }

    if (skipped > 0) {
        qWarning().noquote() << QStringLiteral("CsvJobsLoader: skipped %1 malformed lines in %2 (first at line %3)")
                                    .arg(skipped)
                                    .arg(path)
                                    .arg(firstSkippedLine);
        task.deliver([owner, skipped, firstSkippedLine] { emit owner->linesSkipped(skipped, firstSkippedLine); });
    }
    finish(loaded);
}
