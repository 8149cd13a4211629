#include "platform/vectorpainter/qnanowindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QExposeEvent>
#include <QOffscreenSurface>
#include <QOpenGLFunctions>
#include <QThread>

#include <memory>

namespace {

struct Shared
{
    std::unique_ptr<QOpenGLContext> context;
    // Made current when a window without a platform window gives its GL objects back.
    std::unique_ptr<QOffscreenSurface> spare;
    bool tried = false;
};

Shared &shared()
{
    static Shared instance;
    return instance;
}

// Before the application's platform goes (post routines run first in its destructor).
void releaseShared()
{
    Shared &s = shared();
    if (s.context && QOpenGLContext::currentContext() == s.context.get())
        s.context->doneCurrent();
    s.context.reset();
    s.spare.reset();
}

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

QNanoWindow::QNanoWindow(QWindow *parent)
    : QWindow(parent)
{
    setSurfaceType(QWindow::OpenGLSurface);
}

QNanoWindow::~QNanoWindow() = default;

QOpenGLContext *QNanoWindow::sharedContext(const QSurfaceFormat &format)
{
    Shared &s = shared();
    if (s.tried || !onGuiThread())
        return s.context.get();
    s.tried = true;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create()) {
        qWarning("QNanoWindow: no OpenGL context can be made; GL windows draw nothing");
        return nullptr;
    }
    s.context = std::move(context);
    qAddPostRoutine(releaseShared);
    return s.context.get();
}

QOpenGLContext *QNanoWindow::sharedContext()
{
    return shared().context.get();
}

QOpenGLContext *QNanoWindow::context() const
{
    return m_initialized ? sharedContext() : nullptr;
}

GLuint QNanoWindow::defaultFramebufferObject() const
{
    const QOpenGLContext *gl = context();
    return gl ? gl->defaultFramebufferObject() : 0;
}

void QNanoWindow::makeCurrent()
{
    QOpenGLContext *gl = context();
    if (!gl)
        return;
    if (handle()) {
        gl->makeCurrent(this);
        return;
    }
    Shared &s = shared();
    if (!s.spare) {
        s.spare = std::make_unique<QOffscreenSurface>();
        s.spare->setFormat(gl->format());
        s.spare->create();
    }
    gl->makeCurrent(s.spare.get());
}

void QNanoWindow::doneCurrent()
{
    if (QOpenGLContext *gl = context())
        gl->doneCurrent();
}

bool QNanoWindow::prepare()
{
    if (!handle())
        return false;
    QOpenGLContext *gl = sharedContext(format());
    if (!gl || !gl->makeCurrent(this))
        return false;
    if (!m_initialized) {
        m_initialized = true;
        initializeGL();
        resizeGL(width(), height());
    }
    return true;
}

void QNanoWindow::render()
{
    if (!isExposed() || !prepare())
        return;
    if (m_resized) {
        m_resized = false;
        resizeGL(width(), height());
    }
    QOpenGLContext *drawing = sharedContext();
    const qreal dpr = devicePixelRatio();
    // The viewport is the context's, and the context is every window's: it is set for this one.
    QOpenGLFunctions *gl = drawing->functions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, drawing->defaultFramebufferObject());
    gl->glViewport(0, 0, qRound(width() * dpr), qRound(height() * dpr));
    paintGL();
    drawing->swapBuffers(this);
    m_drawn = true;
    emit frameSwapped();
}

QImage QNanoWindow::grabFramebuffer()
{
    // An exposure's frame may still be on its way (paced): drawn now, so that what is read is
    // the window as exposed.
    if (!m_drawn && isExposed())
        render();
    if (!m_drawn || !handle())
        return QImage();
    makeCurrent();
    QOpenGLFunctions *gl = context()->functions();
    const qreal dpr = devicePixelRatio();
    const QSize size(qRound(width() * dpr), qRound(height() * dpr));
    QImage image(size, QImage::Format_RGBA8888);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, context()->defaultFramebufferObject());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // GL's rows go bottom up; an opaque window reads as opaque whatever its alpha channel holds.
    image = image.mirrored().convertToFormat(
        format().hasAlpha() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    return image;
}

void QNanoWindow::update()
{
    requestUpdate();
}

bool QNanoWindow::event(QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest) {
        render();
        return true;
    }
    return QWindow::event(event);
}

void QNanoWindow::exposeEvent(QExposeEvent *event)
{
    Q_UNUSED(event);
    if (isExposed())
        render();
}

void QNanoWindow::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event);
    // As a QOpenGLWindow: set up at the first size it gets, and told every size after, but at
    // its next frame: making the context current on a surface of a new size costs a software
    // renderer new buffers, a frame's work, which the frame's pacing can then put apart from the
    // other windows' (a window laid out anew resizes all its GL windows in one pass).
    if (!m_initialized) {
        prepare();
        return;
    }
    m_resized = true;
    requestUpdate();
}

void QNanoWindow::paint(QNanoPainter *painter)
{
    Q_UNUSED(painter);
}
