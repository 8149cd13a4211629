#pragma once
// What the GL line windows (the line strip window, the unified line plot) have in common: the
// receiver that feeds them live with its job filter, live repainting, the clock and time origin,
// the mouse cursor they read, the translated rows of a job, the painter, shader program and text
// font they draw with, the lines retired until the next frame, the frame's timing and the release
// of every GL object while the context can still be made current, and the played mark while the
// values it is fed are played. A window supplies its lines and what a frame draws.
//
// The window, its GL objects and lines live on the GUI thread; handleJobResult and onNewJob are
// called on the shared worker thread and only hand data over with queued calls.

#include "core/cjob.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobresultlistprocessor.h"
#include "core/linevertex.h"
#include "gpu/gpureceiverlink.h"
#include "gpu/gpuwindowmetrics.h"
#include "gpu/ui/gpuframeclock.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "gpu/ui/gputextfont.h"
#include "gpu/ui/playedmarkpainter.h"
#include "platform/vectorpainter/qnanowindow.h"
#include "plots/timecursorhub.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QOpenGLFunctions>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class Line;
class QNanoPainter;
class QOpenGLShaderProgram;

class GpuLineWindow : public QNanoWindow, protected QOpenGLFunctions, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    using LinePtr = QSharedPointer<Line>;
    // Milliseconds since the epoch; the window's notion of now (follow, F key, time origin).
    using Clock = std::function<qint64()>;
    // The mouse cursor in window coordinates, read at every frame.
    using CursorSource = std::function<QPoint()>;

    static constexpr int ReceiverIntervalMs = 2;
    // The vertices the lines of one frame send together at most while a software renderer draws:
    // it spends about half a microsecond of the GUI thread on each, so a frame's lines stay within
    // about 6 ms however many lines and points the window shows, which leaves the overlay's text
    // and a piece of a load room within a frame. A line is drawn with at least MinLineVertices.
    static constexpr int SoftwareFrameVertices = 12000;
    static constexpr int MinLineVertices = 96;

    // The derived window's destructor calls tearDown() while its lines still exist.
    ~GpuLineWindow() override;

    // Creates the receiver once and starts draining every 2 ms; later calls do nothing.
    void start();
    // Only jobs of job's name reach the window once started (hosts call start() first).
    void setJob(const CJob &job);
    const CJob &job() const { return m_filterJob; }
    // On: after each shown frame, the next is planned for when the view turns its page by itself
    // (new data asks for its own). Off for stored data.
    void setLiveMode(bool on);
    bool isLiveMode() const { return m_liveMode; }
    // The time origin, ms since the epoch; hosts of stored data set it before they feed. Samples
    // already stored keep their times.
    void setStartTime(qint64 ms) { m_startTime.store(ms, std::memory_order_release); }
    qint64 startTime() const { return m_startTime.load(std::memory_order_acquire); }
    // The clock time of a row at x (seconds since the time origin), as a cursor shows it.
    QString rowTimeText(float x) const;
    // Hosts of stored jobs set its skip-unit-merge flag before the first job.
    JobResultListProcessor &processor() { return m_processor; }
    bool isTranslating() const { return m_translate; }

    // Points each line keeps; beyond it the oldest are dropped, a tenth of the limit at a time,
    // and counted. Below 1: no limit. Read from the settings at construction.
    int maxPointsPerLine() const { return m_maxPointsPerLine; }
    void setMaxPointsPerLine(int points) { m_maxPointsPerLine = points; }
    // The points all lines of a recorded run keep together at most (each line also within
    // maxPointsPerLine): memory for the whole run, however many results it has.
    std::size_t recordedRunPoints() const { return m_recordedRunPoints; }
    void setRecordedRunPoints(std::size_t points) { m_recordedRunPoints = points; }
    static constexpr std::size_t DefaultRecordedRunPoints = 2000000;
    // The points a line of a recorded run keeps: within maxPointsPerLine and its share of
    // recordedRunPoints; 0 without a bound.
    std::size_t recordedLineLimit() const;
    // On: a recorded line's whole run keeps within half its limit, and finer levels of stretches
    // read again (Line::keepFinerLevel) share the other half, so all together stay within it.
    void setKeepsFinerLevels(bool on) { m_keepsFinerLevels = on; }
    // The points the whole run of a recorded line keeps, and those its finer levels share.
    std::size_t wholeRunLimit() const;
    std::size_t finerLevelsLimit() const { return recordedLineLimit() - wholeRunLimit(); }
    // The limit a recorded line of serial keeps its whole run within: limit less up to a
    // quarter, by StaggerSteps steps from line to line. The lines of a run grow in step, and each
    // halving walks its line and builds its level of detail anew: with one limit they would all
    // halve in the same piece of feeding, a stall that grows with the number of lines; staggered,
    // a piece halves about one line in StaggerSteps.
    static constexpr unsigned StaggerSteps = 8;
    static std::size_t staggeredLimit(std::size_t limit, unsigned serial);
    // Oldest points dropped so far by the limit, over all lines.
    qint64 droppedPoints() const { return m_droppedPoints; }

    int retiredLineCount() const { return int(m_retiredLines.size()); }
    // Frames drawn whole; not the blank ones a software renderer shows while the window's drawing
    // opens in steps (see warmUpStep).
    int framesPainted() const { return m_frames; }
    // While a software renderer's window opens its drawing in steps before its first whole frame.
    bool isWarmingUp() const { return m_warmUp == WarmUp::Queued; }
    // The label texts of every axis the last frame drew: its time axis and its value axes, each
    // with the name of what it measures.
    struct DrawnAxis
    {
        enum Kind { Time, Value };
        Kind kind = Value;
        QString name;
        QStringList labels;
    };
    const QList<DrawnAxis> &drawnAxes() const { return m_drawnAxes; }
    GpuRepaintPacer *pacer() const { return m_pacer; }
    const PlayedMark &playedMark() const { return m_played; }
    // Where the played mark stands while it is shown.
    QRectF playedMarkArea() const { return PlayedMarkPainter::area(QPointF(6.0, 6.0)); }
    // The last frame's CPU time and, while the debug overlay is shown, its GPU wait (ms).
    double lastCpuFrameMs() const { return m_cpuMs; }
    double lastGpuFrameMs() const { return m_gpuMs; }

    // Replaces the system clock (and takes the time origin from it anew) and the mouse cursor,
    // so that a frame can be reproduced exactly.
    void setClock(Clock clock);
    void setCursorSource(CursorSource source) { m_cursorSource = std::move(source); }

    QObject *asQObject() override { return this; }

    // A new line with line's points, each y restated by the map from unit from to unit to (the
    // same values in another unit); empty when the two units measure no common quantity, so the
    // line starts over in the new unit. Name, colour and detail setting are line's.
    static LinePtr restatedLine(const Line &line, const QString &from, const QString &to);

