#pragma once
// Reads a recorded CSV data log back as jobs, one job per data line with the results of all the
// line's jobs, and hands them to the log viewer in chunks (of cells, rows × columns, as many as
// the receiver asks for), at most one chunk with the receiver while the next is parsed, with the
// progress of the read before each chunk (cancel and isRunning: LoaderBase). Lives on the thread that creates
// it; the reading runs on its own worker thread, and its signals arrive on the creating thread.

#include "core/cjob.h"
#include "core/recordedrows.h"
#include "logging/loaderbase.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class CsvLogStretchReader;
class PlayBack;

class CsvJobExecutionsLoader : public LoaderBase
{
    Q_OBJECT

public:
    explicit CsvJobExecutionsLoader(QObject *parent = nullptr);

    // Any thread. A request made while a load runs is served after it.
    void startLoading(const QString &path);
    // Consumer's thread: the last queryStarted or chunk has been taken, the worker may go on.
    void chunkConsumed();
    // Any thread: the cells (rows × the columns of numbers each row brings) of the chunks filled
    // from now on, within MinChunkCells..MaxChunkCells. What taking a chunk costs its receiver
    // grows with its cells, not its rows: a log of many columns comes in chunks of fewer rows. A
    // receiver whose work per cell is dear asks for fewer, so that taking one never holds its
    // thread long. Two chunks exist at a time (one with the receiver, one being filled): the
    // largest bounds the memory they take.
    void setChunkCells(qint64 cells);
    qint64 chunkCells() const { return m_chunkCells->load(); }
    // The rows of a chunk of cells cells whose rows bring columns numbers each: at least 1, at
    // most MaxChunkRows.
    static int rowsForCells(qint64 cells, int columns);
    // On: the rows go out by column (rowsReady) instead of as jobs (chunkReady): no job is built
    // per row. For the loads requested after it.
    void setRowsByColumn(bool on) { m_rowsByColumn = on; }

    // Rows read ahead to settle which columns hold text.
    static constexpr int ChunkSize = 500;
    // A few rows to begin with: the first chunk also pays the receiver's set-up (its lines'
    // first room), so it carries little more; the receiver's timing grows the next ones.
    static constexpr qint64 DefaultChunkCells = 2048;
    static constexpr qint64 MinChunkCells = 256;
    static constexpr qint64 MaxChunkCells = 160000;
    static constexpr int MaxChunkRows = 4000;

public slots:
    // Queues the load of the log on the worker thread.
    void executeQuery(QString csvFilePath);

signals:
    // Before jobsNamed: what reads a stretch of the log again, with the columns the load uses.
    void stretchReaderReady(std::shared_ptr<const CsvLogStretchReader> reader);
    // Just before queryStarted: the name of every job the log holds, in the order of its columns,
    // and its columns of text ("<job>.<result>"), which hold no number to draw.
    void jobsNamed(QStringList names);
    void textColumnsFound(QStringList columns);
    // Before queryStarted, when the log's bytes disagree with the one encoding it is read in
    // (PlayBack::encodingNote): what the user should know.
    void encodingNoted(QString note);
    void queryStarted(int totalRows, CJob baseJob);
    // Before each chunk: the rows read so far (skipped lines included) and the bytes of the log
    // they took, of totalBytes.
    void progress(qint64 rowsRead, qint64 bytesRead, qint64 totalBytes);
    // The receiver owns the chunk and deletes it. totalChunks counts the log's rows; when lines
    // are skipped fewer chunks arrive.
    void chunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    // The same by column (setRowsByColumn); the receiver owns the rows and deletes them.
    void rowsReady(RecordedRows *rows, int chunkIndex, int totalChunks);
    // Lines that did not fit the log's columns were left out; sent once, before queryFinished.
    // firstLine is the file's line number (the header is line 1), reason why it did not fit.
    void linesSkipped(int count, int firstLine, QString reason);
    void queryFinished(int totalRowsLoaded);
    void error(QString message);
    void startQuery(QString csvFilePath);

private:
    using ChunkCells = std::shared_ptr<std::atomic<qint64>>;
    static void load(LoaderThread::Task &task, CsvJobExecutionsLoader *owner,
        const ChunkCells &chunkCells, const QString &path, bool rowsByColumn);
    // Adds rows 0..rows-1 of the log to chunks with addRow(chunk, row, chunk rows), a chunk of the
    // cells asked for at a time (rows of columns numbers each), the progress before each; the
    // rows sent.
    template <typename Sender, typename AddRow>
    static int sendRows(LoaderThread::Task &task, CsvJobExecutionsLoader *owner, Sender &chunks,
        const ChunkCells &chunkCells, int columns, PlayBack &playback, int rows,
        SkippedLines &skipped, const AddRow &addRow);

    // Shared with the worker, which may outlive the loader.
    ChunkCells m_chunkCells = std::make_shared<std::atomic<qint64>>(DefaultChunkCells);
    bool m_rowsByColumn = false;
};
