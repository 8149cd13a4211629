#pragma once
// A time plot window for jobs read from a CSV data log: the time plot (one curve per result), a
// tool bar with zoom, clear and a rubber-band zoom mode, a scroll bar over the plot's pages and a
// checkable legend. Jobs given to onJobFinishedSlot are drawn result by result. Nothing in the
// application opens or feeds it; it is registered so it can be created by name. GUI thread; the
// plot has no thread of its own.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "logging/playback.h"

#include <QWidget>

class CustomQwtCurve;
class PlotWidget;
class QScrollBar;
class QSplitter;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class Zoomer;

class CSVGraphWindow : public QWidget
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit CSVGraphWindow(QWidget *parent = nullptr);
    ~CSVGraphWindow() override;

    PlotWidget *plot() const { return m_plot; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    QToolBar *toolBar() const { return m_toolBar; }
    Zoomer *zoomer(int index) const { return index == 0 ? m_zoomer1 : m_zoomer2; }
    int jobCount() const { return m_jobCount; }
    // Shares the plot's cursor with the other plots of the log's time base (its path).
    void setTimeBase(const QString &timeBase);

signals:
    void jobResultFinished(CJobResult &res, CJob &job, int result);
    void onJobFinished(CJob argJob, int result);

public slots:
    void onJobFinishedSlot(CJob argJob, int result);
    void on_horizontalScrollBar_sliderMoved(int position);
    void onScaleChanged(int axis, double min, double max);
    void onScaleMaxChanged(int axis, double max);
    void onLegendTimer();
    void legendChecked(CustomQwtCurve *curve, bool on);
    void enableZoomMode(bool on);
    void onZoomIn();
    void onZoomOut();
    void onPreferences();
    void onDelete();
    void onYZoomIn();
    void onYZoomOut();
    void redraw();

private:
    QToolButton *addToolButton(const QString &icon);

    PlotWidget *m_plot = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QSplitter *m_splitter = nullptr;
    Zoomer *m_zoomer1 = nullptr;
    Zoomer *m_zoomer2 = nullptr;
    PlayBack m_playBack;
    int m_jobCount = 0;
};
