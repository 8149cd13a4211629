#pragma once
// The time plot: job results over time (x in ms since its data object's start time) in pages of a
// fixed width that follow the newest data, drawn with QCustomPlot. New samples are taken over and
// drawn on a redraw tick that coalesces every redraw request of one frame; between page, size and
// value-scale changes only the buffered curve layer is redrawn. Offers span steps by keys and
// wheel, a panner (left button + Ctrl), a magnifier (right button + Shift, wheel + Shift), a value
// label, a curve tracker and an optional legend with check boxes. GUI thread.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/cjobresultpair.h"
#include "core/playedmark.h"
#include "plots/plotpaging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QTimer>

#include <qcustomplot.h>

class CheckableLegendItem;
class CurveTracker;
class CustomQwtCurve;
class PlotLabelItem;
class PlotMagnifier;
class PlotPanner;
class PlotWidgetData;
class QcpCurveAdapter;
class QThread;

class PlotWidget : public QCustomPlot
{
    Q_OBJECT

public:
    // ownThread: the plot also starts a thread of its own that runs until its data object is
    // destroyed; it carries no work (the data object stays on the GUI thread).
    explicit PlotWidget(QWidget *parent = nullptr, bool ownThread = false);
    ~PlotWidget() override;

    PlotWidgetData *data() const { return m_data; }
    CurveTracker *curveTracker() const { return m_curveTracker; }
    PlotPanner *panner() const { return m_panner; }
    PlotMagnifier *magnifier() const { return m_magnifier; }
    QThread *ownThread() const { return m_thread; }

    // Span steps of the time axis (then re-paging) and of the right value axis.
    void zoomIn();
    void zoomOut();
    void yZoomIn();
    void yZoomOut();

    // Ask for a redraw of all curves (multi-curve plots) or of one curve (one-result plots). Both
    // are coalesced into one redraw tick; nothing is drawn while a resize is pending.
    void redrawAllCurves();
    void redrawCurve(CustomQwtCurve *curve);
    // Runs a pending redraw tick now; false when none was pending or a resize holds it back.
    bool flushRedraw();
    bool isRedrawPending() const { return m_redrawRequested; }
    // The longest a redraw request waits for its tick.
    void setRedrawInterval(int ms) { m_redrawTimer.setInterval(ms); }

    // Deletes every curve and starts over at the current time.
    void resetCurves();
    // Ends the curves' lines at execTime, so that the outage that follows shows as a gap.
    void breakCurves(qint64 execTime);
    // The index-th curve in key order, or null.
    CustomQwtCurve *curveAt(int index) const;
    // The curves drawn, in the order they were attached (the tracker reads them in this order).
    QList<const CustomQwtCurve *> attachedCurves() const;

    bool isFollowing() const { return m_paging.isFollowing(); }
    qint64 scaleMax() const { return m_paging.scaleMax(); }
    int scaleWidth() const { return m_paging.scaleWidth(); }
    int ySpan() const { return m_paging.ySpan(); }
    void setFullReplot(bool full) { m_fullReplot = full; }
    bool isResizing() const { return m_resizing; }
    void setPlotAllResults(bool all);
    QList<CJobResultPair> selectedPairs() const;

    // An axis by number (PlotAxis); the hidden right and top axes included.
    QCPAxis *plotAxis(int axis) const;
    // Sets an axis range as the user's: the left axis stops autoscaling.
    void setAxisScale(int axis, double min, double max);
    void setAxisScaleAndNotify(int axis, double min, double max);
    bool isLeftAxisAutoScale() const { return m_leftAutoScale; }
    // Each unit gets a value axis of its own, labelled with the unit and scaled to its curves'
    // readings, alternating left and right; curves are drawn at their readings, never stretched.
    // Off by default (one shared axis, curves stretched to the highest peak).
    void setAxisPerUnit(bool on);
    bool isAxisPerUnit() const { return m_axisPerUnit; }
    // The axis a curve is drawn against: its unit's axis, or the shared left axis.
    QCPAxis *valueAxisOf(const CustomQwtCurve *curve) const;
    void setLeftAxisAutoScale(bool on);

    // Shows or hides a curve, sets its legend check mark and rebuilds the value label.
    void showCurve(CustomQwtCurve *curve, bool on);

    // A legend with one check box per curve under the plot.
    void setLegendShown(bool shown);
    bool isLegendShown() const { return m_legendShown; }
    // Checks every legend entry without a legendChecked signal.
    void setLegendsChecked();
    CheckableLegendItem *legendItem(const CustomQwtCurve *curve) const;

