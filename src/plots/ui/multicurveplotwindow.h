#pragma once
// Chosen results of several queued jobs as curves of one time plot. Every successful job reaches
// the window through a DataReceiver of its own (no job filter) on the shared worker thread, which
// only hands the job to the GUI thread; the plot keeps the points of the pairs the user picked in
// the settings dialog. A legend with check boxes shows and hides single curves, the toolbar steps
// the time span, a rubber-band zoom mode zooms into a dragged rectangle, and a scroll bar pages
// through time. GUI thread.

#include "core/cjob.h"
#include "core/cjobresultpair.h"
#include "core/datareceiverjobhandler.h"
#include "core/datareceiverlink.h"
#include "core/jobqueue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

class CustomQwtCurve;
class PlotWidget;
class QScrollBar;
class QToolBar;
class QToolButton;
class Zoomer;

namespace Ui {
class MultiCurvePlotWindow;
}

class MultiCurvePlotWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    explicit MultiCurvePlotWindow(QWidget *parent = nullptr);
    ~MultiCurvePlotWindow() override;

    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    QObject *asQObject() override { return this; }

    // The jobs offered by the settings dialog: jobs no longer queued leave the job table first;
    // then one pair per int, long or real result of each remaining job.
    QList<CJobResultPair> offeredPairs();

    PlotWidget *plot() const { return m_plot; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    QToolBar *toolBar() const { return m_toolBar; }
    Zoomer *zoomer1() const { return m_zoomer1; }
    Zoomer *zoomer2() const { return m_zoomer2; }
    QList<QString> jobNames() const { return m_jobs.keys(); }
    DataReceiver *receiver() const { return m_receiverLink.receiver(); }

public slots:
    void onJobQueueEvent(JobQueue::Event event, CJob job);
    void onPreferences();
    void onZoomIn();
    void onZoomOut();
    void onYZoomIn();
    void onYZoomOut();
    void onZoomInVert();
    void onZoomOutVert();
    void enableZoomMode(bool on);
    void onDelete();
    void redraw();
    void onScaleChanged(int axis, double min, double max);
    void onScaleMaxChanged(int axis, double max);
    void legendChecked(CustomQwtCurve *curve, bool on);
    void setLegendsChecked();
    void onLegendTimer();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void handleJob(const JobPtr &job);
    void zoomVertically(Zoomer *zoomer, double factor);
    QToolButton *addToolButton(const QString &icon, const QString &toolTip);

    DataReceiverLink m_receiverLink{*this};
    QHash<QString, CJob> m_jobs;
    Ui::MultiCurvePlotWindow *m_ui;
    PlotWidget *m_plot;
    QScrollBar *m_scrollBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QTimer m_redrawTimer;
    Zoomer *m_zoomer1 = nullptr;
    Zoomer *m_zoomer2 = nullptr;
};
