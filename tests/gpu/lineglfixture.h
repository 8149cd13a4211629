#pragma once
// An offscreen OpenGL context (GlFixture) with the line shader program linked in it, for the
// tests that draw Line objects and read the pixels back. The program goes with the context.

#include "glfixture.h"

#include "gpu/ui/lineshaderprogram.h"

#include <QOpenGLShaderProgram>

#include <memory>

class LineGlFixture : public GlFixture
{
public:
    explicit LineGlFixture(const QSize &size)
        : GlFixture(size)
    {
        if (isValid())
            m_program.reset(createLineShaderProgram(
                QStringLiteral("// test line shader"), QStringLiteral("link failed:")));
    }
    ~LineGlFixture()
    {
        bind();
        m_program.reset();
    }

    // Null when there is no context.
    QOpenGLShaderProgram *program() const { return m_program.get(); }

private:
    std::unique_ptr<QOpenGLShaderProgram> m_program;
};