public slots:
    // From the receiver's thread: queues a copy to onNewJobMainThread; on the window's thread it
    // runs at once.
    void onNewJob(const CJob &job) override;
    // From the receiver's thread: queues a copy to restateLines.
    void onUnitsChanged(const CJob &job) override;

protected:
    // How the window names itself: in its metrics and warnings (className) and in its shader
    // sources and link failure warning; multisample turns GL_MULTISAMPLE on for its lines.
    struct GlSetup
    {
        QString className;
        QString shaderTag;
        QString linkFailure;
        bool multisample = false;
        // The program log's logger of the window (a string literal).
        const char *logger = nullptr;
    };

    explicit GpuLineWindow(const GlSetup &setup);

    // On the window's thread: the lines of job's results.
    virtual void onNewJobMainThread(const CJob &job) = 0;
    // The lines' names anew from the job's rows, after the translate switch changed.
    virtual void relabelLines(const QMap<int, CJobResult> &rows) = 0;
    // On the window's thread: job's results arrive in other units than the lines hold (the
    // user's unit system changed). Each line whose unit changed is replaced by one restated in
    // the new unit (restatedLine) and relabelled, so its history stays and its scale follows.
    virtual void restateLines(const CJob &job) = 0;

    // Context current: every line forgets its GL objects and keeps its points, which the next
    // context uploads again.
    virtual void detachLines() = 0;
    // Every frame, before the context is looked at (a window without one still moves its view).
    virtual void beforeFrame() { }
    // The frame's drawing; painter and program exist and the context is current.
    virtual void drawFrame() = 0;
    virtual void liveModeChanged(bool on) { Q_UNUSED(on); }
    // The lines the window holds, which share the points a recorded run may keep.
    virtual int heldLineCount() const = 0;
    // Seconds from now (seconds since the time origin) until the view moves by itself (a live
    // view following the newest data turns its page); infinity when it does not.
    virtual float secondsUntilViewMoves(float now) const
    {
        Q_UNUSED(now);
        return std::numeric_limits<float>::infinity();
    }

    // From the receiver's thread: hands the samples of a job to add on the window's thread;
    // nothing when there are none.
    template <typename Window, typename Sample>
    void queueSamples(QList<Sample> samples, void (Window::*add)(const QList<Sample> &))
    {
        if (samples.isEmpty())
            return;
        Window *window = static_cast<Window *>(this);
        QMetaObject::invokeMethod(
            this, [window, add, samples = std::move(samples)]() { (window->*add)(samples); },
            Qt::QueuedConnection);
    }
    // Keeps a line within the point limit, counting what it drops.
    void boundLine(Line &line);
    // Adds recorded points to line and keeps it within the limit: a line of a run kept within a
    // limit takes the room its limit needs at its first batch, not a whole chunk.
    void addRecorded(Line &line, std::vector<LineVertex> batch);
    // In a frame, context current: uploads what line holds beyond its GPU copy, a bounded share
    // per frame; while some is left another frame follows.
    void uploadLine(Line &line);
    // In a frame, before line is drawn as one of lines: on a software renderer its share of
    // SoftwareFrameVertices, at least MinLineVertices; elsewhere no bound.
    void budgetLine(Line &line, int lines) const;
    // New data or a view that moves: one frame, paced (GpuRepaintPacer).
    void requestFrame() { m_pacer->request(); }
    // Any thread, for every job the window is fed live: a job played where the last was live, or
    // the other way round, asks for a frame that shows or drops the played mark.
    void takePlayed(const CJob &job);
    // In a frame, over everything else: the played mark while it is shown.
    void drawPlayedMark();
    // Leaves the cursor hub the window is in and joins that of timeBase (none when empty): moved
    // runs for each instant another plot of the base points at (or the hub freezes on), hidden
    // when that cursor goes.
    void joinTimeBase(
        const QString &timeBase, std::function<void(qint64)> moved, std::function<void()> hidden);
    // The notes of the overlay, right-aligned from (right, top) down: the dropped count once
    // points were dropped (unit names what the limit is counted per: "strip", "line"), and the
    // frame rate's bound while a software renderer draws.
    void drawDroppedCount(float right, float top, const QString &unit);
    // Stops the receiver (no handler call runs or starts after it) and gives the GL objects back.
    void tearDown();
    // With the context current: the program and painter go, lines keep their points, retired
    // lines are released. Nothing without a painter.
    void releaseGlResources();
    void releaseRetiredLines();
    // The job's result rows, translated while translating.
    QMap<int, CJobResult> processedRows(const CJob &job);
    // Remembers job as the one the lines were made for, for relabelling.
    void setCurrentJob(const CJob &job);
    // The T key: the choice is stored for the next window and the lines are relabelled.
    void toggleTranslate();
    float nowSeconds() const;
    QPoint cursorPosition() const;
    // The text font at the text point size, or at pointSize.
    QNanoFont textFont() const;
    // Frame by frame: forget the axes of the last frame, then note each one drawn.
    void clearDrawnAxes() { m_drawnAxes.clear(); }
    void noteDrawnAxis(DrawnAxis::Kind kind, const QString &name, const QStringList &labels)
    {
        m_drawnAxes.append({kind, name, labels});
    }
    QNanoFont textFont(float pointSize) const;

    bool event(QEvent *event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    JobResultListProcessor m_processor;
    bool m_translate = false;
    // While on, the window shows its debug lines and each frame times the GPU.
    bool m_debugShown = false;
    QList<LinePtr> m_retiredLines;
    GpuWindowMetrics m_metrics;
    std::unique_ptr<QNanoPainter> m_painter;
    // The group's program where the context shares with GpuShareGroup, else the window's own.
    QOpenGLShaderProgram *m_program = nullptr;
    GpuTextFont m_text;
    QList<DrawnAxis> m_drawnAxes;
    QPointer<TimeCursorHub> m_hub;

private:
    // Live mode, after each shown frame.
    void planViewMove();
    // On a software renderer a context compiles code for each program and state it first draws
    // with. Before the first whole frame of the process's first window of a kind, the one context
    // meets them one step an event-loop pass (GpuWarmUpQueue): the lines' program, the overlay's
    // text, its shapes, then a whole frame that is not shown; later windows of the kind draw at
    // once. Context made current here; true while steps follow.
    bool warmUpStep();
    // The painter, the shader program and the text font; context current.
    void setUpGl();

    const GlSetup m_setup;
    const QByteArray m_windowName;
    GpuReceiverLink m_link;
    CJob m_filterJob;
    CJob m_currentJob;
    bool m_hasJob = false;
    bool m_liveMode = false;
    QMetaObject::Connection m_liveConnection;
    std::atomic<qint64> m_startTime{0};
    Clock m_clock;
    CursorSource m_cursorSource;
    GpuFrameClock m_frameClock;
    int m_maxPointsPerLine = 0;
    std::size_t m_recordedRunPoints = DefaultRecordedRunPoints;
    bool m_keepsFinerLevels = false;
    bool m_historyHalved = false; // logged once a window
    qint64 m_droppedPoints = 0;
    double m_cpuMs = 0.0;
    double m_gpuMs = 0.0;
    int m_frames = 0;
    bool m_uploadPending = false;
    bool m_ownsProgram = false;
    enum class WarmUp { NotStarted, Queued, Done };
    WarmUp m_warmUp = WarmUp::NotStarted;
    int m_warmUpSteps = 0;
    PlayedMark m_played;
    GpuRepaintPacer *m_pacer;
};
