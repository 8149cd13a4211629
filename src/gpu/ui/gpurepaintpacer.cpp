#include "gpu/ui/gpurepaintpacer.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintDeviceWindow>
#include <QScreen>

#include <algorithm>
#include <atomic>

namespace {

// A display that reports no rate is taken to refresh 60 times a second.
int displayIntervalMs(const QPaintDeviceWindow *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const double hz = screen ? screen->refreshRate() : 60.0;
    return std::max(1, int(1000.0 / (hz >= 20.0 ? hz : 60.0)));
}

} // namespace

GpuRepaintPacer::GpuRepaintPacer(QPaintDeviceWindow *window)
    : QObject(window)
    , m_window(window)
    , m_intervalMs(displayIntervalMs(window))
{
    boundSoftwareRendererThreads();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_window->update(); });
}

void GpuRepaintPacer::request()
{
    if (m_timer.isActive())
        return;
    const qint64 since = m_lastFrame.isValid() ? m_lastFrame.elapsed() : qint64(m_intervalMs);
    if (since >= m_intervalMs)
        m_window->update();
    else
        m_timer.start(int(m_intervalMs - since));
}

void GpuRepaintPacer::frameStarted()
{
    m_lastFrame.start();
}

void GpuRepaintPacer::detectRenderer()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    const GLubyte *name = context->functions()->glGetString(GL_RENDERER);
    setSoftware(name && isSoftwareRendererName(QByteArray(reinterpret_cast<const char *>(name))));
}

void GpuRepaintPacer::setSoftware(bool software)
{
    m_software = software;
    m_intervalMs = software ? std::max(displayIntervalMs(m_window), 1000 / SoftwareFps) : displayIntervalMs(m_window);
}

QString GpuRepaintPacer::rateNote() const
{
    if (!m_software)
        return QString();
    return tr("software renderer: at most %1 frames/s").arg(1000 / m_intervalMs);
}

bool GpuRepaintPacer::isSoftwareRendererName(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast")
           || name.contains("software") || name.contains("swiftshader") || name.contains("lavapipe");
}

void GpuRepaintPacer::boundSoftwareRendererThreads()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", QByteArray::number(SoftwareRendererThreads));
}
