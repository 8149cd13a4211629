#pragma once
// The browser of past job runs: every job recorded in the per-day session databases as a card,
// newest day first, listed in the background by a JobListLoader. Pressing a card reads that run's
// executions with a JobExecutionsLoader and builds a "Job Execution Analysis" host whose two plots
// (made by the shell through RecordedDataServices) are fed with the stored jobs chunk by chunk;
// the finished host goes to the multiple-document area. GUI thread; the loaders read on threads
// of their own and hand over one page or chunk at a time.

#include "core/cjob.h"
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
class JobListLoader;
class QLabel;
class QListWidget;
class QListWidgetItem;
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

    explicit JobHistoryWindow(RecordedDataServices *services, QWidget *parent = nullptr,
        const QString &folder = QString());
    ~JobHistoryWindow() override;

    // The absolute paths of the "*.db" files (files only) of folder, by name in descending
    // order: the day files yyyy_MM_dd.db newest first.
    static QStringList getDbFiles(const QString &folder);

    QListWidget *jobList() const { return m_list; }
    QLabel *progressLabel() const { return m_progress; }
    // The analysis host being filled, until it is handed over; null otherwise.
    QMainWindow *pendingAnalysisWindow() const { return m_pendingHost; }

public slots:
    void onListScanStarted(int totalDbFiles);
    void onListDbOpened(QString dbFile, int rowCount);
    void onListJobsChunk(QList<JobData> *chunk, QString dbFile);
    void onListScanFinished(int totalJobsLoaded);
    // A day file that could not be read: its line in the list says why, where its jobs would be.
    void onListError(QString message);
    void updateProgressLabel();

    void onQueryStarted(int totalRows, CJob baseJob);
    void onChunkReady(QList<CJob> *chunk, int chunkIndex, int totalChunks);
    void onQueryFinished(int totalRowsLoaded);
    // A query that failed: the reason in the progress label, in red, until the next query starts.
    void onQueryError(QString message);

    void on_listWidget_itemPressed(QListWidgetItem *item);

private:
    void discardPending();
    void showProgress(const QString &text);

    RecordedDataServices *m_services;
    QListWidget *m_list = nullptr;
    QLabel *m_progress = nullptr;
    std::unique_ptr<JobListLoader> m_listLoader;
    std::unique_ptr<JobExecutionsLoader> m_executionsLoader;
    int m_dbRead = 0;
    int m_dbTotal = 0;
    int m_jobsLoaded = 0;
    QElapsedTimer m_labelTimer;
    QString m_progressText;
    CJob m_baseJob;
    QPointer<QMainWindow> m_pendingHost;
    QPointer<StoredJobPlots> m_pendingPlots;
};
