#pragma once
// The GL objects every GPU line window shares. Every GL window of the process draws with one
// context (QNanoWindow::sharedContext), so what a context compiles is paid once a process, not
// once a window: the lines' shader program (one for each window kind, linked once and kept here),
// the shaders of Qt's GL paint engine that draws the overlay's text and shapes, and what a software
// renderer makes of them for the state they are drawn in. On llvmpipe a window's first frame cost
// 110-170 ms of the GUI thread compiling these anew in a context of its own; the two plots of a
// stored run opened in one pass of the event loop, a freeze of 300-400 ms. GUI thread.

#include <QString>

class QOpenGLContext;
class QOpenGLShaderProgram;

class GpuShareGroup
{
public:
    // The context every GL window draws with, made on the first call (with the GPU windows'
    // surface format); null where none can be made (no GL, or not the GUI thread).
    static QOpenGLContext *context();
    // With a context current: true when it is context().
    static bool isCurrentShared();
    // With the shared context current: the line program of the window kind tag (see
    // createLineShaderProgram), linked on the first call and owned by the group; null when the
    // current context is another, and the caller makes one of its own.
    static QOpenGLShaderProgram *lineProgram(const QString &tag, const QString &failurePrefix);
};
