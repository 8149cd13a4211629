#pragma once
// Draws the recorded lines of one viewport (the unified plot's) with one draw call: each line's
// level of detail, mapped into the viewport's clip space on the CPU (Line::appendDrawn), goes into
// one vertex buffer, and one glMultiDrawArrays draws every line as a strip of its own, each in
// its own colour. A software renderer pays for every draw call and the state it validates
// (60-120 µs each on llvmpipe): the 180 lines of a wide log drawn one by one cost 10-25 ms of the
// GUI thread a frame. GUI thread, with the window's context current.

#include "core/linevertex.h"

#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>
#include <QRect>

#include <vector>

class Line;
class QOpenGLShaderProgram;

class LineBatch : protected QOpenGLFunctions
{
public:
    LineBatch() = default;
    ~LineBatch();
    LineBatch(const LineBatch &) = delete;
    LineBatch &operator=(const LineBatch &) = delete;

    // Context current: gives the GL objects back (also when the window's surface goes).
    void releaseGL();

    // Context current, the line program bound: draws lines (each drawn from memory, its viewport,
    // transform and budget set) over viewport. Each line then says what it drew.
    void draw(
        const std::vector<Line *> &lines, const QRect &viewport, QOpenGLShaderProgram *program);
    // The vertices and draw calls of the last draw.
    int drawnVertexCount() const { return int(m_vertices.size()); }
    int drawCalls() const { return m_calls; }

private:
    using MultiDrawArrays = void(QOPENGLF_APIENTRYP)(
        GLenum mode, const GLint *first, const GLsizei *count, GLsizei drawcount);

    bool m_initialized = false;
    QOpenGLVertexArrayObject m_array;
    GLuint m_buffer = 0;
    qint64 m_capacity = 0; // vertices
    MultiDrawArrays m_multiDraw = nullptr;
    std::vector<LineVertex> m_vertices;
    std::vector<GLint> m_firsts;
    std::vector<GLsizei> m_counts;
    int m_calls = 0;
};
