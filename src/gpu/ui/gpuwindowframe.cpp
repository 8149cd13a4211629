#include "gpu/ui/gpuwindowframe.h"

#include "gpu/ui/gpusurfaceformat.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QDebug>
#include <QOpenGLContext>
#include "platform/vectorpainter/qnanowindow.h"

void GpuWindowFrame::prepare(QNanoWindow *window)
{
    window->setFormat(gpuSurfaceFormat(true));
}

void GpuWindowFrame::releasePainter(QNanoWindow *window, std::unique_ptr<QNanoPainter> &painter)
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
