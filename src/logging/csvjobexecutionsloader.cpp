#include "logging/csvjobexecutionsloader.h"

#include "logging/csvlogstretchreader.h"
#include "logging/playback.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <limits>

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
    Sender &chunks, const ChunkRows &chunkRows, Rows &rows, SkippedLines &skipped,
    const AddRow &addRow)
{
    // A line that does not fit the columns (a crash cut it short, an editor mangled it) costs that
    // line only; the rest of the log is still worth showing.
    while (!task.isCancelled()) {
        const int size = chunkRows->load();
        const int first = rows.row;
        QByteArrayView line;
        qint64 offset = 0;
        while (
            int(chunks.items().size()) < size && !task.isCancelled() && rows.next(&line, &offset)) {
            if (!addRow(chunks.items(), line, offset, size))
                skipped.note(rows.row + 1); // data row r is line r + 2 of the file
        }
        if (rows.row == first)
            break;
        // These rows were parsed while the receiver took the chunk before; it has to have taken
        // it before the next one goes.
        if (!chunks.finish())
            break;
        const qint64 bytes = rows.taken();
        const qint64 totalBytes = rows.lines.size();
        task.deliver([owner, row = rows.row, bytes, totalBytes] {
            emit owner->progress(row, bytes, totalBytes);
        });
        if (!chunks.sendAndGoOn())
            break;
    }
    chunks.finish();
    return chunks.sentItems();
}

bool CsvJobExecutionsLoader::Rows::next(QByteArrayView *line, qint64 *offset)
{
    if (nextHeadRow < head.size()) {
        const HeadRow &kept = head[nextHeadRow++];
        *line = kept.bytes;
        *offset = kept.offset;
        ++row;
        return true;
    }
    if (!lines.next(line, offset))
        return false;
    ++row;
    return true;
}

