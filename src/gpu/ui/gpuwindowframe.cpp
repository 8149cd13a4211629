/*
 * Sets up GPU windows, tears down their painters and puts a label in place of those that cannot be
 * drawn. Whether OpenGL can be had is decided by the shared context of GpuShareGroup, while
 * hasCurrentContext asks about the calling thread at that moment.
 */
#include "gpu/ui/gpuwindowframe.h"

#include "gpu/ui/gpusharegroup.h"
#include "gpu/ui/gpusurfaceformat.h"
#include "core/morvalog.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>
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
    // The painter goes while its window's context is current, so GL calls made by its destructor
    // reach the right context.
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

bool GpuWindowFrame::openGlAvailable()
{
    return GpuShareGroup::context() != nullptr;
}

QWidget *GpuWindowFrame::container(QWindow *window, const QString &what, QWidget *parent)
{
    // The container is made in both cases because it takes ownership of the window.
    QWidget *container = QWidget::createWindowContainer(window, parent);
    if (openGlAvailable())
        return container;
    MLOG_WARN("gauges",
        QStringLiteral("%1 is not drawn: this display gives no OpenGL context").arg(what));
    auto *place = new QWidget(parent);
    place->setObjectName(QStringLiteral("noOpenGl"));
    auto *layout = new QVBoxLayout(place);
    auto *label = new QLabel(QCoreApplication::translate("GpuWindowFrame",
                                 "%1 cannot be drawn here: this display gives the program no "
                                 "OpenGL, which it needs to draw it.")
                                 .arg(what),
        place);
    label->setObjectName(QStringLiteral("noOpenGlLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // As a child of the placeholder the container is deleted with it. The explicit hide keeps it
    // from appearing when the placeholder is shown.
    container->setParent(place);
    container->hide();
    return place;
}