    QString valueLabelText() const;
    PlotLabelItem *valueLabel() const { return m_valueLabel; }
    // "N older samples dropped" while the curves' history limit drops samples, else empty.
    QString droppedNotice() const;
    // "PLAYED" in the top-left corner of the curves while the values come from the log player.
    PlotLabelItem *playedLabel() const { return m_playedLabel; }
    const PlayedMark &playedMark() const { return m_played; }

    QCPLayer *curveLayer() const { return m_curveLayer; }
    QCPLayer *overlayLayer() const { return m_overlayLayer; }

    // Counts of redraw ticks since construction: all of them, and those that replotted everything.
    quint64 redrawTicks() const { return m_redrawTicks; }
    quint64 fullReplots() const { return m_fullReplots; }
    // What the last redraw tick cost on this thread, ns (the widget's repaint that follows aside).
    qint64 lastRedrawNanoseconds() const { return m_lastRedrawNs; }

signals:
    void scaleChanged(int axis, double min, double max);
    void scaleMaxChanged(int axis, double max);
    void curveRemoved(CustomQwtCurve *curve);
    void jobResultUpdated(CJobResult res, CJob &job, int result);
    // The user clicked a curve's legend check box.
    void legendChecked(CustomQwtCurve *curve, bool on);
    // A redraw tick ended; full when the whole plot was replotted.
    void redrawn(bool full);

public slots:
    void onJobResultUpdated(const CJobResult &res, const CJob &job, int result);
    void onSliderValueChanged(int val);
    void onSettingsChanged(QList<CJobResultPair> jobs);
    void setStartTime(qlonglong value);
    void zoomed(const QRectF &rect);
    void curveAdded(CustomQwtCurve *curve);
    void curvesRestated();
    void resizeDone();
    void pan(int dx, int dy);
    void onMinYChanged(CJobResultPair pair, double y);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // A plot scrolled back into view draws what it skipped while out of sight.
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The value, dropped-samples and played labels on the overlay layer.
    void makeLabels();
    void applyPalette();
    void scheduleRedraw();
    void repage();
    void replotNow();
    // Autoscales the left axis when it may; true when its range changed.
    bool updateValueAxis();
    // The curves' own value axes follow the left axis and their display factors; true on a change.
    bool followValueAxis();
    void rebuildValueLabel();
    // Keeps the band above the curves as high as the value label; true when it changed (the
    // curves then need a full redraw).
    bool fitValueLabelBand();
    // true when the notice's text changed.
    bool updateDroppedNotice();
    void addLegendItem(QcpCurveAdapter *adapter);
    // The legend under the curves, in the plot's layout, or hidden in the axis rect's corner.
    void placeLegend(bool underCurves);
    QCPAxis *unitAxisFor(const CustomQwtCurve *curve);
    bool updateUnitAxes();
    void removeUnitAxes();
    void removeAdapters();

    PlotWidgetData *m_data;
    QThread *m_thread = nullptr;
    PlotPanner *m_panner = nullptr;
    PlotMagnifier *m_magnifier = nullptr;
    CurveTracker *m_curveTracker = nullptr;
    PlotLabelItem *m_valueLabel = nullptr;
    PlotLabelItem *m_droppedLabel = nullptr;
    PlotLabelItem *m_playedLabel = nullptr;
    PlayedMark m_played;
    QCPLayer *m_curveLayer = nullptr;
    QCPLayer *m_overlayLayer = nullptr;
    QList<QcpCurveAdapter *> m_adapters;
    QHash<const CustomQwtCurve *, QcpCurveAdapter *> m_adapterByCurve;
    PlotPaging m_paging;
    QCPRange m_lastYRange;
    bool m_leftAutoScale = true;
    bool m_axisPerUnit = false;
    // Keyed by unit (by the curve's title for a curve without one), in order of creation.
    QList<QPair<QString, QCPAxis *>> m_unitAxes;
    bool m_fullReplot = false;
    bool m_resizing = false;
    bool m_legendShown = false;
    bool m_redrawRequested = false;
    bool m_fullReplotOnce = false;
    bool m_labelBehind = false;
    QSize m_pendingSize;
    QTimer m_resizeTimer;
    QTimer m_redrawTimer;
    QMutex m_mutex;
    qint64 m_droppedShown = 0;
    QElapsedTimer m_droppedClock;
    // The value label is rebuilt a few times a second, not at every redraw.
    QElapsedTimer m_labelClock;
    QTimer m_labelTimer;
    quint64 m_redrawTicks = 0;
    quint64 m_fullReplots = 0;
    qint64 m_lastRedrawNs = 0;
};
