#include "gpu/ui/gpurepaintpacer.h"

#include "core/guipass.h"
#include "gpu/ui/gpurenderer.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintDeviceWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

qint64 pacerSteadyClock()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

// Every pacer of the program; GUI thread.
QList<GpuRepaintPacer *> &allPacers()
{
    static QList<GpuRepaintPacer *> pacers;
    return pacers;
}

} // namespace

GpuRepaintPacer::GpuRepaintPacer(QWindow *window)
    : QObject(window)
    , m_window(window)
    , m_clock(pacerSteadyClock)
    , m_baseIntervalMs(intervalFor(displayHz(), false))
    , m_intervalMs(m_baseIntervalMs)
{
    setSoftware(GpuRenderer::isSoftware());
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The frame's time is the pacer's clock's: a timer that fires early (a coarse system
        // timer, or a clock that is not the system's) waits out the rest.
        const qint64 left = m_dueMs - m_clock();
        if (left > 0) {
            m_plannedDelayMs = int(left);
            m_timer.start(m_plannedDelayMs);
            return;
        }
        m_dueMs = -1;
        askFrame();
    });
    window->installEventFilter(this);
    allPacers().append(this);
    // A GL window's frame is over once it is on the screen: the software renderer finishes its
    // pixels only for the swap.
    if (auto *glWindow = qobject_cast<QNanoWindow *>(window))
        connect(glWindow, &QNanoWindow::frameSwapped, this, &GpuRepaintPacer::frameFinished);
}

GpuRepaintPacer::~GpuRepaintPacer()
{
    allPacers().removeOne(this);
}

int GpuRepaintPacer::exposedSoftwareWindows()
{
    int exposed = 0;
    for (const GpuRepaintPacer *pacer : std::as_const(allPacers()))
        exposed += pacer->m_software && pacer->m_window->isExposed() ? 1 : 0;
    return std::max(1, exposed);
}

void GpuRepaintPacer::request()
{
    plan(m_clock());
}

void GpuRepaintPacer::requestIn(int ms)
{
    plan(m_clock() + std::max(0, ms));
}

void GpuRepaintPacer::plan(qint64 wantedAtMs)
{
    if (!m_window->isExposed()) {
        m_held = true;
        return;
    }
    const qint64 now = m_clock();
    const qint64 earliest = m_lastFrameMs < 0 ? now : m_lastFrameMs + m_intervalMs;
    const qint64 due = std::max(wantedAtMs, earliest);
    if (m_timer.isActive() && m_dueMs <= due)
        return; // the frame already planned comes no later
    if (due <= now) {
        m_timer.stop();
        m_dueMs = -1;
        askFrame();
        return;
    }
    m_dueMs = due;
    m_plannedDelayMs = int(due - now);
    m_timer.start(m_plannedDelayMs);
}

void GpuRepaintPacer::askFrame()
{
    if (!m_window->isExposed()) {
        m_held = true;
        return;
    }
    ++m_framesAsked;
    if (auto *glWindow = qobject_cast<QNanoWindow *>(m_window))
        glWindow->update();
    else if (auto *paintWindow = qobject_cast<QPaintDeviceWindow *>(m_window))
        paintWindow->update();
    else
        m_window->requestUpdate();
}

void GpuRepaintPacer::frameStarted()
{
    m_lastFrameMs = m_clock();
    m_held = false;
    if (m_software)
        GuiPass::noteHeavyWork(this);
}

void GpuRepaintPacer::frameFinished()
{
    // The first frame of a window sets up its GL objects, fonts and shaders: no measure of the
    // ones that follow.
    if (m_lastFrameMs < 0 || ++m_framesTimed == 1)
        return;
    const double took = double(std::max<qint64>(0, m_clock() - m_lastFrameMs));
    // Smoothed, so that one slow frame (a first upload, a busy moment) does not halve the rate.
    m_frameMs = m_frameMs > 0.0 ? 0.75 * m_frameMs + 0.25 * took : took;
    m_intervalMs = intervalForFrameTime(
        m_baseIntervalMs, m_frameMs, m_software, m_software ? exposedSoftwareWindows() : 1);
}

bool GpuRepaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    // What came while the window was out of sight is drawn as soon as it shows.
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    const bool expose = event->type() == QEvent::Expose;
    if (expose && m_held && m_window->isExposed()) {
        m_held = false;
        request();
    }
    // On a software renderer a frame whose update falls in the pass of another window's frame
    // (or of a piece of a load) is drawn in a later pass: their timers fall due together while
    // the thread is busy, and drawn back to back they hold it for their sum. The same for the
    // frame an exposure draws: a window shown or laid out anew exposes all its GL windows in
    // one pass.
    if (event->type() == QEvent::UpdateRequest || (expose && m_window->isExposed())) {
        if (m_software && m_passesWaited < GuiPass::MaxPassesWaited
            && GuiPass::heavyWorkByOthers(this)) {
            ++m_passesWaited;
            if (auto *paintWindow = qobject_cast<QPaintDeviceWindow *>(m_window))
                paintWindow->update(); // its content is to be drawn whole, not only flushed
            else
                m_window->requestUpdate();
            return true;
        }
        m_passesWaited = 0;
    }
    return QObject::eventFilter(watched, event);
}

void GpuRepaintPacer::detectRenderer()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    const GLubyte *name = context->functions()->glGetString(GL_RENDERER);
    setSoftware(
        name && GpuRenderer::isSoftwareName(QByteArray(reinterpret_cast<const char *>(name))));
}

void GpuRepaintPacer::setSoftware(bool software)
{
    m_software = software;
    m_baseIntervalMs = intervalFor(displayHz(), software);
    m_intervalMs = intervalForFrameTime(
        m_baseIntervalMs, m_frameMs, software, software ? exposedSoftwareWindows() : 1);
}

void GpuRepaintPacer::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(pacerSteadyClock);
    m_lastFrameMs = -1;
}

QString GpuRepaintPacer::rateNote() const
{
    if (!m_software)
        return QString();
    return tr("software renderer: at most %1 frames/s").arg(std::max(1, 1000 / m_intervalMs));
}

void GpuRepaintPacer::drawRateNote(
    QNanoPainter &painter, const QNanoFont &font, float right, float bottom) const
{
    const QString note = rateNote();
    if (note.isEmpty())
        return;
    painter.setFont(font);
    painter.setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter.setTextBaseline(QNanoPainter::BASELINE_BOTTOM);
    painter.setFillStyle(QColor(160, 160, 160));
    painter.fillText(note, right, bottom);
}

int GpuRepaintPacer::intervalFor(double displayHz, bool software)
{
    const int display = std::max(1, int(1000.0 / (displayHz >= 20.0 ? displayHz : 60.0)));
    return software ? std::max(display, 1000 / SoftwareFps) : display;
}

int GpuRepaintPacer::intervalForFrameTime(int base, double frameMs, bool software, int windows)
{
    if (!software || frameMs <= 0.0)
        return base;
    const double budgeted = frameMs * std::max(1, windows) / SoftwareDrawBudget;
    return std::clamp(int(std::ceil(budgeted)), base, std::max(base, SlowestIntervalMs));
}

double GpuRepaintPacer::displayHz() const
{
    const QScreen *screen
        = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->refreshRate() : 60.0;
}
