#pragma once
// The context every GPU line window shares its GL objects with, made the first time a window asks
// and kept until the application goes. What a context compiles is then paid once a process, not
// once a window: the lines' shader program (one for each window kind, linked once), the shaders of
// Qt's GL paint engine that draws the overlay's text and shapes, and what a software renderer makes
// of them for the state they are drawn in. On llvmpipe a window's first frame cost 110-170 ms of
// the GUI thread compiling these anew in its own context; the two plots of a stored run opened in
// one pass of the event loop, a freeze of 300-400 ms. GUI thread.

#include <QString>

class QOpenGLContext;
class QOpenGLShaderProgram;

class GpuShareGroup
{
public:
    // The context to share with, made on the first call; null where none can be made (no GL, or
    // not the GUI thread), and the windows then keep their objects to themselves.
    static QOpenGLContext *context();
    // With a context current: true when it shares objects with context().
    static bool isCurrentShared();
    // With a shared context current: the line program of the window kind tag (see
    // createLineShaderProgram), linked on the first call and owned by the group; null when the
    // current context is not shared, and the caller makes one of its own.
    static QOpenGLShaderProgram *lineProgram(const QString &tag, const QString &failurePrefix);
};
