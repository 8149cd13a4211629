#include "gpu/ui/gpusharegroup.h"

#include "gpu/ui/gpusurfaceformat.h"
#include "gpu/ui/lineshaderprogram.h"

#include <QCoreApplication>
#include <QHash>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QThread>

#include <memory>

namespace {

struct Group
{
    std::unique_ptr<QOpenGLContext> context;
    QHash<QString, QOpenGLShaderProgram *> programs;
    bool tried = false;
};

Group &group()
{
    static Group instance;
    return instance;
}

// Before the application's platform goes (post routines run first in its destructor): the
// programs are deleted with a context of the group current, so the driver frees them now.
void releaseGroup()
{
    Group &g = group();
    if (!g.context)
        return;
    QOffscreenSurface surface;
    surface.setFormat(g.context->format());
    surface.create();
    const bool current = surface.isValid() && g.context->makeCurrent(&surface);
    qDeleteAll(g.programs);
    g.programs.clear();
    if (current)
        g.context->doneCurrent();
    g.context.reset();
}

} // namespace

QOpenGLContext *GpuShareGroup::context()
{
    Group &g = group();
    if (g.tried)
        return g.context.get();
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr; // contexts are made on the GUI thread only; a later call tries again
    g.tried = true;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(gpuSurfaceFormat(true));
    if (!context->create())
        return nullptr;
    g.context = std::move(context);
    qAddPostRoutine(releaseGroup);
    return g.context.get();
}

bool GpuShareGroup::isCurrentShared()
{
    const QOpenGLContext *current = QOpenGLContext::currentContext();
    const QOpenGLContext *shared = group().context.get();
    return current && shared && current->shareGroup() == shared->shareGroup();
}

QOpenGLShaderProgram *GpuShareGroup::lineProgram(const QString &tag, const QString &failurePrefix)
{
    if (!isCurrentShared())
        return nullptr;
    QOpenGLShaderProgram *&program = group().programs[tag];
    if (!program)
        program = createLineShaderProgram(tag, failurePrefix);
    return program;
}