qint64 CsvJobExecutionsLoader::Rows::taken() const
{
    return nextHeadRow < head.size() ? head[nextHeadRow].offset : lines.position();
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

void CsvJobExecutionsLoader::setChunkRows(int rows)
{
    m_chunkRows->store(std::clamp(rows, int(MinChunkRows), int(MaxChunkRows)));
}

void CsvJobExecutionsLoader::executeQuery(QString csvFilePath)
{
    startLoad(
        [this, chunkRows = m_chunkRows, csvFilePath, rowsByColumn = m_rowsByColumn](
            LoaderThread::Task &task) { load(task, this, chunkRows, csvFilePath, rowsByColumn); });
}

void CsvJobExecutionsLoader::load(LoaderThread::Task &task, CsvJobExecutionsLoader *owner,
    const ChunkRows &chunkRows, const QString &path, bool rowsByColumn)
{
    const auto cancelled = [&task] { return task.isCancelled(); };
    Rows rows;
    PlayBack playback;
    // A cancel reaches a load still working through a large header.
    if (!rows.lines.open(path) || !playback.loadColumns(path, cancelled)) {
        if (task.isCancelled()) {
            task.deliver([owner] { emit owner->queryFinished(0); });
            return;
        }
        qWarning() << "CsvJobExecutionsLoader: Failed to load CSV:" << path;
        const QString message = QStringLiteral("Failed to load CSV: %1").arg(path);
        task.deliver([owner, message] { emit owner->error(message); });
        return;
    }
    CSVJobParser &parser = playback.jobParser();

    // The log is read once, from its first line to its last. Its first rows (at least ChunkSize,
    // and all that the first HeadBytes of the log hold) are kept as read: they settle the columns
    // of text and the time origin, and tell how many rows the log holds, before any row goes out.
    QByteArrayView line;
    qint64 offset = 0;
    rows.lines.next(&line, &offset); // the header
    const qint64 dataStart = rows.lines.position();
    while ((rows.head.size() < std::size_t(ChunkSize) || rows.lines.position() < HeadBytes)
        && !task.isCancelled() && rows.lines.next(&line, &offset))
        rows.head.push_back({offset, line.toByteArray()});
    SkippedLines skipped;
    CJob baseJob = baseJobFor(parser, path);
    // Logs of time formats 2 (the clock time of day) and 3 (ms since the epoch) carry absolute
    // times; measured from 0 their curves would start hours or decades to the right. Their first
    // usable row is the origin instead. Formats 0 and 1 count from the log's start already.
    const int timeFormat = parser.timeFormat();
    if (timeFormat == 2 || timeFormat == 3) {
        const auto origin = [&baseJob, &parser](QByteArrayView bytes) {
            const QList<CJob> jobs = parser.parseRowUtf8(bytes);
            if (!jobs.isEmpty())
                baseJob.lastExecTime = jobs.first().lastExecTime;
            return !jobs.isEmpty();
        };
        if (std::none_of(rows.head.cbegin(), rows.head.cend(),
                [&origin](const HeadRow &kept) { return origin(kept.bytes); })) {
            // No row of the head fits the columns: each is passed over, and so is every line
            // after them up to the first that fits, which opens the rows sent.
            for (std::size_t r = 0; r < rows.head.size(); ++r)
                skipped.note(int(r) + 2);
            rows.row = int(rows.head.size());
            rows.head.clear();
            while (!task.isCancelled() && rows.lines.next(&line, &offset)) {
                if (origin(line)) {
                    rows.head.push_back({offset, line.toByteArray()});
                    break;
                }
                skipped.note(rows.row++ + 2);
            }
        }
    }
    // A column of text (a status word, a unit, bytes in hex) is read as text, not as a number 0:
    // the first ChunkSize rows tell which columns hold no number at all.
    for (std::size_t r = 0; r < std::min(rows.head.size(), std::size_t(ChunkSize)); ++r)
        parser.parseRowUtf8(rows.head[r].bytes);
    parser.setTextColumns(parser.textColumns());
    if (task.isCancelled()) {
        task.deliver([owner] { emit owner->queryFinished(0); });
        return;
    }
    // The rows the log holds: those read when the head took the whole log, else as many as the
    // rest of its bytes hold at the head's bytes a row.
    const qint64 read = rows.row + qint64(rows.head.size());
    const qint64 readBytes = rows.lines.position() - dataStart;
    const qint64 rest = rows.lines.size() - rows.lines.position();
    const int total = int(std::min<qint64>(std::numeric_limits<int>::max(),
        read
            + (rest > 0 && readBytes > 0
                    ? qint64(double(rest) * double(read) / double(readBytes) + 0.5)
                    : 0)));
    if (total <= 0) {
        qWarning() << "CsvJobExecutionsLoader: CSV has no data rows:" << path;
        const QString message = QStringLiteral("CSV has no data rows: %1").arg(path);
        task.deliver([owner, message] { emit owner->error(message); });
        return;
    }

    const QStringList jobNames = jobNamesOf(parser);
    const QStringList textNames = textColumnNames(parser);
    // A plot zoomed in later reads its stretch of the log again with the columns settled here.
    auto stretches = std::make_shared<const CsvLogStretchReader>(path, parser);
    task.deliver([owner, total, baseJob, jobNames, textNames, stretches] {
        emit owner->stretchReaderReady(stretches);
        emit owner->jobsNamed(jobNames);
        emit owner->textColumnsFound(textNames);
        emit owner->queryStarted(total, baseJob);
    });
    if (!task.waitForResume()) {
        task.deliver([owner] { emit owner->queryFinished(0); });
        return;
    }

    // The number of chunks as the size asked for at the start and the rows expected give it; a
    // receiver that asks for another size gets another number of chunks.
    const int firstSize = chunkRows->load();
    const int totalChunks = int((qint64(total) + firstSize - 1) / firstSize);
    int loaded = 0;
    if (rowsByColumn) {
        std::vector<bool> numeric;
        const CJob shape = parser.rowShape(&numeric);
        ChunkSenderOf<RecordedRows> chunks(
            task, firstSize, [owner, totalChunks](RecordedRows *chunk, int index) {
                emit owner->rowsReady(chunk, index, totalChunks);
            });
        loaded = sendRows(task, owner, chunks, chunkRows, rows, skipped,
            [&parser, &shape, &numeric](
                RecordedRows &chunk, QByteArrayView bytes, qint64 at, int size) {
                if (chunk.columns.empty())
                    chunk.reset(shape, numeric, std::size_t(size));
                if (chunk.isEmpty())
                    chunk.firstKey = at;
                return parser.parseRowInto(bytes, chunk);
            });
    } else {
        ChunkSender<CJob> chunks(
            task, firstSize, [owner, totalChunks](QList<CJob> *chunk, int index) {
                emit owner->chunkReady(chunk, index, totalChunks);
            });
        loaded = sendRows(task, owner, chunks, chunkRows, rows, skipped,
            [&parser](QList<CJob> &chunk, QByteArrayView bytes, qint64, int) {
                QList<CJob> jobs = parser.parseRowUtf8(bytes);
                if (jobs.isEmpty())
                    return false;
                chunk.append(mergedRow(jobs));
                return true;
            });
    }
    // A log that cannot be read on (a disk error, a file cut short meanwhile) shows what was read.
    if (!rows.lines.error().isEmpty())
        qWarning().noquote() << QStringLiteral("CsvJobExecutionsLoader: reading %1 stopped: %2")
                                    .arg(path, rows.lines.error());

    if (skipped.count > 0) {
        skipped.warn("CsvJobExecutionsLoader", path);
        task.deliver(
            [owner, skipped] { emit owner->linesSkipped(skipped.count, skipped.firstLine); });
    }
    task.deliver([owner, loaded] { emit owner->queryFinished(loaded); });
}
