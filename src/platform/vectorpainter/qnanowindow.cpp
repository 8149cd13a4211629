#include "platform/vectorpainter/qnanowindow.h"

QNanoWindow::QNanoWindow(QWindow *parent)
    : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate, parent)
{
}

QNanoWindow::QNanoWindow(QOpenGLContext *shareContext, QWindow *parent)
    : QOpenGLWindow(shareContext, QOpenGLWindow::NoPartialUpdate, parent)
{
}

QNanoWindow::~QNanoWindow() = default;

void QNanoWindow::paint(QNanoPainter *painter)
{
    Q_UNUSED(painter);
}
