#include "logging/csvjobexecutionsloader.h"

#include "logging/csvlogstretchreader.h"
#include "logging/playback.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace {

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

// Every job of the columns, in column order, each once (its virtual name when it has one).
QStringList jobNamesOf(const CSVJobParser &parser)
{
    QList<int> numbers = parser.columns().keys();
    std::sort(numbers.begin(), numbers.end());
    QStringList names;
    for (const int number : std::as_const(numbers)) {
        const QString name = parser.columns().value(number).job.getName();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

// The columns of text as "<job>.<result>", in column order.
QStringList textColumnNames(const CSVJobParser &parser)
{
    QList<int> numbers = parser.textColumns().values();
    std::sort(numbers.begin(), numbers.end());
    QStringList names;
    for (const int number : std::as_const(numbers)) {
        const CSVColumnInfo column = parser.columns().value(number);
        names.append(column.job.getName() + QLatin1Char('.') + column.name);
    }
    return names;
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

template <typename Sender, typename AddRow>
int CsvJobExecutionsLoader::sendRows(LoaderThread::Task &task, CsvJobExecutionsLoader *owner,
    Sender &chunks, const ChunkCells &chunkCells, int columns, PlayBack &playback, int rows,
    SkippedLines &skipped, const AddRow &addRow)
{
    const qint64 totalBytes = playback.rowOffset(rows);
    int row = 0;
    // A line that does not fit the columns (a crash cut it short, an editor mangled it) costs that
    // line only; the rest of the log is still worth showing.
    while (row < rows && !task.isCancelled()) {
        const int size = rowsForCells(chunkCells->load(), columns);
        while (int(chunks.items().size()) < size && row < rows && !task.isCancelled()) {
            if (!addRow(chunks.items(), row, size)) {
                const CSVJobParser &parser = playback.jobParser();
                if (parser.lastWasNote())
                    ++skipped.notes;
                else
                    skipped.note(playback.rowLine(row), parser.lastFault());
            }
            ++row;
        }
        // These rows were parsed while the receiver took the chunk before; it has to have taken
        // it before the next one goes.
        if (!chunks.finish())
            break;
        const qint64 bytes = playback.rowOffset(row);
        task.deliver(
            [owner, row, bytes, totalBytes] { emit owner->progress(row, bytes, totalBytes); });
        if (!chunks.sendAndGoOn())
            break;
    }
    chunks.finish();
    return chunks.sentItems();
}

CsvJobExecutionsLoader::CsvJobExecutionsLoader(QObject *parent)
    : LoaderBase(QStringLiteral("CsvJobExecutionsLoader"), parent)
{
    registerJobChunkTypes();
    connect(this, &CsvJobExecutionsLoader::startQuery, this, &CsvJobExecutionsLoader::executeQuery);
}

void CsvJobExecutionsLoader::startLoading(const QString &path)
{
    emit startQuery(path);
}

void CsvJobExecutionsLoader::chunkConsumed()
{
    resume();
}

void CsvJobExecutionsLoader::setChunkCells(qint64 cells)
{
    m_chunkCells->store(std::clamp(cells, MinChunkCells, MaxChunkCells));
}

int CsvJobExecutionsLoader::rowsForCells(qint64 cells, int columns)
{
    return int(std::clamp<qint64>(cells / std::max(columns, 1), 1, MaxChunkRows));
}

void CsvJobExecutionsLoader::executeQuery(QString csvFilePath)
{
    startLoad(
        [this, chunkCells = m_chunkCells, csvFilePath, rowsByColumn = m_rowsByColumn](
            LoaderThread::Task &task) { load(task, this, chunkCells, csvFilePath, rowsByColumn); });
}

void CsvJobExecutionsLoader::load(LoaderThread::Task &task, CsvJobExecutionsLoader *owner,
    const ChunkCells &chunkCells, const QString &path, bool rowsByColumn)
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

    CJob baseJob = baseJobFor(playback.jobParser(), path);
    // Logs of time formats 2 (the clock time of day) and 3 (ms since the epoch) carry absolute
    // times; measured from 0 their curves would start hours or decades to the right. Their first
    // usable row is the origin instead. Formats 0 and 1 count from the log's start already.
    const int timeFormat = playback.jobParser().timeFormat();
    if (timeFormat == 2 || timeFormat == 3) {
        for (int row = 0; row < rows && !task.isCancelled(); ++row) {
            const QList<CJob> jobs = playback.seek(row);
            if (!jobs.isEmpty()) {
                baseJob.lastExecTime = jobs.first().lastExecTime;
                break;
            }
        }
    }
    playback.settleTextColumns(ChunkSize, [&task] { return task.isCancelled(); });

    const QStringList jobNames = jobNamesOf(playback.jobParser());
    const QStringList textNames = textColumnNames(playback.jobParser());
    // A plot zoomed in later reads its stretch of the log again with the columns settled here.
    auto stretches = std::make_shared<const CsvLogStretchReader>(path, playback.jobParser());
    const QString encodingNote = playback.encodingNote();
    task.deliver([owner, rows, baseJob, jobNames, textNames, stretches, encodingNote] {
        emit owner->stretchReaderReady(stretches);
        emit owner->jobsNamed(jobNames);
        emit owner->textColumnsFound(textNames);
        if (!encodingNote.isEmpty())
            emit owner->encodingNoted(encodingNote);
        emit owner->queryStarted(rows, baseJob);
    });
    if (!task.waitForResume()) {
        task.deliver([owner] { emit owner->queryFinished(0); });
        return;
    }

    // The numbers a row brings: what a chunk costs its receiver per row.
    std::vector<bool> numeric;
    const CJob shape = playback.jobParser().rowShape(&numeric);
    const int columns = int(std::count(numeric.begin(), numeric.end(), true));
    // The number of chunks as the size asked for at the start gives it; a receiver that asks for
    // another size gets another number of chunks.
    const int firstSize = rowsForCells(chunkCells->load(), columns);
    const int totalChunks = (rows + firstSize - 1) / firstSize;
    SkippedLines skipped;
    int loaded = 0;
    if (rowsByColumn) {
        ChunkSenderOf<RecordedRows> chunks(
            task, firstSize, [owner, totalChunks](RecordedRows *chunk, int index) {
                emit owner->rowsReady(chunk, index, totalChunks);
            });
        loaded = sendRows(task, owner, chunks, chunkCells, columns, playback, rows, skipped,
            [&playback, &shape, &numeric](RecordedRows &chunk, int row, int size) {
                if (chunk.columns.empty())
                    chunk.reset(shape, numeric, std::size_t(size));
                if (chunk.isEmpty())
                    chunk.firstKey = playback.rowOffset(row);
                return playback.jobParser().parseRowInto(playback.rowBytes(row), chunk);
            });
    } else {
        ChunkSender<CJob> chunks(
            task, firstSize, [owner, totalChunks](QList<CJob> *chunk, int index) {
                emit owner->chunkReady(chunk, index, totalChunks);
            });
        loaded = sendRows(task, owner, chunks, chunkCells, columns, playback, rows, skipped,
            [&playback](QList<CJob> &chunk, int row, int) {
                QList<CJob> jobs = playback.seek(row);
                if (jobs.isEmpty())
                    return false;
                chunk.append(mergedRow(jobs));
                return true;
            });
    }

    if (skipped.count > 0) {
        skipped.warn("CsvJobExecutionsLoader", path);
        task.deliver(
            [owner, skipped] {
                emit owner->linesSkipped(skipped.count, skipped.firstLine, skipped.firstReason);
            });
    }
    task.deliver([owner, loaded] { emit owner->queryFinished(loaded); });
}
