/*
 * Finds out which OpenGL renderer the process gets and keeps the answer in one function-local
 * store. The first name() call caps the software renderer's threads, then probes with a throwaway
 * context; later calls read the store, and isSoftware() matches the stored name against known
 * software rasterisers.
 */
#include "gpu/ui/gpurenderer.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

#include <atomic>
#include <optional>

namespace {

std::optional<QByteArray> &rendererNameStore()
{
    // No value means not asked yet; an empty array means asked without getting a name.
    static std::optional<QByteArray> name;
    return name;
}

// A context of its own on an offscreen surface: what the windows' contexts will be drawn by.
QByteArray askRendererName()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return QByteArray(); // surfaces are made on the GUI thread only
    QOpenGLContext context;
    if (!context.create())
        return QByteArray();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return QByteArray();
    const GLubyte *text = context.functions()->glGetString(GL_RENDERER);
    // Copies the text while the context is still current, since the string belongs to the GL
    // implementation.
    const QByteArray name = text ? QByteArray(reinterpret_cast<const char *>(text)) : QByteArray();
    context.doneCurrent();
    return name;
}

} // namespace

bool GpuRenderer::isSoftware()
{
    return isSoftwareName(name());
}

QByteArray GpuRenderer::name()
{
    std::optional<QByteArray> &store = rendererNameStore();
    if (!store) {
        boundSoftwareRendererThreads(); // the probe loads the driver
        // An empty answer is stored too, so a failed probe is not repeated and isSoftware() stays
        // false.
        store = askRendererName();
    }
    return *store;
}

bool GpuRenderer::isSoftwareName(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast")
        || name.contains("software") || name.contains("swiftshader") || name.contains("lavapipe");
}

QByteArray GpuRenderer::threadsToSet(bool userSetOne)
{
    if (userSetOne)
        return QByteArray();
    return QByteArray::number(SoftwareRendererThreads);
}

void GpuRenderer::boundSoftwareRendererThreads()
{
    static std::atomic<bool> done{false};
    // exchange() returns the previous value, so only the first caller goes on, even if two threads
    // race.
    if (done.exchange(true))
        return;
    const QByteArray value = threadsToSet(qEnvironmentVariableIsSet("LP_NUM_THREADS"));
    if (!value.isEmpty())
        qputenv("LP_NUM_THREADS", value);
}

void GpuRenderer::setNameForTesting(const QByteArray &name)
{
    rendererNameStore() = name;
}
