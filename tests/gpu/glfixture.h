#pragma once
// An OpenGL 3.3 core context on an offscreen surface with a framebuffer object bound, for tests
// and benchmarks that draw without a window and read the pixels back. Needs a display (Xvfb).

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSize>

#include <memory>

class QOpenGLFunctions;

class GlFixture
{
public:
    explicit GlFixture(const QSize &size);
    ~GlFixture();
    GlFixture(const GlFixture &) = delete;
    GlFixture &operator=(const GlFixture &) = delete;

    // False when no context could be made current or the framebuffer is incomplete.
    bool isValid() const { return m_valid; }
    QString renderer() const;
    QOpenGLFunctions *gl() const;
    QOpenGLContext *context() { return &m_context; }
    QSize size() const { return m_size; }

    void bind();
    // Clears colour, depth and stencil with colour.
    void clear(const QColor &color);
    // The framebuffer's pixels, top row first.
    QImage image();

private:
    QSize m_size;
    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    bool m_valid = false;
};
