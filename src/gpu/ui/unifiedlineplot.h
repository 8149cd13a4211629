#pragma once
// Draws every numeric result of one job as a coloured line over one shared time axis, so that all
// values of the job compare at a glance: each unit's lines scaled to that unit's extremes, and a
// line without a unit to its own (NORMALIZED), or all over one shared range (SHARED_SCALE), with a
// time axis and grid, a value axis for each unit side by side right of the plot, a legend of the
// values under the cursor, a scroll bar over the whole history, zoom, pan, page-wise follow and a CSV export
// that pairs the lines' values by time.
//
// Fed live by its own DataReceiver (start, setJob) or with stored jobs by a host (onNewJob, then
// handleJobResultsBatch). The window, its GL objects, lines and view live on the GUI thread;
// handleJobResult and onNewJob are called on the shared worker thread and only hand compact
// sample lists or job copies over with queued calls.

#include "core/recordedrows.h"
#include "gpu/linesample.h"
#include "core/linevertex.h"
#include "gpu/unifiedview.h"
#include "gpu/yaxisconfig.h"
#include "gpu/ui/gpulinewindow.h"
#include "gpu/ui/linebatch.h"
#include "gpu/ui/qnanoaxis.h"
#include "gpu/ui/qnanoscrollbar.h"
#include "gpu/ui/textblock.h"
#include "plots/timecursorhub.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QVector3D>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class UnifiedLinePlot : public GpuLineWindow
{
    Q_OBJECT

public:
    // One line: its key, legend label, colour, GL line and the extremes of the values fed to it.
    struct LineEntry
    {
        QString name;
        QString label;
        QColor color;
        LinePtr line;
        float minValue = std::numeric_limits<float>::max();
        float maxValue = std::numeric_limits<float>::lowest();
        QString axis;
        QString unit; // lines of one unit share their scale in the normalised view
        bool visible = true;
    };

    // The parent is not used: the window is top level until a host embeds it in a container.
    explicit UnifiedLinePlot(QWidget *parent = nullptr);
    ~UnifiedLinePlot() override;

    // Off for stored data (setLiveMode): F does nothing.
    bool isFollowing() const { return m_view.followMode; }
    // The widget that hosts the window, remembered for the host.
    void setContainer(QWidget *container) { m_container = container; }
    QWidget *container() const { return m_container; }

    // Appends many stored jobs at once; GUI thread. The lines must exist (onNewJob first).
    void handleJobResultsBatch(const QList<CJob> &jobs);
    // The same for rows by column: each drawn result of rows.shape feeds its line.
    void handleRecordedRows(const RecordedRows &rows);
    // Finer levels of the recorded run (its stretches read again, see Line::keepFinerLevel),
    // for every line: kept under id over [from, to] (seconds since the start time) without
    // being shown, shown (-1: the whole run alone), dropped.
    void keepFinerLevel(int id, float from, float to, const RecordedRows &rows);
    void showFinerLevel(int id);
    void dropFinerLevel(int id);
    void addLine(const QString &name, const QColor &color, const QString &axis);
    void removeLine(const QString &name);
    // One row per distinct sample time with every line's value at that time; false without
    // lines (no file is made) or when the file cannot be written.
    bool exportToCsv(const QString &path);

    void handleJobResult(JobPtr job) override;

    // Read access for hosts, tests and benchmarks.
    const QMap<QString, LineEntry> &lines() const { return m_lines; }
    const UnifiedView &view() const { return m_view; }
    int yAxisMode() const { return m_yAxisMode; }
    const YAxisConfig &yAxis() const { return m_yAxis; }
    bool isScrollBarShown() const { return m_showScrollBar; }
    bool isDebugInfoShown() const { return m_debugShown; }
    // Shows [start, end] seconds after the time origin in the next paced frame; following goes on
    // as it was.
    void setVisibleWindow(float start, float end);
    // The values the line's height spans now (its scale); (0, 0) for a key without a line.
    std::pair<float, float> drawnRange(const QString &key) const;
    // One value axis: what it measures (the unit; in the shared view "shared scale"; without any
    // unit the first line's label), the values its height spans, its colour (its first line's)
    // and the keys of the lines drawn to it.
    struct ValueScale
    {
        QString name;
        std::pair<float, float> range;
        QColor color;
        QStringList keys;
    };
    // The value axes the plot draws now, left to right: one per unit of the visible lines in key
    // order (a line without a unit has none while any unit has one; the legend gives its values),
    // as many as the window's width leaves room for; the shared scale in the shared view.
    QList<ValueScale> valueScales() const;
    // The plot rectangle in window pixels.
    QRect plotRect() const;

    // Shares the cursor with the plots of timeBase (a log's path, a stored run); empty: none.
    // Pointing here moves their cursors; theirs draws this plot's line and legend values while
    // the pointer is not over it. A double click freezes the shared cursor on the instant under
    // the pointer; the next thaws it.
    void setTimeBase(const QString &timeBase);
    TimeCursorHub *cursorHub() const { return m_hub; }
    // The pixel column of a time (ms since the epoch) in the view, and back.
    double xOfTime(qint64 ms) const;
    qint64 timeAtX(double x) const;
    // Where the cursor stands, -1 at the plot's left edge .. +1 at its right edge.
    float cursorFraction() const { return m_view.cursorX; }
    // Another plot's cursor is shown here.
    bool showsSharedCursor() const { return m_sharedCursor; }

protected:
    // The lines of the job's numeric results are created (never removed) and labelled.
    void onNewJobMainThread(const CJob &job) override;
    void relabelLines(const QMap<int, CJobResult> &rows) override;
    void restateLines(const CJob &job) override;
    void detachLines() override;
    void beforeFrame() override;
    // Live data is followed from the start, as the line strip follows it; stored data is not.
    void liveModeChanged(bool on) override;
    float secondsUntilViewMoves(float now) const override;
    int heldLineCount() const override { return int(m_lines.size()); }
    void drawFrame() override;

    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;

private:
    // The points a batch of stored data adds, per line in key order, with their lowest and
    // highest value.
    struct NewPoints
    {
        explicit NewPoints(QMap<QString, LineEntry> &lines);
        void add(int k, float t, float value)
        {
            const std::size_t at = std::size_t(k);
            low[at] = std::min(low[at], value);
            high[at] = std::max(high[at], value);
            const QVector3D &c = colours.at(k);
            lists[at].push_back({t, value, c.x(), c.y(), c.z()});
        }
        QHash<QString, int> lineIndex;
        QList<LineEntry *> entries;
        QList<QVector3D> colours;
        std::vector<float> low;
        std::vector<float> high;
        std::vector<std::vector<LineVertex>> lists;
    };
    // Adds the batch to its lines and their value ranges, bounds them and asks for a frame.
    void appendPoints(NewPoints &points);
    // The rows' values to their lines' points.
    void collectPoints(const RecordedRows &rows, NewPoints &points) const;

    void addSamples(const QList<LineSample> &samples);
    void addSample(const QString &key, float time, float value);
    // True when the key was one of the plot's.
    bool handlePlotKey(int key);
    void syncScrollBar();
    void onScrollBarRange(const ScrollBarModel::Range &range);

    // The extremes of the visible lines of each unit.
    QHash<QString, std::pair<float, float>> unitExtremes() const;
    std::pair<float, float> rangeOf(
        const LineEntry &entry, const QHash<QString, std::pair<float, float>> &units) const;
    void drawLines();
    void drawOverlay();
    void drawLegend();
    void drawValueAxes(const QRect &plot);
    // The value axes wanted for the lines, before the window's width bounds them.
    QList<ValueScale> wantedValueScales() const;

    QMap<QString, LineEntry> m_lines;
    YAxisConfig m_yAxis;
    int m_yAxisMode = NORMALIZED;
    QPointer<QWidget> m_container;

    UnifiedView m_view;
    bool m_showLegend = true;
    bool m_showGrid = true;
    bool m_showAxis = true;
    bool m_showScrollBar = true;
    bool m_panning = false;
    int m_mouseX = -1;
    bool m_cursorLineEnabled = true;
    bool m_sharedCursor = false;
    qint64 m_sharedMs = 0;
    int m_framebufferWidth = 0;
    int m_framebufferHeight = 0;
    bool m_statusBoxEnabled = true;
    TextBlock m_debugOverlay;
    bool m_syncingScrollBar = false;
    QNanoScrollBar m_scrollBar;
    QNanoAxis m_xAxis;
    // The values' scales right of the plot, drawn one after another (see valueScales).
    QNanoAxis m_valueAxis;
    // Draws the lines of a recorded run, all in one call.
    LineBatch m_batch;
};
