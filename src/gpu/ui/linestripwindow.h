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

#include "core/cjob.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobresultlistprocessor.h"
#include "gpu/gpureceiverlink.h"
#include "gpu/gpuwindowmetrics.h"
#include "gpu/linestriplayout.h"
#include "gpu/linestripsample.h"
#include "gpu/linestripview.h"
#include "gpu/ui/gpuframeclock.h"
#include "gpu/ui/gputextfont.h"
#include "gpu/ui/infolegend.h"
#include "gpu/ui/qnanoaxis.h"
#include "gpu/ui/qnanoscrollbar.h"
#include "gpu/ui/textblock.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QColor>
#include <QList>
#include <QOpenGLFunctions>
#include <QPoint>
#include <QPointF>
#include <QSharedPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class Line;
class QNanoPainter;
class QOpenGLShaderProgram;
class QWidget;

class LineStripWindow : public QNanoWindow, protected QOpenGLFunctions, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    using LinePtr = QSharedPointer<Line>;
    // Milliseconds since the epoch; the window's notion of now (follow, F key, time origin).
    using Clock = std::function<qint64()>;
    // The mouse cursor in window coordinates, for the cursor marker and read-outs.
    using CursorSource = std::function<QPoint()>;

    static constexpr int ReceiverIntervalMs = 2;

    // The parent is not used: the window is top level until a host embeds it in a container.
    explicit LineStripWindow(QWidget *parent = nullptr);
    ~LineStripWindow() override;

    // Creates the receiver once and starts draining every 2 ms; later calls do nothing.
    void start();
    // The job shown; filters the receiver to it once started (hosts call start() first).
    void setJob(const CJob &job);
    // Off for stored data: no continuous redraw and no following.
    void setLiveMode(bool on);
    bool isLiveMode() const { return m_view.liveMode; }
    bool isFollowing() const { return m_view.follow; }
    // Shows [start, end] seconds after the time origin; following goes on as it was.
    void setVisibleWindow(float start, float end);
    // Samples already stored keep their times.
    void setStartTime(qint64 ms);
    qint64 startTime() const { return m_timeOrigin.load(std::memory_order_acquire); }
    // Appends many stored jobs at once; GUI thread. Nothing before the strips exist.
    void handleJobResultsBatch(const QList<CJob> &jobs);
    // True when every point was written; false without strips or when the file cannot be
    // written (nothing is left behind then).
    bool exportToCsv(const QString &path);
    // Hosts of stored jobs set its skip-unit-merge flag before the first job.
    JobResultListProcessor &processor() { return m_processor; }

    void handleJobResult(JobPtr job) override;
    QObject *asQObject() override { return this; }

    // Read access for hosts and tests.
    const LineStripView &view() const { return m_view; }
    int lineCount() const { return int(m_lines.size()); }
    const Line *line(int index) const { return index >= 0 && index < m_lines.size() ? m_lines.at(index).get() : nullptr; }
    QStringList lineNames() const;
    bool isInitialised() const { return m_initialised.load(std::memory_order_acquire); }
    bool isDebugOverlayOn() const { return m_debugOverlay; }
    bool isInfoLegendOn() const { return m_infoLegend; }
    bool isScrollBarVisible() const { return m_scrollBar.isVisible(); }
    bool isTranslating() const { return m_translate; }
    int retiredLineCount() const { return int(m_retiredLines.size()); }
    int framesPainted() const { return m_frames; }
    // Oldest points dropped so far by the per-strip limit (over all strips).
    qint64 droppedPoints() const { return m_droppedPoints; }
    // Read from the settings at construction; beyond it the oldest points of a strip go first.
    int maxPointsPerStrip() const { return m_maxPointsPerStrip; }
    // Below 1: no limit.
    void setMaxPointsPerStrip(int points) { m_maxPointsPerStrip = points; }
    // Jobs that reached the strips through the live feed and the GUI time they took.
    struct FeedStats
    {
        quint64 jobs = 0;
        qint64 nanoseconds = 0;
    };
    FeedStats liveFeedStats() const { return m_feedStats; }

    // Replaces the system clock (and takes the time origin from it anew) and the mouse cursor,
    // so that a frame can be reproduced exactly.
    void setClock(Clock clock);
    void setCursorSource(CursorSource source) { m_cursorSource = std::move(source); }

public slots:
    void onJobFinished(const CJob &job, int result);
    // From the receiver's thread: queues a copy to onNewJobMainThread; on the window's thread
    // it builds the strips at once.
    void onNewJob(const CJob &job) override;
    // Replaces the strips by one per numeric result of job.
    void onNewJobMainThread(const CJob &job);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    struct CursorValue
    {
        float value = 0.0f;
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
    void handleJobResultMainThread(const CJob &job);
    // Keeps a strip within the point limit, counting what it drops.
    void boundLine(Line &line);
    void relabelLines();
    void retireLine(const LinePtr &line);
    void releaseRetiredLines();
    // With the context current: the program and painter go, strips keep their points (they are
    // uploaded again by the next context), retired strips are released.
    void releaseGlResources();
    // The painter, the shader program and the text font; context current.
    void setUpGl();
    void syncScrollBar();
    void onScrollBarRange(const ScrollBarModel::Range &range);
    float nowSeconds() const;
    QPoint cursorPosition() const;
    QNanoFont labelFont(float pointSize) const;

    void drawStripLines(const LineStripLayout &layout);
    void drawAxes(const LineStripLayout &layout);
    void updateCursorValues(const LineStripLayout &layout);
    void drawStripLabels(const LineStripLayout &layout);
    void drawInfoLegend();
    void drawStatus(const LineStripLayout &layout);
    void drawDebugOverlay(const LineStripLayout &layout);

    // Strips and the results they came from, in strip order.
    QList<LinePtr> m_lines;
    QList<CJobResult> m_selectedResults;
    QList<QVector3D> m_lineColours;
    CJob m_currentJob;
    bool m_hasJob = false;
    CJob m_filterJob;
    std::atomic<qint64> m_timeOrigin{0};
    std::atomic<bool> m_initialised{false};
    bool m_translate = false;
    LineStripView m_view;
    QList<LinePtr> m_retiredLines;
    JobResultListProcessor m_processor;
    bool m_debugOverlay = false;
    bool m_infoLegend = false;
    int m_maxPointsPerStrip = 0;
    qint64 m_droppedPoints = 0;
    FeedStats m_feedStats;

    GpuReceiverLink m_link;
    GpuWindowMetrics m_metrics;
    GpuFrameClock m_frameClock;
    QMetaObject::Connection m_liveConnection;
    Clock m_clock;
    CursorSource m_cursorSource;

    std::unique_ptr<QNanoPainter> m_painter;
    QOpenGLShaderProgram *m_program = nullptr;
    GpuTextFont m_text;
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

    double m_cpuMs = 0.0;
    double m_gpuMs = 0.0;
    int m_frames = 0;
};
