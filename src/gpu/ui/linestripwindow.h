#pragma once
// Shows the numeric results of one job as horizontal strips stacked from top to bottom, one strip
// per result, time in seconds across: each strip a GL line that scales to its own values, with a
// value axis, its name and the value under the cursor; a shared time axis, a scroll bar over the
// whole history, paging when there are more strips than fit, zoom, pan, follow and a CSV export.
//
// Fed live by its own DataReceiver (start, setJob) or with stored jobs by a host (onNewJob, then
// handleJobResultsBatch). The window, its GL objects, lines and view live on the GUI thread;
// handleJobResult and onNewJob are called on the shared worker thread and only hand compact
// sample lists or job copies over with queued calls.

#include "core/recordedrows.h"
#include "gpu/linestriplayout.h"
#include "core/linevertex.h"
#include "gpu/linestripsample.h"
#include "gpu/linestripview.h"
#include "gpu/ui/gpulinewindow.h"
#include "gpu/ui/infolegend.h"
#include "gpu/ui/qnanoaxis.h"
#include "gpu/ui/qnanoscrollbar.h"
#include "gpu/ui/textblock.h"
#include "plots/timecursorhub.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QVector3D>

#include <atomic>
#include <vector>

class QWidget;

class LineStripWindow : public GpuLineWindow
{
    Q_OBJECT

public:
    // A strip is at least this many lines of text high (its name and a value label); more strips
    // than fit so go a page at a time until the user picks a layout (F12).
    static constexpr int MinStripTextLines = 2;

    // The parent is not used: the window is top level until a host embeds it in a container.
    explicit LineStripWindow(QWidget *parent = nullptr);
    ~LineStripWindow() override;

    // Off for stored data (setLiveMode): no following.
    bool isFollowing() const { return m_view.follow; }
    // Shows [start, end] seconds after the time origin in the next paced frame; following goes on
    // as it was.
    void setVisibleWindow(float start, float end);
    // Appends many stored jobs at once; GUI thread. Nothing before the strips exist.
    void handleJobResultsBatch(const QList<CJob> &jobs);
    // The same for rows by column: the k-th strip result of rows.shape feeds strip k.
    void handleRecordedRows(const RecordedRows &rows);
    // Finer levels of the recorded run (its stretches read again, see Line::keepFinerLevel),
    // for every line: kept under id over [from, to] (seconds since the start time) without
    // being shown, shown (-1: the whole run alone), dropped.
    void keepFinerLevel(int id, float from, float to, const RecordedRows &rows);
    void showFinerLevel(int id);
    void dropFinerLevel(int id);
    // True when every point was written; false without strips or when the file cannot be
    // written (nothing is left behind then).
    bool exportToCsv(const QString &path);

    void handleJobResult(JobPtr job) override;

    // Shares the cursor with the plots of timeBase (a log's path, a stored run); empty: none.
    // Pointing here moves their cursors; theirs stands in every strip at the strip's own pixel of
    // that instant, with the strip's value there, while the pointer is not here. A double click
    // freezes the shared cursor; the next thaws it.
    void setTimeBase(const QString &timeBase);
    TimeCursorHub *cursorHub() const { return m_hub; }
    bool showsSharedCursor() const { return m_sharedCursor; }
    // The instant (ms since the epoch) at pixel column x of the strip under it (the first strip
    // when none is), as the last frame drew the strips.
    qint64 timeAtX(double x) const;
    // The values the last frame showed under the cursor, strip by strip of the page.
    QList<float> cursorValues() const;

    // Read access for hosts and tests.
    const LineStripView &view() const { return m_view; }
    int lineCount() const { return int(m_lines.size()); }
    const Line *line(int index) const
    {
        return index >= 0 && index < m_lines.size() ? m_lines.at(index).get() : nullptr;
    }
    QStringList lineNames() const;
    bool isInitialised() const { return m_initialised.load(std::memory_order_acquire); }
    bool isDebugOverlayOn() const { return m_debugShown; }
    bool isInfoLegendOn() const { return m_infoLegend; }
    bool isScrollBarVisible() const { return m_scrollBar.isVisible(); }
    // The point limit of every strip (maxPointsPerLine).
    int maxPointsPerStrip() const { return maxPointsPerLine(); }
    void setMaxPointsPerStrip(int points) { setMaxPointsPerLine(points); }
    // Jobs that reached the strips through the live feed and the GUI time they took.
    struct FeedStats
    {
        quint64 jobs = 0;
        qint64 nanoseconds = 0;
    };
    FeedStats liveFeedStats() const { return m_feedStats; }

public slots:
    void onJobFinished(const CJob &job, int result);
    // Replaces the strips by one per numeric result of job (onNewJob calls it on the window's
    // thread).
    void onNewJobMainThread(const CJob &job) override;

protected:
    void relabelLines(const QMap<int, CJobResult> &rows) override;
    void restateLines(const CJob &job) override;
    void detachLines() override;
    void drawFrame() override;
    void liveModeChanged(bool on) override;
    int heldLineCount() const override { return lineCount(); }
    float secondsUntilViewMoves(float now) const override;

    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // What the row at or before the cursor holds in one strip.
    struct CursorValue
    {
        bool found = false; // the strip has a row at or before the cursor
        float value = 0.0f;
        float time = 0.0f; // the row's, seconds since the time origin
        QString name;
        QColor color;
    };
    struct ValueLabel
    {
        QString text;
        QColor color;
    };

    void handleStripKey(QKeyEvent *event);
    void addSamples(const QList<LineStripSample> &samples);
    // Appends list k to strip k, bounds every strip and asks for a frame.
    void appendToStrips(std::vector<std::vector<LineVertex>> &lists);
    // The vertices of rows for each strip, in strip order.
    std::vector<std::vector<LineVertex>> stripVertices(const RecordedRows &rows) const;
    void handleJobResultMainThread(const CJob &job);
    void retireLine(const LinePtr &line);
    void syncScrollBar();
    void onScrollBarRange(const ScrollBarModel::Range &range);

    void drawStripLines(const LineStripLayout &layout);
    // The pixel column of ms in the strip of line drawn in cell, as the last frame drew it.
    double stripXOfTime(const Line &line, const QRect &cell, qint64 ms) const;
    void drawAxes(const LineStripLayout &layout);
    void updateCursorValues(const LineStripLayout &layout);
    void drawStripLabels(const LineStripLayout &layout);
    void drawInfoLegend();
    // The labels of a strip's value axis that fit its cell, in a font that fits the axis column.
    void drawStatus(const LineStripLayout &layout);
    void drawDebugOverlay(const LineStripLayout &layout);

    // Strips and the results they came from, in strip order.
    QList<LinePtr> m_lines;
    QList<CJobResult> m_selectedResults;
    QList<QVector3D> m_lineColours;
    std::atomic<bool> m_initialised{false};
    LineStripView m_view;
    bool m_infoLegend = false;
    FeedStats m_feedStats;

    QNanoScrollBar m_scrollBar;
    QNanoAxis m_timeAxis;
    InfoLegend m_legend;
    TextBlock m_debugBlock;
    QPointF m_lastMouse;

    QList<CursorValue> m_cursorValues;
    QList<ValueLabel> m_valueLabels;
    // What the cursor values were computed for; they are recomputed when any of it changes.
    struct CursorKey
    {
        float position = 0.0f;
        float start = 0.0f;
        float end = 0.0f;
        int first = -1;
        int count = -1;
        qint64 points = -1;
    } m_cursorKey;
    bool m_cursorValid = false;
    bool m_sharedCursor = false;
    qint64 m_sharedMs = 0;
};
