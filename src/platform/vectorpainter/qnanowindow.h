#pragma once
// The window base of the vector-drawing kit: a QOpenGLWindow that repaints the whole surface
// every frame (no partial update) and offers a paint(QNanoPainter*) hook. The GPU windows draw in
// paintGL with a QNanoPainter of their own, so the hook does nothing here and no kit painter is
// ever created. GUI thread.

#include <QOpenGLWindow>

class QNanoPainter;

class QNanoWindow : public QOpenGLWindow
{
    Q_OBJECT

public:
    explicit QNanoWindow(QWindow *parent = nullptr);
    // The window's context shares its objects with shareContext's (none: with no other).
    QNanoWindow(QOpenGLContext *shareContext, QWindow *parent);
    ~QNanoWindow() override;

protected:
    virtual void paint(QNanoPainter *painter);
};
