#pragma once
// One polyline of a GPU line window drawn straight with OpenGL: its vertices in memory and in a
// vertex buffer, its own transform from a window of data coordinates onto a viewport, and a draw
// of only the vertices inside that window as one line strip. Vertices arrive in ascending x.
// GUI thread; the operations that touch GL objects need the owning window's context current.

#include "gpu/linevertex.h"

#include <QColor>
#include <QMatrix4x4>
#include <QMutex>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>
#include <QRect>
#include <QString>
#include <QVector2D>
#include <QVector3D>

#include <array>
#include <utility>
#include <vector>

class QOpenGLShaderProgram;

class Line : protected QOpenGLFunctions
{
public:
    static constexpr std::size_t InitialCapacity = 6000;
    static constexpr qint64 VertexBytes = qint64(sizeof(LineVertex));

    // Bytes of count vertices, and what a growing buffer is given for them (room for twice as
    // many, so that growing stays rare). 64-bit: a line of 54 million vertices already needs
    // more than an int's worth of buffer.
    static constexpr qint64 bytesOf(qint64 count) { return count * VertexBytes; }
    static constexpr qint64 growthBytesFor(qint64 count) { return 2 * bytesOf(count); }

    Line();
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Data x range mapped onto the viewport's width and y range onto its height; written by the
    // owning window before updateTransform(). Every added vertex widens the y range.
    float xMin = 0.0f;
    float xMax = 60.0f;
    float yMin = 0.0f;
    float yMax = 1.0f;

    // Binds the line to the window's program and creates its GL objects; the program bound for
    // the frame stays bound. Refused with a warning when the line is bound to another program.
    void initializeGL(QOpenGLShaderProgram *program);
    // Destroys the GL objects and empties the vertices; the line can be initialised again.
    void releaseGL();
    // Destroys the GL objects but keeps the vertices, for a window whose surface (and context)
    // goes away while its data stays: the next initializeGL() and uploadNew() bring all back.
    void detachGL();
    bool isInitialized() const { return m_initialized; }

    void addPoint(const QVector2D &position, const QVector3D &colour);
    void addPoints(const std::vector<LineVertex> &batch);
    // The same; an empty line takes the batch's storage instead of copying it.
    void addPoints(std::vector<LineVertex> &&batch);
    // Removes the count oldest vertices (all of them when count exceeds the number) and has the
    // next uploadNew() write the remaining ones anew from the start of the buffer. The y range
    // stays. Returns how many were removed.
    std::size_t dropOldest(std::size_t count);
    // Number of vertices held.
    std::size_t pointCount() const;
    // Copies the vertices added since the last upload into the vertex buffer.
    void uploadNew();
    // Replaces the buffer by all vertices, sized exactly, after shrinking the vertex storage.
    void uploadAll();
    bool isDirty() const;

    void setViewport(const QRect &viewport) { m_viewport = viewport; }
    QRect viewport() const { return m_viewport; }
    void setOffset(const QVector3D &offset) { m_offset = offset; }
    void setColor(const QColor &color) { m_color = color; }
    QColor color() const { return m_color; }
    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }

    void updateTransform();
    QMatrix4x4 transform() const { return m_transform; }
    // Draws the visible vertices; the caller has bound the program.
    void draw();
    // First index and count of the vertices draw() draws.
    std::pair<int, int> visibleRange() const;
    // The point at ndcX of the viewport, the vertex before it and the vertex after it.
    std::array<QVector2D, 3> valueAt(float ndcX);
    float lastX() const;
    // All vertices (the windows' CSV export); GUI thread.
    const std::vector<LineVertex> &points() const { return m_vertices; }
    // Vertices already in the vertex buffer.
    qint64 uploadedCount() const;
    // Size of the vertex buffer's storage.
    qint64 bufferBytes() const;

private:
    // Destroys the vertex array and buffer; the vertices stay as they are.
    void destroyGlObjects();
    // With the buffer bound: new storage of bytes, filled from data; and a write into it.
    void allocateBuffer(const void *data, qint64 bytes, qint64 storageBytes);
    void writeBuffer(qint64 offsetBytes, const void *data, qint64 bytes);
    QOpenGLBuffer m_vertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLVertexArrayObject m_vertexArray;
    QOpenGLShaderProgram *m_program = nullptr;
    std::vector<LineVertex> m_vertices;
    bool m_dirty = false;
    bool m_initialized = false;
    QRect m_viewport;
    QString m_name;
    mutable QMutex m_mutex;
    qint64 m_uploaded = 0;
    qint64 m_bufferBytes = 0;
    QMatrix4x4 m_transform;
    QMatrix4x4 m_inverse;
    bool m_inverseValid = false;
    QColor m_color;
    QVector3D m_offset;
};
