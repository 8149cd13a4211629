#pragma once
// The window base of the vector-drawing kit: a window drawn with OpenGL that repaints its whole
// surface every frame (no partial update) and offers a paint(QNanoPainter*) hook, with the hooks
// and calls of a QOpenGLWindow (initializeGL, resizeGL, paintGL, makeCurrent, frameSwapped,
// grabFramebuffer). Unlike a QOpenGLWindow, which makes a context of its own for every window,
// every QNanoWindow of the process draws with one context (sharedContext), made current on the
// window's surface for the window's frame: a software renderer compiles code for each program and
// drawing state the first time a context meets it, so with one context that is paid once a
// process, not once a window, and every GL object (programs, buffers, glyph caches, the paint
// engine's state) serves every window. The windows all take the format of the first one that
// drew, which the GPU windows share anyway. The GPU windows draw in paintGL with a QNanoPainter
// of their own, so the hook does nothing here. GUI thread.

#include <QImage>
#include <QOpenGLContext>
#include <QWindow>

class QNanoPainter;

class QNanoWindow : public QWindow
{
    Q_OBJECT

public:
    explicit QNanoWindow(QWindow *parent = nullptr);
    ~QNanoWindow() override;

    // The context every window draws with, made on the first call with format (on the GUI thread
    // only); null where none can be made, and then every window draws nothing.
    static QOpenGLContext *sharedContext(const QSurfaceFormat &format);
    // The same once made; null before.
    static QOpenGLContext *sharedContext();

    // The shared context once this window was set up for GL (initializeGL ran); else null.
    QOpenGLContext *context() const;
    bool isValid() const { return context() != nullptr; }
    // Makes the context current on this window, or on a surface of its own when the window has
    // no platform window (any longer), so that GL objects can still be given back.
    void makeCurrent();
    void doneCurrent();
    GLuint defaultFramebufferObject() const;
    // The last frame drawn, read back from the window's framebuffer; null before the first.
    QImage grabFramebuffer();

public slots:
    // A frame at the next update request (coalesced).
    void update();

signals:
    // After every frame, once it was handed to the window system.
    void frameSwapped();

protected:
    // Context current, once, before the first resizeGL and paintGL.
    virtual void initializeGL() { }
    // Context current, when the window got a new size (in logical pixels).
    virtual void resizeGL(int w, int h)
    {
        Q_UNUSED(w);
        Q_UNUSED(h);
    }
    // Context current on this window with its framebuffer bound and the viewport over it all.
    virtual void paintGL() { }
    virtual void paint(QNanoPainter *painter);

    bool event(QEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Sets the window up for GL the first time it can (it has a platform window); false when it
    // cannot draw. Context current on this window after true.
    bool prepare();
    void render();

    bool m_initialized = false;
    bool m_drawn = false;
    bool m_resized = false; // a new size for resizeGL at the next frame
};
