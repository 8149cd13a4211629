#pragma once
// The log viewer: a recorded CSV data log in two plots, an upper and a lower one, each in a dock
// of its own (the shell makes them through RecordedDataServices). The log is read on a worker
// thread by a CsvJobExecutionsLoader that hands over a chunk of rows at a time and waits until both
// plots have taken them; the plots take a chunk in pieces of rows cut by their cost
// (ChunkScheduler), so that no piece keeps the GUI thread more than FeedBudgetMs busy, however
// many columns the log has and whatever the plots do with a row. The plots draw what they were
// fed at their own frame rate, not once a piece. A line above the plots shows the rows, megabytes
// and rate read so far, with a button that cancels the load and keeps what was shown. GUI thread.

#include "core/cjob.h"
#include "core/recordedrows.h"

#include "logging/ui/logplayerthread.h"
#include "logging/ui/storedjobplots.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class CsvJobExecutionsLoader;
class CsvLogStretchReader;
class LogPlayerBar;
class ChunkScheduler;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RecordedDataServices;

class CsvAnalysisWindow : public QWidget
{
    Q_OBJECT

public:
    // services may be null: then the log is read but no plots are made.
    explicit CsvAnalysisWindow(RecordedDataServices *services, QWidget *parent = nullptr);
    ~CsvAnalysisWindow() override;

    void loadCsv(const QString &path);
    // Stops the load at its next chunk; the rows already shown stay.
    void cancelLoad();
    // True from loadCsv until the loader's worker has ended the load.
    bool isLoading() const;

    QLabel *statusLabel() const { return m_status; }
    QLabel *progressLabel() const { return m_progressText; }
    // Names the log's columns of text, which are not drawn; hidden when there is none.
    QLabel *textColumnsLabel() const { return m_textColumns; }
    // Says which rows of the log could not be read (hidden when all could).
    QLabel *skippedRowsLabel() const { return m_skippedRows; }
    QLabel *encodingNoteLabel() const { return m_encodingNote; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The cells (rows × columns of numbers) a chunk holds now.
    qint64 chunkCells() const;
    // What hands the chunks to the plots a piece at a time.
    ChunkScheduler *feeder() const { return m_feeder; }

    // The GUI thread's time that taking one piece should cost: a software renderer's frame has
    // to fit beside it within the time a user notices.
    static constexpr qint64 FeedBudgetMs = 8;
    QMainWindow *dockHost() const { return m_host; }
    StoredJobPlots *plots() const { return m_plots; }
    // Plays the log into every open view once it is loaded; null before the load started.
    LogPlayerBar *playerBar() const { return m_playerBar; }
    // The player of the loaded log with its thread; null while there is none.
    LogPlayerThread *player() const { return m_player; }

public slots:
    void onJobsNamed(QStringList names);
    void onTextColumnsFound(QStringList columns);
    void onLinesSkipped(int count, int firstLine, QString reason);
    void onQueryStarted(int totalRows, CJob baseJob);
    void onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    void onRowsReady(RecordedRows *rows, int chunkIndex, int totalChunks);
    void onQueryFinished(int totalRowsLoaded);
    void onError(QString message);
    void onProgress(qint64 rowsRead, qint64 bytesRead, qint64 totalBytes);

signals:
    // Before each chunk: the rows read so far and the bytes of the log they took, of totalBytes.
    void loadProgress(qint64 rowsRead, qint64 bytesRead, qint64 totalBytes);
    // The load has ended: rows reached the plots (0 after an error or when none did).
    void loadFinished(int rowsLoaded);

private:
    void showStatus(const QString &text, const QString &styleSheet);
    // Feeds a chunk to the plots in pieces, then lets the loader go on.
    template <typename Chunk> void feedChunk(Chunk *chunk, int chunkIndex);
    // The player of the loaded log, on a thread of its own (it reads the file as it plays); it
    // ends without holding the window longer than LogPlayerThread::StopWaitMs.
    void startPlayer();
    void stopPlayer();

    RecordedDataServices *m_services;
    std::unique_ptr<CsvJobExecutionsLoader> m_loader;
    ChunkScheduler *m_feeder = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_progressRow = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_textColumns = nullptr;
    QLabel *m_encodingNote = nullptr;
    QLabel *m_skippedRows = nullptr;
    QPushButton *m_cancel = nullptr;
    QElapsedTimer m_loadClock;
    int m_totalRows = 0;
    bool m_cancelled = false;
    QPointer<QMainWindow> m_host;
    QPointer<StoredJobPlots> m_plots;
    CJob m_baseJob;
    QString m_path; // the log being loaded or shown
    QStringList m_jobNames; // every job of the log, for the plots' titles
    // Reads stretches of the log again for zoomed plots; from the loader, before its rows.
    std::shared_ptr<const CsvLogStretchReader> m_stretchReader;
    LogPlayerBar *m_playerBar = nullptr;
    QPointer<LogPlayerThread> m_player; // a child of the bar
};
