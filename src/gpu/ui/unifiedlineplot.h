#pragma once
// Draws every numeric result of one job as a coloured line over one shared time axis, so that all
// values of the job compare at a glance: each line scaled to its own extremes (NORMALIZED) or all
// over one shared range (SHARED_SCALE), with a time axis and grid, a legend of the values under
// the cursor, a scroll bar over the whole history, zoom, pan, page-wise follow and a CSV export
// that pairs the lines' values by time.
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
#include "gpu/linesample.h"
#include "gpu/unifiedtimescaledraw.h"
#include "gpu/unifiedview.h"
#include "gpu/yaxisconfig.h"
#include "gpu/ui/gpuframeclock.h"
#include "gpu/ui/gputextfont.h"
#include "gpu/ui/qnanoaxis.h"
#include "gpu/ui/qnanoscrollbar.h"
#include "gpu/ui/textblock.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QOpenGLFunctions>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

class Line;
class QNanoPainter;
class QOpenGLShaderProgram;

class UnifiedLinePlot : public QNanoWindow, protected QOpenGLFunctions, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    using LinePtr = QSharedPointer<Line>;
    // Milliseconds since the epoch; the plot's notion of now (follow, F key, time origin).
    using Clock = std::function<qint64()>;
    // The mouse cursor in window coordinates, read at every frame for the cursor line.
    using CursorSource = std::function<QPoint()>;

    static constexpr int ReceiverIntervalMs = 2;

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
        bool visible = true;
    };

    // The parent is not used: the window is top level until a host embeds it in a container.
    explicit UnifiedLinePlot(QWidget *parent = nullptr);
    ~UnifiedLinePlot() override;

    // Creates the receiver once and starts draining every 2 ms; later calls do nothing.
    void start();
    // Only jobs of job's name reach the plot once started (hosts call start() first).
    void setJob(const CJob &job);
    const CJob &job() const { return m_filterJob; }
    // Off for stored data: no continuous redraw, and F does nothing.
    void setLiveMode(bool on);
    bool isLiveMode() const { return m_liveMode; }
    bool isFollowing() const { return m_view.followMode; }
    // The time origin, ms since the epoch; hosts of stored data set it before they feed.
    void setStartTime(qint64 ms) { m_startTime.store(ms, std::memory_order_release); }
    qint64 startTime() const { return m_startTime.load(std::memory_order_acquire); }
    // Hosts of stored jobs set its skip-unit-merge flag before the first job.
    JobResultListProcessor &processor() { return m_processor; }
    // The widget that hosts the window, remembered for the host.
    void setContainer(QWidget *container) { m_container = container; }
    QWidget *container() const { return m_container; }

    // Appends many stored jobs at once; GUI thread. The lines must exist (onNewJob first).
    void handleJobResultsBatch(const QList<CJob> &jobs);
    void addLine(const QString &name, const QColor &color, const QString &axis);
    void removeLine(const QString &name);
    // One row per distinct sample time with every line's value at that time; false without
    // lines (no file is made) or when the file cannot be written.
    bool exportToCsv(const QString &path);

    void handleJobResult(JobPtr job) override;
    QObject *asQObject() override { return this; }

    // Read access for hosts, tests and benchmarks.
    const QMap<QString, LineEntry> &lines() const { return m_lines; }
    const UnifiedView &view() const { return m_view; }
    int yAxisMode() const { return m_yAxisMode; }
    const YAxisConfig &yAxis() const { return m_yAxis; }
    bool isTranslating() const { return m_translate; }
    bool isScrollBarShown() const { return m_showScrollBar; }
    bool isDebugInfoShown() const { return m_showDebugInfo; }
    int retiredLineCount() const { return int(m_retiredLines.size()); }
    int framesPainted() const { return m_frames; }
    // The last frame's CPU time and, while the debug lines are shown, its GPU wait (ms).
    double lastCpuFrameMs() const { return m_cpuFrameMs; }
    double lastGpuFrameMs() const { return m_gpuFrameMs; }
    // Shows [start, end] seconds after the time origin; following goes on as it was.
    void setVisibleWindow(float start, float end);
    // The plot rectangle in window pixels.
    QRect plotRect() const;

    // Replaces the system clock (and takes the time origin from it anew) and the mouse cursor,
    // so that a frame can be reproduced exactly.
    void setClock(Clock clock);
    void setCursorSource(CursorSource source) { m_cursorSource = std::move(source); }

public slots:
    // From the receiver's thread: queues a copy to the window's thread; there the lines of the
    // job's numeric results are created (never removed) and labelled.
    void onNewJob(const CJob &job) override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void onNewJobMainThread(const CJob &job);
    // The job's result rows, translated while translating.
    QMap<int, CJobResult> rowsOf(const CJob &job);
    void addSamples(const QList<LineSample> &samples);
    void addSample(const QString &key, float time, float value);
    // True when the key was one of the plot's.
    bool handlePlotKey(int key);
    void relabelLines();
    void releaseRetiredLines();
    // With the context current: the program and painter go, lines keep their points (they are
    // uploaded again by the next context), retired lines are released.
    void releaseGlResources();
    void setUpGl();
    void syncScrollBar();
    void onScrollBarRange(const ScrollBarModel::Range &range);
    float nowSeconds() const;
    QPoint cursorPosition() const;
    QNanoFont textFont() const;

    void drawLines();
    void drawOverlay();
    void drawLegend();

    QMap<QString, LineEntry> m_lines;
    QList<LinePtr> m_retiredLines;
    YAxisConfig m_yAxis;
    int m_yAxisMode = NORMALIZED;
    std::atomic<qint64> m_startTime{0};
    CJob m_job;
    bool m_hasJob = false;
    CJob m_filterJob;
    JobResultListProcessor m_processor;
    bool m_translate = false;
    bool m_liveMode = false;
    QPointer<QWidget> m_container;

    UnifiedView m_view;
    bool m_showLegend = true;
    bool m_showGrid = true;
    bool m_showAxis = true;
    bool m_showScrollBar = true;
    bool m_showDebugInfo = false;
    bool m_panning = false;
    double m_cpuFrameMs = 0.0;
    double m_gpuFrameMs = 0.0;
    int m_mouseX = -1;
    bool m_cursorLineEnabled = true;
    int m_framebufferWidth = 0;
    int m_framebufferHeight = 0;
    bool m_statusBoxEnabled = true;
    TextBlock m_debugOverlay;
    bool m_syncingScrollBar = false;
    QNanoScrollBar m_scrollBar;
    QNanoAxis m_xAxis;
    std::unique_ptr<UnifiedTimeScaleDraw> m_timeScaleDraw;

    GpuReceiverLink m_link;
    GpuWindowMetrics m_metrics;
    GpuFrameClock m_frameClock;
    QMetaObject::Connection m_liveConnection;
    Clock m_clock;
    CursorSource m_cursorSource;

    std::unique_ptr<QNanoPainter> m_painter;
    QOpenGLShaderProgram *m_program = nullptr;
    GpuTextFont m_text;
    int m_frames = 0;
};
