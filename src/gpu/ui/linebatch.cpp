/*
 * Collects the clip-space vertices of several lines into one array, writes them to one vertex
 * buffer and draws them as separate strips, with a single GL call where the context offers
 * glMultiDrawArrays. GL objects come into being on the first draw with something to show, so
 * constructing a batch needs no context, and releaseGL() puts it back to that state. The vertex,
 * start and count arrays are refilled per draw and keep their storage in between.
 */
#include "gpu/ui/linebatch.h"

#include "gpu/ui/line.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

#include <algorithm>

LineBatch::~LineBatch()
{
    if (m_initialized && QOpenGLContext::currentContext())
        releaseGL();
}

void LineBatch::releaseGL()
{
    if (!m_initialized)
        return;
    if (m_buffer != 0)
        glDeleteBuffers(1, &m_buffer);
    m_buffer = 0;
    m_capacity = 0;
    if (m_array.isCreated())
        m_array.destroy();
    m_initialized = false;
}

void LineBatch::draw(
    const std::vector<Line *> &lines, const QRect &viewport, QOpenGLShaderProgram *program)
{
    m_vertices.clear();
    m_firsts.clear();
    m_counts.clear();
    m_calls = 0;
    for (Line *line : lines) {
        const GLint first = GLint(m_vertices.size());
        const int count = line->appendDrawn(m_vertices);
        // A strip needs two vertices to show a segment. A line that gave a single one leaves it in
        // m_vertices without a strip, and the next line's start index counts past it.
        if (count > 1) {
            m_firsts.push_back(first);
            m_counts.push_back(GLsizei(count));
        }
    }
    if (m_counts.empty() || viewport.width() <= 0 || viewport.height() <= 0 || !program)
        return;
    if (!m_initialized) {
        initializeOpenGLFunctions();
        m_array.create();
        m_array.bind();
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        m_array.release();
        if (QOpenGLContext *context = QOpenGLContext::currentContext())
            m_multiDraw
                = reinterpret_cast<MultiDrawArrays>(context->getProcAddress("glMultiDrawArrays"));
        m_initialized = true;
    }
    // The vertices are in clip space already.
    program->setUniformValue("transform", QMatrix4x4());
    glViewport(viewport.x(), viewport.y(), viewport.width(), viewport.height());
    m_array.bind();
    if (m_buffer == 0)
        glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    const qint64 n = qint64(m_vertices.size());
    // A fresh store each frame (the last frame may still draw from the old one), grown by half
    // when it must grow, so that a frame of a few more vertices does not make it anew each time.
    if (n > m_capacity)
        m_capacity = std::max(n, m_capacity + m_capacity / 2);
    // Null data allocates without copying; the n vertices in use are written after it. With room
    // for 1000 vertices, 1200 make room for 1500, and 1600 make room for exactly 1600.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Line::bytesOf(m_capacity)), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(Line::bytesOf(n)), m_vertices.data());
    glVertexAttribPointer(
        0, 2, GL_FLOAT, GL_FALSE, GLsizei(Line::VertexBytes), reinterpret_cast<const void *>(0));
    glVertexAttribPointer(
        1, 3, GL_FLOAT, GL_FALSE, GLsizei(Line::VertexBytes), reinterpret_cast<const void *>(8));
    if (m_multiDraw) {
        m_multiDraw(GL_LINE_STRIP, m_firsts.data(), m_counts.data(), GLsizei(m_counts.size()));
        m_calls = 1;
    } else {
        for (std::size_t k = 0; k < m_counts.size(); ++k)
            glDrawArrays(GL_LINE_STRIP, m_firsts[k], m_counts[k]);
        m_calls = int(m_counts.size());
    }
    m_array.release();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
