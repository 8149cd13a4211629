/*
 * Runs the life of a plotting window around the lines its derived class holds. Job callbacks copy
 * their job and pass it to the window's thread; points added to lines are kept in bounds by
 * coarsening recorded runs or dropping the oldest points. paintGL sets up GL when needed, lets
 * drawFrame draw, times it, frees retired lines and asks the pacer for another frame while uploads
 * remain. A live painter is the sign that GL objects exist, so paintGL, warmUpStep and
 * releaseGlResources test it first.
 */
#include "gpu/ui/gpulinewindow.h"

#include "core/appsettings.h"
#include "core/translationmgr.h"
#include "core/morvalog.h"
#include "core/unitsystem.h"
#include "gpu/gpuhandoff.h"
#include "core/linelevelofdetail.h"
#include "gpu/stripresults.h"
#include "gpu/ui/gpusharegroup.h"
#include "gpu/ui/gpusurfaceformat.h"
#include "gpu/ui/gpuwarmupqueue.h"
#include "gpu/ui/gpuwindowframe.h"
#include "gpu/ui/line.h"
#include "gpu/ui/lineshaderprogram.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QCursor>
#include <QDateTime>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPlatformSurfaceEvent>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>

#ifndef GL_MULTISAMPLE
// For GL headers that do not define it, such as those of OpenGL ES.
#define GL_MULTISAMPLE 0x809D
#endif

namespace {

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The window kinds whose drawing the process's one context has opened (warmUpStep); GUI thread.
QSet<QByteArray> &warmedKinds()
{
    // One set for the whole process and without a lock, hence the rule that only the GUI thread
    // touches it.
    static QSet<QByteArray> kinds;
    return kinds;
}

} // namespace

GpuLineWindow::GpuLineWindow(const GlSetup &setup)
    : QNanoWindow(nullptr)
    , m_metrics(setup.className)
    , m_setup(setup)
    , m_windowName(setup.className.toUtf8())
    , m_link(*this)
    , m_clock(systemClock)
    , m_pacer(new GpuRepaintPacer(this))
{
    m_translate = AppSettings::instance().get(SettingsKeys::PlotWindowTranslate);
    // The release store pairs with the acquire load in startTime(), so other threads may read the
    // origin while it is replaced.
    m_startTime.store(m_clock(), std::memory_order_release);
    setFormat(gpuSurfaceFormat(true));
}

// Defined here, where QNanoPainter is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
GpuLineWindow::~GpuLineWindow() = default;

// The smaller of the per-line limit and an equal share of the run's points. With 100000 per line,
// 2000000 for the run and 40 lines, each line keeps 50000. No lines count as one, which avoids a
// division by zero, and a per-line limit below 1 yields 0, meaning unbounded.
std::size_t GpuLineWindow::recordedLineLimit() const
{
    std::size_t limit = std::size_t(std::max(m_maxPointsPerLine, 0));
    if (limit > 0)
        limit = std::min(limit, m_recordedRunPoints / std::size_t(std::max(heldLineCount(), 1)));
    return limit;
}

std::size_t GpuLineWindow::wholeRunLimit() const
{
    const std::size_t limit = recordedLineLimit();
    return m_keepsFinerLevels ? limit / 2 : limit;
}

// Serials repeat their share every eight lines. For a limit of 32000, serial 0 keeps all 32000,
// serial 3 gives up 32000 * 3 / 32 = 3000 and keeps 29000, serial 7 keeps 25000, and serial 8 is
// back at 32000.
std::size_t GpuLineWindow::staggeredLimit(std::size_t limit, unsigned serial)
{
    return limit - limit * (serial % StaggerSteps) / (4 * StaggerSteps);
}

