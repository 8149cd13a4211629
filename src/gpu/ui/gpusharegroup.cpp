#include "gpu/ui/gpusharegroup.h"

#include "gpu/ui/gpusurfaceformat.h"
#include "gpu/ui/lineshaderprogram.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QCoreApplication>
#include <QHash>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

namespace {

QHash<QString, QOpenGLShaderProgram *> &programs()
{
    static QHash<QString, QOpenGLShaderProgram *> instance;
    return instance;
}

// Before the application's platform goes (post routines run first in its destructor, the last
// added first, so before the context goes): the programs are deleted with the context current,
// so the driver frees them now.
void releasePrograms()
{
    QOpenGLContext *context = QNanoWindow::sharedContext();
    if (!context || programs().isEmpty())
        return;
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    const bool current = surface.isValid() && context->makeCurrent(&surface);
    qDeleteAll(programs());
    programs().clear();
    if (current)
        context->doneCurrent();
}

} // namespace

QOpenGLContext *GpuShareGroup::context()
{
    return QNanoWindow::sharedContext(gpuSurfaceFormat(true));
}

bool GpuShareGroup::isCurrentShared()
{
    const QOpenGLContext *current = QOpenGLContext::currentContext();
    return current && current == QNanoWindow::sharedContext();
}

QOpenGLShaderProgram *GpuShareGroup::lineProgram(const QString &tag, const QString &failurePrefix)
{
    if (!isCurrentShared())
        return nullptr;
    if (programs().isEmpty())
        qAddPostRoutine(releasePrograms);
    QOpenGLShaderProgram *&program = programs()[tag];
    if (!program)
        program = createLineShaderProgram(tag, failurePrefix);
    return program;
}
