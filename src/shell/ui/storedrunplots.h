#pragma once
// The two plots of a stored run (a job of the history, a recorded CSV log), docked in a dock host:
// a line strip on top, one strip per numeric result, and below it the unified line plot with
// every numeric result over one time axis, each dock with its save and follow buttons. Live mode
// is off: they show only what they are fed, the whole run once it is in. A child of the host,
// keeping the job the docks name. GUI thread.

#include "core/cjob.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QFuture>
#include <QList>

#include <functional>

class LineStripWindow;
class QDockWidget;
class QMainWindow;
class UnifiedLinePlot;

class StoredRunPlots : public StoredJobPlots
{
    Q_OBJECT

public:
    StoredRunPlots(QMainWindow *host, const CJob &job, qint64 timeOrigin,
        const RecordedDataServices::PlotTitles &titles);

    void onNewJob(const CJob &job) override;
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleRecordedRows(const RecordedRows &rows) override;

    LineStripWindow *lineStrip() const { return m_strip; }
    UnifiedLinePlot *unifiedPlot() const { return m_unified; }
    QDockWidget *upperDock() const { return m_upperDock; }
    QDockWidget *lowerDock() const { return m_lowerDock; }

    // With a source to read the run from again: writes every row of it to path on a worker
    // thread; the future says whether all was written. Without one, a finished future of false.
    QFuture<bool> exportWholeRun(const QString &path);

private:
    // Both plots over the whole run read so far.
    void showWholeRun();
    // The docks' save buttons ask for a file and write the whole run there from its source.
    void exportFromSource(QDockWidget *dock, const QString &baseName, const QString &suffix);

    std::function<bool(const QString &path, QString *error)> m_exportAllRows;
    qint64 m_timeOrigin = 0;
    CJob m_job;
    LineStripWindow *m_strip = nullptr;
    UnifiedLinePlot *m_unified = nullptr;
    QDockWidget *m_upperDock = nullptr;
    QDockWidget *m_lowerDock = nullptr;
};