void GpuLineWindow::boundLine(Line &line)
{
    // A recorded run is shown whole: past the limit its line keeps all its history at a coarser
    // detail, so the limit bounds the memory, not the time the plot covers.
    const std::size_t limit = wholeRunLimit();
    // Live lines, and limits too small to halve or absent (0), fall through to dropping the oldest
    // points instead.
    if (!m_liveMode && limit > LineLevelOfDetail::HalvingBucket) {
        bool halved = false;
        const std::size_t own = staggeredLimit(limit, line.serial());
        // Repeats because one halving may not be enough; a return of 0 means nothing more can be
        // merged and ends the loop, even if the line is still over its limit.
        while (line.pointCount() > own && line.halveDetail() > 0)
            halved = true;
        if (halved && !m_historyHalved && m_setup.logger) {
            m_historyHalved = true;
            const log4cplus::Logger logger = morva::logger(m_setup.logger);
            if (logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL))
                logger.forcedLog(log4cplus::INFO_LOG_LEVEL,
                    morva::toLogText(QStringLiteral("line \"%1\" reached %2 points; its whole "
                                                    "history is kept at a coarser detail")
                                         .arg(line.name())
                                         .arg(m_maxPointsPerLine)),
                    __FILE__, __LINE__);
        }
        return;
    }
    const std::size_t drop = StripResults::pointsToDrop(
        line.pointCount(), std::size_t(std::max(m_maxPointsPerLine, 0)));
    if (drop == 0)
        return;
    if (m_droppedPoints == 0 && m_setup.logger) {
        // Once per window: the logger is looked up here, not cached for the call site.
        const log4cplus::Logger logger = morva::logger(m_setup.logger);
        if (logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL))
            logger.forcedLog(log4cplus::INFO_LOG_LEVEL,
                morva::toLogText(
                    QStringLiteral("line \"%1\" reached %2 points; the oldest points are "
                                   "dropped from now on")
                        .arg(line.name())
                        .arg(m_maxPointsPerLine)),
                __FILE__, __LINE__);
    }
    // Adds what the line reports as removed, not what was asked for. The total also guards the log
    // message above, so it must be raised after that test.
    m_droppedPoints += qint64(line.dropOldest(drop));
}

void GpuLineWindow::addRecorded(Line &line, std::vector<LineVertex> batch)
{
    const std::size_t limit = wholeRunLimit();
    // The line halves past its own limit after each batch: a quarter more holds a batch beyond it.
    const std::size_t room = !m_liveMode && limit > LineLevelOfDetail::HalvingBucket
        ? staggeredLimit(limit, line.serial()) + limit / 4
        : LineVertexStore::ChunkSize;
    // An empty batch adds nothing, but the line is still bounded below: its share may have shrunk
    // because more lines joined the run.
    if (!batch.empty())
        line.addRecordedPoints(std::move(batch), room);
    boundLine(line);
}

// The second isDirty test finds points that one upload left behind. The flag it sets is cleared
// before drawFrame and read after it in paintGL, which then requests a further frame.
void GpuLineWindow::uploadLine(Line &line)
{
    if (line.isDirty())
        line.uploadNew();
    if (line.isDirty())
        m_uploadPending = true;
}

// With 4 lines each may send 12000 / 4 = 3000 vertices; with 200 lines the share would be 60, so
// the minimum of 96 applies and the frame's total goes over 12000. A budget of 0 means no bound.
void GpuLineWindow::budgetLine(Line &line, int lines) const
{
    line.setDrawBudget(m_pacer->isSoftware()
            ? std::max(int(MinLineVertices), SoftwareFrameVertices / std::max(lines, 1))
            : 0);
}

void GpuLineWindow::drawDroppedCount(float right, float top, const QString &unit)
{
    if (!m_painter)
        return;
    const QString note = m_pacer->rateNote();
    if (m_droppedPoints <= 0 && note.isEmpty())
        return;
    m_painter->setFont(textFont());
    m_painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    m_painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
    if (m_droppedPoints > 0) {
        m_painter->setFillStyle(QColor(255, 160, 0, 220));
        m_painter->fillText(QStringLiteral("%1 oldest points dropped (limit %2 per %3)")
                                .arg(m_droppedPoints)
                                .arg(m_maxPointsPerLine)
                                .arg(unit),
            right, top);
        // Moves down only when the dropped count was drawn, so the rate note takes the top row
        // when it stands alone.
        top += float(m_text.textHeight + 4);
    }
    if (!note.isEmpty()) {
        m_painter->setFillStyle(QColor(170, 170, 170, 220));
        m_painter->fillText(note, right, top);
    }
}

