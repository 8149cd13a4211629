#pragma once
// The steps every vector-painted GPU window takes at both ends of its life: the surface format
// before it is first shown, and the release of its painter with its context current when it goes.
// Frames are drawn on demand (GpuRepaintPacer), never one after another unasked. GUI thread.

#include <QtGlobal>

#include <memory>

class QNanoPainter;
class QNanoWindow;
class QString;
class QWidget;
class QWindow;

class GpuWindowFrame
{
public:
    // The GPU windows' one surface format: every GL window draws with the one context made with it.
    static void prepare(QNanoWindow *window);
    // False, with a warning naming the window, when no GL context is current: the platform could
    // not give the window one (a display without OpenGL), yet Qt still calls its GL hooks, which
    // must then do nothing instead of calling into GL.
    static bool hasCurrentContext(const char *windowName);
    // Nothing when the painter was never made (the window was never exposed).
    static void releasePainter(QNanoWindow *window, std::unique_ptr<QNanoPainter> &painter);
    // Whether this display gives the GPU windows an OpenGL context (asked once; GUI thread).
    static bool openGlAvailable();
    // The widget a GPU window is shown in: its container, which owns it. Where no OpenGL context
    // can be had (a display without OpenGL, the offscreen platform), the window is never shown
    // (showing it would ask the platform for a context it cannot give) and a label in its place
    // says so, naming what (for example "The dashboard"); the container, hidden, still owns it.
    static QWidget *container(QWindow *window, const QString &what, QWidget *parent = nullptr);
};
