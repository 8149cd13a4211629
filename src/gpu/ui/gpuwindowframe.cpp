#include "gpu/ui/gpuwindowframe.h"

#include "gpu/ui/gpusurfaceformat.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QOpenGLWindow>

void GpuWindowFrame::prepare(QOpenGLWindow *window)
{
    window->setFormat(gpuSurfaceFormat());
}

void GpuWindowFrame::releasePainter(QOpenGLWindow *window, std::unique_ptr<QNanoPainter> &painter)
{
    if (!painter)
        return;
    window->makeCurrent();
    painter.reset();
    window->doneCurrent();
}

bool GpuWindowFrame::hasCurrentContext(const char *windowName)
{
    if (QOpenGLContext::currentContext())
        return true;
    qWarning("%s: no OpenGL context, nothing is drawn", windowName);
    return false;
}