void GpuLineWindow::takePlayed(const CJob &job)
{
    // Most jobs change nothing about the mark and end here without asking for a frame.
    if (!m_played.take(job))
        return;
    // The pacer belongs to the window's thread, so a call from another thread is queued to it
    // rather than made directly.
    if (QThread::currentThread() == thread())
        requestFrame();
    else
        QMetaObject::invokeMethod(
            this, [this] { requestFrame(); }, Qt::QueuedConnection);
}

void GpuLineWindow::joinTimeBase(
    const QString &timeBase, std::function<void(qint64)> moved, std::function<void()> hidden)
{
    if (m_hub) {
        // Removes both hub connections of this window before leaving; otherwise joining the same
        // hub again would run the old callbacks beside the new ones.
        disconnect(m_hub, nullptr, this, nullptr);
        m_hub->leave(this);
        m_hub = nullptr;
    }
    if (timeBase.isEmpty())
        return;
    m_hub = TimeCursorHub::join(timeBase, this);
    connect(m_hub, &TimeCursorHub::cursorMoved, this,
        [this, moved = std::move(moved)](qint64 ms, QObject *source) {
            // The hub also announces the positions this window itself sent; those are skipped, so
            // that moved only runs for other plots.
            if (source != this)
                moved(ms);
        });
    connect(m_hub, &TimeCursorHub::cursorHidden, this, std::move(hidden));
}

