#include "logging/csvjobexecutionsloader.h"

#include "core/jobmetatypes.h"
#include "logging/playback.h"

#include <QDebug>
#include <QFileInfo>

#include <memory>

namespace {

// Frees a chunk whose hand-over never reached the receiver (the owner went meanwhile).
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

// The column with the lowest number names the base job, so the choice does not depend on the
// order of the column table.
CJob baseJobFor(const CSVJobParser &parser, const QString &path)
{
    CJob base;
    const QHash<int, CSVColumnInfo> &columns = parser.columns();
    if (columns.isEmpty()) {
        base.ecuName = "CSV";
        base.jobName = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0).toStdString();
        base.displayName = base.jobName;
        return base;
    }
    auto chosen = columns.constBegin();
    for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) {
        if (it.key() < chosen.key())
            chosen = it;
    }
    base.ecuName = chosen->job.ecuName;
    base.jobName = chosen->job.jobName;
    base.displayName = chosen->job.displayName;
    return base;
}

// One job per line: the line's first job carries the results of all the others, in order.
CJob mergedRow(QList<CJob> &jobs)
{
    CJob row = std::move(jobs.first());
    for (qsizetype i = 1; i < jobs.size(); ++i) {
        for (CJobResult &result : jobs[i].results)
            row.results.push_back(std::move(result));
    }
    return row;
}

} // namespace

CsvJobExecutionsLoader::CsvJobExecutionsLoader(QObject *parent)
    : QObject(parent)
    , m_worker(this, QStringLiteral("CsvJobExecutionsLoader"))
{
    registerJobMetaTypes();
    qRegisterMetaType<QList<CJob> *>("QList<CJob>*");
    connect(this, &CsvJobExecutionsLoader::startQuery, this, &CsvJobExecutionsLoader::executeQuery);
}

CsvJobExecutionsLoader::~CsvJobExecutionsLoader() = default;

void CsvJobExecutionsLoader::startLoading(const QString &path)
{
    emit startQuery(path);
}

void CsvJobExecutionsLoader::chunkConsumed()
{
    m_worker.resume();
}

void CsvJobExecutionsLoader::cancel()
{
    m_worker.cancel();
}

bool CsvJobExecutionsLoader::isRunning() const
{
    return m_worker.isRunning();
}

void CsvJobExecutionsLoader::executeQuery(QString csvFilePath)
{
    m_worker.start([this, csvFilePath](LoaderThread::Task &task) { load(task, this, csvFilePath); });
}

void CsvJobExecutionsLoader::load(LoaderThread::Task &task, CsvJobExecutionsLoader *owner,
                                  const QString &path)
{
    PlayBack playback;
    // A cancel reaches a load still indexing a large log, or working through its header.
    if (!playback.load(path, [&task] { return task.isCancelled(); })) {
        if (task.isCancelled()) {
            task.deliver([owner] { emit owner->queryFinished(0); });
            return;
        }
        qWarning() << "CsvJobExecutionsLoader: Failed to load CSV:" << path;
        const QString message = QStringLiteral("Failed to load CSV: %1").arg(path);
        task.deliver([owner, message] { emit owner->error(message); });
        return;
    }
    const int rows = int(playback.rowCount());
    if (rows <= 0) {
        qWarning() << "CsvJobExecutionsLoader: CSV has no data rows:" << path;
        const QString message = QStringLiteral("CSV has no data rows: %1").arg(path);
        task.deliver([owner, message] { emit owner->error(message); });
        return;
    }

    const CJob baseJob = baseJobFor(playback.jobParser(), path);
    task.deliver([owner, rows, baseJob] { emit owner->queryStarted(rows, baseJob); });
    if (!task.waitForResume()) {
        task.deliver([owner] { emit owner->queryFinished(0); });
        return;
    }

    const int totalChunks = (rows + ChunkSize - 1) / ChunkSize;
    int chunkIndex = 0;
    int loaded = 0;
    int skipped = 0;
    int firstSkippedLine = 0;
    int row = 0;
    // A line that does not fit the columns (a crash cut it short, an editor mangled it) costs that
    // line only; the rest of the log is still worth showing.
    while (row < rows && !task.isCancelled()) {
        auto chunk = std::make_shared<ChunkHolder>(new QList<CJob>);
        chunk->chunk->reserve(ChunkSize);
        while (chunk->chunk->size() < ChunkSize && row < rows && !task.isCancelled()) {
            QList<CJob> jobs = playback.seek(row);
            ++row;
            if (jobs.isEmpty()) {
                if (skipped++ == 0)
                    firstSkippedLine = row + 1; // data row r is line r + 2 of the file
                continue;
            }
            chunk->chunk->append(mergedRow(jobs));
        }
        // A cancel drops the chunk being read rather than sending it to a receiver that left.
        if (chunk->chunk->isEmpty() || task.isCancelled())
            break;
        loaded += int(chunk->chunk->size());
        const int index = chunkIndex++;
        task.deliver([owner, chunk, index, totalChunks] {
            emit owner->chunkReady(chunk->take(), index, totalChunks);
        });
        if (!task.waitForResume())
            break;
    }

    if (skipped > 0) {
        qWarning().noquote() << QStringLiteral("CsvJobExecutionsLoader: skipped %1 malformed lines in %2 (first at line %3)")
                                    .arg(skipped)
                                    .arg(path)
                                    .arg(firstSkippedLine);
        task.deliver([owner, skipped, firstSkippedLine] { emit owner->linesSkipped(skipped, firstSkippedLine); });
    }
    task.deliver([owner, loaded] { emit owner->queryFinished(loaded); });
}
