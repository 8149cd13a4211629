/*
 * Builds the vertex and fragment shader that lines are drawn with and counts the link attempts.
 * Both sources are templates that take the caller's comment line before they are compiled.
 */
#include "gpu/ui/lineshaderprogram.h"

#include <QDebug>
#include <QOpenGLShaderProgram>

namespace {

// The comment goes in at %1, on the second line, because GLSL wants #version ahead of everything
// but comments and blanks.
const char *const VertexSource = R"(#version 330 core
%1
layout (location = 0) in vec2 aPos;
layout (location = 1) in vec3 aColor;
uniform mat4 transform;
out vec3 vertexColor;
void main()
{
    gl_Position = transform * vec4(aPos.x, aPos.y, 0.0, 1.0);
    vertexColor = aColor;
}
)";

const char *const FragmentSource = R"(#version 330 core
%1
in vec3 vertexColor;
out vec4 FragColor;
void main()
{
    FragColor = vec4(vertexColor, 1.0);
}
)";

int linksSoFar = 0; // GUI thread

} // namespace

QOpenGLShaderProgram *createLineShaderProgram(
    const QString &identifierComment, const QString &failurePrefix, QObject *parent)
{
    auto *program = new QOpenGLShaderProgram(parent);
    program->addShaderFromSourceCode(
        QOpenGLShader::Vertex, QString::fromLatin1(VertexSource).arg(identifierComment));
    program->addShaderFromSourceCode(
        QOpenGLShader::Fragment, QString::fromLatin1(FragmentSource).arg(identifierComment));
    // Counted before linking, so a failed attempt counts too.
    ++linksSoFar;
    if (!program->link())
        qWarning().noquote() << failurePrefix << program->log();
    return program;
}

int lineShaderProgramLinks()
{
    return linksSoFar;
}