QString GpuLineWindow::rowTimeText(float x) const
{
    return QDateTime::fromMSecsSinceEpoch(startTime() + qRound64(double(x) * 1000.0))
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

void GpuLineWindow::drawPlayedMark()
{
    if (m_painter)
        PlayedMarkPainter::draw(*m_painter, m_played, playedMarkArea());
}

// The order matters: first nobody hears this window's signals any more, then the receiver stops
// feeding it, then the GL objects go. Call it from the derived destructor, since detachLines is
// virtual and has no implementation once that part of the object is gone.
void GpuLineWindow::tearDown()
{
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    m_link.shutdown();
    releaseGlResources();
}

// Reached both when the surface goes and from tearDown. Resetting the painter makes the second
// call return at once, and makes paintGL set everything up again if a new surface appears.
void GpuLineWindow::releaseGlResources()
{
    if (!m_painter)
        return; // no context was set up, or it was released already: no line holds GL objects
    makeCurrent();
    detachLines();
    releaseRetiredLines();
    // A program from the share group may be in use by other windows, so only one created by this
    // window is deleted.
    if (m_ownsProgram)
        delete m_program;
    m_program = nullptr;
    m_painter.reset();
    doneCurrent();
}

// Needs a current context. Lines that were never initialised hold no GL objects and are just let
// go.
void GpuLineWindow::releaseRetiredLines()
{
    for (const LinePtr &line : std::as_const(m_retiredLines)) {
        if (line->isInitialized())
            line->releaseGL();
    }
    m_retiredLines.clear();
    m_retiredLines.squeeze();
}

void GpuLineWindow::start()
{
    m_link.start(ReceiverIntervalMs);
}

void GpuLineWindow::setJob(const CJob &job)
{
    m_filterJob = job;
    m_link.setJobFilter(m_filterJob);
}

// The connection is kept so that switching off removes exactly this one. An unchanged mode returns
// early, which prevents a second connection and doubled planning.
void GpuLineWindow::setLiveMode(bool on)
{
    if (m_liveMode == on)
        return;
    m_liveMode = on;
    if (on)
        m_liveConnection
            = connect(this, &QNanoWindow::frameSwapped, this, &GpuLineWindow::planViewMove);
    else
        disconnect(m_liveConnection);
    liveModeChanged(on);
    update();
}

void GpuLineWindow::planViewMove()
{
    // A live view moves by itself only when its next page is due; new data asks on its own.
    const float seconds = secondsUntilViewMoves(nowSeconds());
    // An infinite wait plans nothing. A page due in 0.25 s asks for a frame in 251 ms: the extra
    // millisecond lands it after the turn, not just before. A time already past gives 1 ms.
    if (std::isfinite(seconds))
        m_pacer->requestIn(int(std::ceil(std::max(0.0f, seconds) * 1000.0f)) + 1);
}

void GpuLineWindow::setClock(Clock clock)
{
    // An empty function brings the system clock back. The origin is then read from the new clock,
    // so nowSeconds does not mix two clocks.
    m_clock = clock ? std::move(clock) : Clock(systemClock);
    m_startTime.store(m_clock(), std::memory_order_release);
}

float GpuLineWindow::nowSeconds() const
{
    return float(double(m_clock() - startTime()) / 1000.0);
}

QPoint GpuLineWindow::cursorPosition() const
{
    if (m_cursorSource)
        return m_cursorSource();
    return mapFromGlobal(QCursor::pos());
}

void GpuLineWindow::onNewJob(const CJob &job)
{
    // The lambda owns a copy, because the reference may be gone by the time the window's thread
    // runs it.
    gpu::runOnThreadOf(this, [this, copy = job]() { onNewJobMainThread(copy); });
}

void GpuLineWindow::onUnitsChanged(const CJob &job)
{
    gpu::runOnThreadOf(this, [this, copy = job]() {
        // Stored before the lines are restated, so that a later translate switch relabels from the
        // job in the new units.
        setCurrentJob(copy);
        restateLines(copy);
    });
}

GpuLineWindow::LinePtr GpuLineWindow::restatedLine(
    const Line &line, const QString &from, const QString &to)
{
    LinePtr copy = LinePtr::create();
    copy->setName(line.name());
    copy->setColor(line.color());
    copy->setLevelOfDetail(line.levelOfDetail());
    const UnitSystem::Linear linear
        = UnitSystem::between(from, to, UnitSystem::current().stoichRatio);
    // With no known conversion the copy is returned without points but with its name, colour and
    // detail setting, because mixing two quantities on one line would show wrong values.
    if (!linear.known) {
        MLOG_INFO("gpulinewindow",
            QStringLiteral("%1: '%2' is no '%3': the line starts over").arg(line.name(), from, to));
        return copy;
    }
    const LineVertexStore &points = line.points();
    std::vector<LineVertex> batch;
    batch.reserve(points.size());
    for (const LineVertex &vertex : points) {
        // Only y is converted; the time and the other vertex fields are carried over as they are.
        LineVertex restated = vertex;
        restated.y = float(linear.apply(double(vertex.y)));
        batch.push_back(restated);
    }
    copy->addPoints(batch);
    return copy;
}

QMap<int, CJobResult> GpuLineWindow::processedRows(const CJob &job)
{
    // Translation changes the job in place, so it works on a copy. The stored job thus stays
    // untranslated and toggleTranslate can switch the names both ways.
    CJob copy(job);
    if (m_translate)
        TranslationMgr::instance()->translateJob(copy);
    m_processor.processJob(copy);
    return m_processor.getResults();
}

void GpuLineWindow::setCurrentJob(const CJob &job)
{
    m_currentJob = job;
    m_hasJob = true;
}

void GpuLineWindow::toggleTranslate()
{
    m_translate = !m_translate;
    AppSettings::instance().setValue(SettingsKeys::PlotWindowTranslate, m_translate ? 1 : 0);
    if (m_hasJob)
        relabelLines(processedRows(m_currentJob));
}

bool GpuLineWindow::event(QEvent *event)
{
    // The context goes with the surface (closing, or a host that recreates its native window):
    // GL objects are given back while it can still be made current.
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        releaseGlResources();
    return QNanoWindow::event(event);
}

void GpuLineWindow::initializeGL()
{
    setUpGl();
}

// Runs from initializeGL, and from paintGL after a release. The GL functions must be resolved
// before glEnable is called, and the painter must exist before the text font is created from it.
// Without a current context nothing is created and later frames stay undrawn.
void GpuLineWindow::setUpGl()
{
    if (!GpuWindowFrame::hasCurrentContext(m_windowName.constData()))
        return;
    initializeOpenGLFunctions();
    m_pacer->detectRenderer();
    if (m_setup.multisample)
        glEnable(GL_MULTISAMPLE);
    m_painter = std::make_unique<QNanoPainter>();
    m_painter->setAntialias(0.0f);
    m_painter->setPixelAlign(QNanoPainter::PIXEL_ALIGN_HALF);
    m_painter->setPixelAlignText(QNanoPainter::PIXEL_ALIGN_HALF);
    m_program = GpuShareGroup::lineProgram(m_setup.shaderTag, m_setup.linkFailure);
    // No shared program came back, so this window builds its own and has to delete it.
    m_ownsProgram = !m_program;
    if (m_ownsProgram)
        m_program = createLineShaderProgram(m_setup.shaderTag, m_setup.linkFailure);
    m_text = GpuTextFont::create(m_painter.get());
}

bool GpuLineWindow::warmUpStep()
{
    enum Step { Lines, Text, GlyphCacheGrowth, Shapes, Paths, WholeFrame, Steps };
    if (!m_painter || !isExposed() || !context()) {
        // No context to open (it went, or the window is out of sight): the next frame is drawn
        // whole, as on any renderer.
        m_warmUp = WarmUp::Done;
        requestFrame();
        return false;
    }
    makeCurrent();
    // Counted up before the work, so each call takes the next step.
    const int step = m_warmUpSteps++;
    const double dpr = devicePixelRatio();
    glViewport(0, 0, int(width() * dpr), int(height() * dpr));
    switch (step) {
    case Lines:
        if (m_program) {
            // A throwaway line of two points, the least that draws a segment. Its GL objects are
            // released in this same step, while the context is current.
            Line line;
            line.addPoint(QVector2D(0.0f, 0.0f), QVector3D(0.0f, 0.0f, 0.0f));
            line.addPoint(QVector2D(1.0f, 1.0f), QVector3D(0.0f, 0.0f, 0.0f));
            line.xMin = 0.0f;
            line.xMax = 1.0f;
            line.setViewport(QRect(0, 0, 2, 2));
            glLineWidth(1.0f);
            m_program->bind();
            line.initializeGL(m_program);
            line.uploadNew();
            line.updateTransform();
            line.draw();
            m_program->release();
            line.releaseGL();
        }
        break;
    case Text:
        m_painter->beginFrame(float(width()), float(height()), float(dpr));
        m_painter->setFont(textFont());
        m_painter->setFillStyle(QColor(255, 255, 255));
        m_painter->fillText(QStringLiteral("0.5 s"), 0.0f, 0.0f);
        m_painter->setFillStyle(QColor(170, 170, 170, 220));
        m_painter->fillText(QStringLiteral("0.5 s"), 0.0f, 0.0f);
        m_painter->endFrame();
        break;
    case GlyphCacheGrowth: {
        // The glyph cache's texture grows by drawing the old one into a larger one: a state of
        // its own, and the costliest to compile.
        QString glyphs;
        // All 94 printable ASCII characters after the space in one text, enough different glyphs
        // to make the cache grow.
        for (char c = '!'; c <= '~'; ++c)
            glyphs.append(QLatin1Char(c));
        m_painter->beginFrame(float(width()), float(height()), float(dpr));
        m_painter->setFont(textFont());
        m_painter->setFillStyle(QColor(255, 255, 255));
        m_painter->fillText(glyphs, 0.0f, 0.0f);
        m_painter->endFrame();
        break;
    }
    case Shapes:
        m_painter->beginFrame(float(width()), float(height()), float(dpr));
        // Opaque and see-through, as the overlay's frames, axes, cursors and legends are.
        for (const int alpha : {255, 128}) {
            m_painter->beginPath();
            m_painter->rect(0.0f, 0.0f, 2.0f, 2.0f);
            m_painter->setFillStyle(QColor(0, 0, 0, alpha));
            m_painter->fill();
            m_painter->setStrokeStyle(QColor(0, 0, 0, alpha));
            m_painter->setLineWidth(1.0f);
            m_painter->stroke();
        }
        m_painter->endFrame();
        break;
    case Paths:
        m_painter->beginFrame(float(width()), float(height()), float(dpr));
        for (const int alpha : {255, 140}) {
            m_painter->beginPath();
            m_painter->roundedRect(0.0f, 0.0f, 4.0f, 4.0f, 1.0f);
            m_painter->circle(2.0f, 2.0f, 1.0f);
            m_painter->setFillStyle(QColor(0, 0, 0, alpha));
            m_painter->fill();
        }
        m_painter->endFrame();
        break;
    // The whole-frame step. It draws outside paintGL, so it does not count in m_frames, and the
    // frame requested below is the first one shown.
    default:
        m_uploadPending = false;
        drawFrame();
        break;
    }
    doneCurrent();
    // Step 4 gives 5 < 6 and stays queued; step 5, the whole frame, gives 6 and finishes the
    // warm-up.
    if (step + 1 < Steps)
        return true;
    m_warmUp = WarmUp::Done;
    warmedKinds().insert(m_windowName);
    requestFrame();
    return false;
}

void GpuLineWindow::resizeGL(int w, int h)
{
    if (!m_painter)
        return; // no context to draw with
    const double dpr = devicePixelRatio();
    // The viewport is in device pixels: 800 by 600 at ratio 1.5 becomes 1200 by 900.
    glViewport(0, 0, int(w * dpr), int(h * dpr));
}

QNanoFont GpuLineWindow::textFont() const
{
    return textFont(float(m_text.textPointSize));
}

QNanoFont GpuLineWindow::textFont(float pointSize) const
{
    // Works on a copy, so the size and blur set here do not leak into the font other callers start
    // from.
    QNanoFont font = m_text.font;
    font.setPointSize(pointSize);
    font.setBlur(0.0f);
    return font;
}

void GpuLineWindow::paintGL()
{
    PerfTimer::Scope measure(m_metrics.paintGL());
    m_frameClock.start();
    m_pacer->frameStarted();
    beforeFrame();
    if (!m_painter && QOpenGLContext::currentContext())
        setUpGl(); // the context outlived a surface that was given back
    if (!m_painter)
        return; // no context to draw with
    // The one context met this kind's program and drawing states in an earlier window already.
    if (m_warmUp != WarmUp::Done && warmedKinds().contains(m_windowName))
        m_warmUp = WarmUp::Done;
    if (m_warmUp != WarmUp::Done && m_pacer->isSoftware()) {
        // Blank until the window's drawing has opened: the steps come one a pass.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Repaints can come while the steps are still waiting; the Queued state keeps the window
        // from being enqueued twice.
        if (m_warmUp == WarmUp::NotStarted) {
            m_warmUp = WarmUp::Queued;
            GpuWarmUpQueue::enqueue(this, [this] { return warmUpStep(); });
        }
        return;
    }
    // Reached at once on a hardware renderer, which skips the warm-up altogether.
    m_warmUp = WarmUp::Done;
    m_uploadPending = false;
    drawFrame();
    // Read before finishGpu, so that the wait for the GPU is not counted as CPU time.
    m_cpuMs = m_frameClock.cpuMs();
    m_gpuMs = m_frameClock.finishGpu(this, m_debugShown, m_metrics);
    // After the frame, with the context still current: lines taken out of the window can give back
    // their GL objects here.
    releaseRetiredLines();
    ++m_frames;
    if (m_uploadPending)
        m_pacer->request(); // the rest of a stored batch goes up in the frames that follow
}
