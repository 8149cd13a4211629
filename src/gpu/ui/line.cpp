#include "gpu/ui/line.h"

#include "gpu/linetransform.h"

#include <QDebug>
#include <QMutexLocker>
#include <QOpenGLShaderProgram>

#include <algorithm>

namespace {

QString hexAddress(const void *p)
{
    return QStringLiteral("0x") + QString::number(quintptr(p), 16);
}

} // namespace

Line::Line() = default;

Line::~Line()
{
    if (m_initialized) {
        m_vertexArray.destroy();
        m_vertexBuffer.destroy();
    }
}

void Line::initializeGL(QOpenGLShaderProgram *program)
{
    if (m_initialized && m_program != program) {
        qWarning().noquote() << "Line::initializeGL - SHADER MISMATCH DETECTED!"
                             << "Line:" << QStringLiteral("\"%1\"").arg(m_name) << "was initialized with shader:"
                             << hexAddress(m_program) << "but now being re-initialized with:" << hexAddress(program)
                             << "- This will cause rendering corruption!";
        qWarning().noquote() << "  -> Ignoring re-initialization. Use releaseGL() first if intentional.";
        return;
    }
    initializeOpenGLFunctions();
    m_program = program;
    m_vertexBuffer = QOpenGLBuffer(QOpenGLBuffer::VertexBuffer);
    m_vertexBuffer.setUsagePattern(QOpenGLBuffer::StreamDraw);
    m_vertexArray.create();
    m_vertexArray.bind();
    m_vertexBuffer.create();
    m_vertexBuffer.bind();
    // The attribute locations are fixed in the shader, so the layout needs no program bound; the
    // program the window bound for its frame stays bound for the draws that follow.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, GLsizei(VertexBytes), reinterpret_cast<const void *>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, GLsizei(VertexBytes), reinterpret_cast<const void *>(8));
    m_vertexArray.release();
    m_vertexBuffer.release();
    m_bufferBytes = 0;
    m_initialized = true;
}

void Line::releaseGL()
{
    if (!m_initialized)
        return;
    destroyGlObjects();
    QMutexLocker lock(&m_mutex);
    m_vertices.clear(); // keeps the storage for the next life of the line
    m_uploaded = 0;
}

void Line::detachGL()
{
    if (!m_initialized)
        return;
    destroyGlObjects();
    QMutexLocker lock(&m_mutex);
    m_uploaded = 0;
    m_dirty = !m_vertices.empty();
}

void Line::destroyGlObjects()
{
    if (m_vertexArray.isCreated())
        m_vertexArray.destroy();
    if (m_vertexBuffer.isCreated())
        m_vertexBuffer.destroy();
    m_program = nullptr;
    m_bufferBytes = 0;
    m_initialized = false;
}

void Line::addPoint(const QVector2D &position, const QVector3D &colour)
{
    QMutexLocker lock(&m_mutex);
    if (m_vertices.empty() && m_vertices.capacity() < InitialCapacity)
        m_vertices.reserve(InitialCapacity);
    else if (m_vertices.size() == m_vertices.capacity())
        m_vertices.reserve(std::size_t(double(m_vertices.capacity()) * 1.5));
    m_vertices.push_back({position.x(), position.y(), colour.x(), colour.y(), colour.z()});
    yMin = std::min(yMin, position.y());
    yMax = std::max(yMax, position.y());
    m_dirty = true;
}

void Line::addPoints(std::vector<LineVertex> &&batch)
{
    if (batch.empty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_vertices.empty()) {
            const auto [lowest, highest] = std::minmax_element(
                batch.begin(), batch.end(), [](const LineVertex &a, const LineVertex &b) { return a.y < b.y; });
            yMin = std::min(yMin, lowest->y);
            yMax = std::max(yMax, highest->y);
            m_vertices = std::move(batch);
            m_uploaded = 0;
            m_dirty = true;
            return;
        }
    }
    addPoints(static_cast<const std::vector<LineVertex> &>(batch));
}

void Line::addPoints(const std::vector<LineVertex> &batch)
{
    if (batch.empty())
        return;
    QMutexLocker lock(&m_mutex);
    const std::size_t needed = m_vertices.size() + batch.size();
    if (m_vertices.capacity() < needed)
        m_vertices.reserve(needed);
    m_vertices.insert(m_vertices.end(), batch.begin(), batch.end());
    const auto [lowest, highest] =
        std::minmax_element(batch.begin(), batch.end(), [](const LineVertex &a, const LineVertex &b) { return a.y < b.y; });
    yMin = std::min(yMin, lowest->y);
    yMax = std::max(yMax, highest->y);
    m_dirty = true;
}

