#pragma once
// The two plots of a stored run (a job of the history, a recorded CSV log), docked in a dock host:
// a line strip on top, one strip per numeric result, and below it every numeric result as a curve
// of one time plot over the whole run. Live mode is off: they show only what they are fed. A
// child of the host, keeping the job the docks name. GUI thread.
//
// The lower plot is the QCustomPlot time plot with all results; it stands where the unified line
// plot goes once that window is part of the build.

#include "core/cjob.h"
#include "logging/ui/recordeddataservices.h"
#include "logging/ui/storedjobplots.h"

#include <QList>

class LineStripWindow;
class PlotWidget;
class QDockWidget;
class QMainWindow;
class QWidget;

class StoredRunPlots : public StoredJobPlots
{
    Q_OBJECT

public:
    StoredRunPlots(QMainWindow *host, const CJob &job, qint64 timeOrigin,
                   const RecordedDataServices::PlotTitles &titles);

    void onNewJob(const CJob &job) override;
    void handleJobResultsBatch(const QList<CJob> &jobs) override;

    LineStripWindow *lineStrip() const { return m_strip; }
    PlotWidget *unifiedPlot() const { return m_plot; }
    QDockWidget *upperDock() const { return m_upperDock; }
    QDockWidget *lowerDock() const { return m_lowerDock; }

private:
    CJob m_job;
    LineStripWindow *m_strip = nullptr;
    PlotWidget *m_plot = nullptr;
    QDockWidget *m_upperDock = nullptr;
    QDockWidget *m_lowerDock = nullptr;
};
