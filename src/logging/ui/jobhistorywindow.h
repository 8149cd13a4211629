#pragma once
// The browser of past job runs: every job recorded in the per-day session databases as a card,
// newest day first, listed in the background a page at a time as the list scrolls
// (JobHistoryModel), and searched by name and day. Pressing a card reads that run's
// executions with a JobExecutionsLoader and builds a "Job Execution Analysis" host whose two plots
// (made by the shell through RecordedDataServices) are fed with the stored jobs chunk by chunk;
// the finished host goes to the multiple-document area. GUI thread; the loaders read on threads
// of their own and hand over one page or chunk at a time.

#include "core/cjob.h"
#include "core/recordedrows.h"
#include "logging/jobdata.h"
#include "logging/ui/storedjobplots.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSize>
#include <QWidget>

#include <memory>

class JobExecutionsLoader;
class ChunkScheduler;
class JobHistoryModel;
class LogPlayerBar;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class RecordedDataServices;

class JobHistoryWindow : public QWidget
{
    Q_OBJECT

public:
    // Lists the day files of folder; an empty folder means the one the database writer writes
    // to. services may be null: then no plots are made and analysis hosts show as top-level
    // windows.
    // The size the window opens at: room for a card's name, ECU, date, number and times side
    // by side. The analysis windows open at AnalysisSize, both within what the area shows.
    static constexpr QSize PreferredSize{560, 640};
    static constexpr QSize AnalysisSize{900, 700};
    // The GUI thread's time that taking one piece of a run's rows should cost.
    static constexpr qint64 FeedBudgetMs = 8;

    explicit JobHistoryWindow(RecordedDataServices *services, QWidget *parent = nullptr,
        const QString &folder = QString());
    ~JobHistoryWindow() override;

    // The server's location when the sessions are kept on one (SessionStore::current()); else
    // the absolute paths of the "*.db" files (files only) of folder, by name in descending
    // order: the day files yyyy_MM_dd.db newest first.
    static QStringList getDbFiles(const QString &folder);

    QListView *jobList() const { return m_list; }
    JobHistoryModel *jobModel() const { return m_model; }
    QLabel *progressLabel() const { return m_progress; }
    // The search: a text in the job's name, display name or ECU, and a day (its minimum date,
    // shown as "Any day", means every day).
    QLineEdit *searchEdit() const { return m_search; }
    QDateEdit *dayEdit() const { return m_day; }
    // The analysis host being filled, until it is handed over; null otherwise. A stored run's
    // host has a LogPlayerBar under its plots that plays the run into every open view.
    QMainWindow *pendingAnalysisWindow() const { return m_pendingHost; }

public slots:
    void onListScanStarted(int totalDbFiles);
    void onListDbOpened(QString dbFile, int rowCount);
    // Rows that reached the list.
    void onListRowsInserted();
    void onListScanFinished(int totalJobsLoaded);
    void updateProgressLabel();

    void onQueryStarted(int totalRows, CJob baseJob);
    void onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    void onRowsReady(RecordedRows *rows, int chunkIndex, int totalChunks);
    void onQueryFinished(int totalRowsLoaded);
    // A query that failed: the reason in the progress label, in red, until the next query starts.
    void onQueryError(QString message);

    // A card pressed or activated: its run is read and plotted; a line of a failed file opens
    // nothing.
    void onCardPressed(const QModelIndex &index);
    // Reads the stored run of job and plots it; a run asked for while one is read follows it.
    void openRun(const JobData &job);
    // Rewrites a day file of an earlier version so that each run's executions lie together
    // (DayFileCompaction), on a pool thread; the list is read anew afterwards, and the progress
    // label tells the outcome (red when it failed). The card menu's "Compact day file".
    void compactDayFile(const QString &dbFile);

signals:
    // What compactDayFile did, as the label shows it; compacted: the file was rewritten.
    void compactionFinished(bool compacted, QString message);

private:
    void rescan();
    void discardPending();
    // Feeds a chunk to the pending plots in pieces, then lets the loader go on.
    template <typename Chunk> void feedChunk(Chunk *chunk, int chunkIndex);
    void showProgress(const QString &text);
    void onListContextMenu(const QPoint &position);

    RecordedDataServices *m_services;
    QString m_folder;
    QListView *m_list = nullptr;
    JobHistoryModel *m_model = nullptr;
    QLineEdit *m_search = nullptr;
    QDateEdit *m_day = nullptr;
    QLabel *m_progress = nullptr;
    std::unique_ptr<JobExecutionsLoader> m_executionsLoader;
    // Hands the run's chunks to its plots in pieces cut by their cost (ChunkScheduler), so that
    // a shown window stays responsive however dear a row is.
    ChunkScheduler *m_feeder = nullptr;
    int m_dbRead = 0;
    int m_dbTotal = 0;
    int m_jobsLoaded = 0;
    QElapsedTimer m_labelTimer;
    QString m_progressText;
    // The outcome of the last compaction, shown above the list's progress until the search
    // changes; red when it failed.
    QString m_notice;
    bool m_noticeFailed = false;
    CJob m_baseJob;
    // The runs asked for and not yet started or failed, oldest first: the loader answers them in
    // this order, and the one that starts is the run its plots export.
    QList<JobData> m_requestedRuns;
    bool m_runStarted = false; // between a run's start and its end; its errors are not a request's
    QPointer<QMainWindow> m_pendingHost;
    QPointer<StoredJobPlots> m_pendingPlots;
    // The pending host's player, whose timeline takes the run's rows as they come.
    QPointer<LogPlayerBar> m_pendingPlayer;
};