std::size_t Line::dropOldest(std::size_t count)
{
    QMutexLocker lock(&m_mutex);
    count = std::min(count, m_vertices.size());
    if (count == 0)
        return 0;
    m_vertices.erase(m_vertices.begin(), m_vertices.begin() + std::ptrdiff_t(count));
    // Every remaining vertex moved, so the buffer is rewritten from its start on the next upload.
    m_uploaded = 0;
    m_dirty = true;
    return count;
}

std::size_t Line::pointCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_vertices.size();
}

void Line::uploadNew()
{
    if (!m_initialized)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_vertices.empty() || !m_dirty)
        return;
    m_dirty = false;
    const qint64 n = qint64(m_vertices.size());
    m_vertexBuffer.bind();
    if (m_bufferBytes >= bytesOf(n)) {
        if (n > m_uploaded)
            writeBuffer(bytesOf(m_uploaded), m_vertices.data() + m_uploaded, bytesOf(n - m_uploaded));
    } else {
        allocateBuffer(m_vertices.data(), bytesOf(n), growthBytesFor(n));
    }
    m_uploaded = n;
    m_vertexBuffer.release();
}

void Line::uploadAll()
{
    QMutexLocker lock(&m_mutex);
    m_vertices.shrink_to_fit();
    if (!m_initialized || m_vertices.empty())
        return;
    const qint64 n = qint64(m_vertices.size());
    m_vertexBuffer.bind();
    allocateBuffer(m_vertices.data(), bytesOf(n), bytesOf(n));
    m_vertexBuffer.release();
    m_uploaded = n;
    m_dirty = false;
}

void Line::allocateBuffer(const void *data, qint64 bytes, qint64 storageBytes)
{
    // QOpenGLBuffer counts bytes in an int; GL itself takes pointer-sized sizes.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(storageBytes), storageBytes == bytes ? data : nullptr, GL_STREAM_DRAW);
    if (storageBytes != bytes)
        writeBuffer(0, data, bytes);
    m_bufferBytes = storageBytes;
}

void Line::writeBuffer(qint64 offsetBytes, const void *data, qint64 bytes)
{
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offsetBytes), GLsizeiptr(bytes), data);
}

qint64 Line::bufferBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bufferBytes;
}

bool Line::isDirty() const
{
    QMutexLocker lock(&m_mutex);
    return m_dirty;
}

qint64 Line::uploadedCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploaded;
}

void Line::updateTransform()
{
    m_transform = LineTransform::build(xMin, xMax, yMin, yMax, m_viewport, m_offset);
    m_inverseValid = false;
}

std::pair<int, int> Line::visibleRange() const
{
    QMutexLocker lock(&m_mutex);
    if (m_vertices.empty())
        return {0, 0};
    bool invertible = false;
    const QMatrix4x4 inverse = m_transform.inverted(&invertible);
    if (!invertible)
        return {0, 0};
    return LineTransform::visibleRange(m_vertices, inverse);
}

void Line::draw()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_vertices.empty() || !m_initialized)
            return;
    }
    if (!m_program) {
        qWarning().noquote() << "Line::draw - No shader program stored for line:" << QStringLiteral("\"%1\"").arg(m_name);
        return;
    }
    // A viewport without width or height shows nothing; drawing into the previous one would be wrong.
    if (m_viewport.isNull() || m_viewport.width() <= 0 || m_viewport.height() <= 0)
        return;
    m_program->setUniformValue("transform", m_transform);
    glViewport(m_viewport.x(), m_viewport.y(), m_viewport.width(), m_viewport.height());
    const auto [first, count] = visibleRange();
    if (count < 1)
        return;
    m_vertexArray.bind();
    glDrawArrays(GL_LINE_STRIP, first, count);
    m_vertexArray.release();
}

std::array<QVector2D, 3> Line::valueAt(float ndcX)
{
    if (!m_inverseValid) {
        m_inverse = m_transform.inverted();
        m_inverseValid = true;
    }
    QMutexLocker lock(&m_mutex);
    return LineTransform::valueAt(m_vertices, m_inverse, ndcX);
}

float Line::lastX() const
{
    QMutexLocker lock(&m_mutex);
    return m_vertices.empty() ? 0.0f : m_vertices.back().x;
}
