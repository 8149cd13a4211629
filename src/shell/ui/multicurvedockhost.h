#pragma once
// The "LineStrip + Unified" window of a job: a dock host with the job's line strip in a dock on
// top and its unified line plot in a dock below, both fed live from the result ring and filtered
// to the job, each with the plot dock's title bar (follow, CSV export, close). The host keeps the
// job the docks export with. GUI thread.

#include "core/cjob.h"

#include <QMainWindow>

class LineStripWindow;
class QDockWidget;
class UnifiedLinePlot;

class MultiCurveDockHost : public QMainWindow
{
    Q_OBJECT

public:
    // Builds, starts and filters both plots; exportBaseName names their CSV exports.
    MultiCurveDockHost(const CJob &job, const QString &exportBaseName, QWidget *parent = nullptr);

    // "<job name>_<yyyy-MM-dd_HH-mm-ss>" for the given local time.
    static QString exportBaseName(const CJob &job, const QDateTime &now);
    // Opaque, non-collapsing splitters below host; a vertical pair of panes is split 60/40, and so
    // are a dock host's docks on top and below.
    static void tuneDockSplitters(QWidget *host);

    LineStripWindow *lineStrip() const { return m_lineStrip; }
    UnifiedLinePlot *unifiedPlot() const { return m_unified; }
    QWidget *lineStripContainer() const { return m_lineStripContainer; }
    QWidget *unifiedContainer() const { return m_unifiedContainer; }
    QDockWidget *lineStripDock() const { return m_lineStripDock; }
    QDockWidget *unifiedDock() const { return m_unifiedDock; }
    const CJob &job() const { return m_job; }

private:
    CJob m_job;
    LineStripWindow *m_lineStrip = nullptr;
    UnifiedLinePlot *m_unified = nullptr;
    QWidget *m_lineStripContainer = nullptr;
    QWidget *m_unifiedContainer = nullptr;
    QDockWidget *m_lineStripDock = nullptr;
    QDockWidget *m_unifiedDock = nullptr;
};
