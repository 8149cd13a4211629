#include "gpu/ui/line.h"

#include "gpu/linetransform.h"

#include <QDebug>
#include <QMutexLocker>
#include <QOpenGLShaderProgram>

#include <algorithm>
#include <atomic>

namespace {

QString hexAddress(const void *p)
{
    return QStringLiteral("0x") + QString::number(quintptr(p), 16);
}

constexpr qint64 Segment = Line::BufferVertices;

// Lines fetch the next vertex buffer at different fill levels of the current one, so that lines
// fed together do not all allocate in the same frame.
std::atomic<unsigned> s_lineSerial{0};

} // namespace

Line::Line()
    : m_serial(s_lineSerial.fetch_add(1, std::memory_order_relaxed))
{
}

const LineVertex *Line::physicalVertex(qint64 p) const
{
    return m_vertices.chunkData(std::size_t(p >> LineVertexStore::ChunkShift))
        + (p & qint64(LineVertexStore::ChunkSize - 1));
}

Line::~Line()
{
    if (m_initialized)
        destroyGlObjects();
}

void Line::initializeGL(QOpenGLShaderProgram *program)
{
    if (m_initialized && m_program != program) {
        qWarning().noquote() << "Line::initializeGL - SHADER MISMATCH DETECTED!"
                             << "Line:" << QStringLiteral("\"%1\"").arg(m_name)
                             << "was initialized with shader:" << hexAddress(m_program)
                             << "but now being re-initialized with:" << hexAddress(program)
                             << "- This will cause rendering corruption!";
        qWarning().noquote()
            << "  -> Ignoring re-initialization. Use releaseGL() first if intentional.";
        return;
    }
    if (m_initialized)
        return;
    initializeOpenGLFunctions();
    m_program = program;
    m_vertexArray.create();
    m_vertexArray.bind();
    // The attribute locations are fixed in the shader, so the layout needs no program bound; the
    // program the window bound for its frame stays bound for the draws that follow. Each draw
    // points the attributes at its own buffer.
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    m_vertexArray.release();
    m_initialized = true;
}

void Line::releaseGL()
{
    if (!m_initialized)
        return;
    destroyGlObjects();
    QMutexLocker lock(&m_mutex);
    m_vertices.clear(); // keeps the first chunk for the next life of the line
    m_wholeRun.clear();
    m_finer.clear();
    m_shownFiner = -1;
    m_lod.clear();
    ++m_version;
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
    for (const GpuChunk &chunk : m_chunks) {
        if (chunk.buffer != 0)
            m_staleBuffers.push_back(chunk.buffer);
    }
    m_chunks.clear();
    if (m_lodBuffer != 0)
        m_staleBuffers.push_back(m_lodBuffer);
    m_lodBuffer = 0;
    m_lodCapacity = 0;
    m_lodKeyValid = false;
    deleteStaleBuffers();
    m_program = nullptr;
    m_initialized = false;
}

void Line::deleteStaleBuffers()
{
    if (m_staleBuffers.empty())
        return;
    glDeleteBuffers(GLsizei(m_staleBuffers.size()), m_staleBuffers.data());
    m_staleBuffers.clear();
}

void Line::addPoint(const QVector2D &position, const QVector3D &colour)
{
    QMutexLocker lock(&m_mutex);
    restoreWholeRunLocked();
    const std::size_t before = m_vertices.size();
    m_vertices.push_back({position.x(), position.y(), colour.x(), colour.y(), colour.z()});
    m_lod.update(m_vertices, before);
    ++m_version;
    yMin = std::min(yMin, position.y());
    yMax = std::max(yMax, position.y());
    m_dirty = true;
}

void Line::addPoints(const std::vector<LineVertex> &batch)
{
    if (batch.empty())
        return;
    QMutexLocker lock(&m_mutex);
    restoreWholeRunLocked();
    const std::size_t before = m_vertices.size();
    m_vertices.append(batch.data(), batch.size());
    m_lod.update(m_vertices, before);
    ++m_version;
    const auto [lowest, highest] = std::minmax_element(batch.begin(), batch.end(),
        [](const LineVertex &a, const LineVertex &b) { return a.y < b.y; });
    yMin = std::min(yMin, lowest->y);
    yMax = std::max(yMax, highest->y);
    m_dirty = true;
}

std::size_t Line::dropOldest(std::size_t count)
{
    QMutexLocker lock(&m_mutex);
    restoreWholeRunLocked();
    count = std::min(count, m_vertices.size());
    if (count == 0)
        return 0;
    // The rest keep their places in memory and on the GPU; only chunks left empty go. Their
    // buffers are deleted with the context current, at the next upload.
    const std::size_t freed = std::min(
        m_vertices.dropFront(count) * std::size_t(LineVertexStore::ChunkSize / BufferVertices),
        m_chunks.size());
    for (std::size_t k = 0; k < freed; ++k) {
        if (m_chunks[k].buffer != 0)
            m_staleBuffers.push_back(m_chunks[k].buffer);
    }
    m_chunks.erase(m_chunks.begin(), m_chunks.begin() + std::ptrdiff_t(freed));
    m_uploaded = std::max<qint64>(0, m_uploaded - qint64(count));
    m_lod.rebuild(m_vertices);
    ++m_version;
    m_dirty = m_uploaded < qint64(m_vertices.size());
    return count;
}

std::size_t Line::halveDetail()
{
    QMutexLocker lock(&m_mutex);
    restoreWholeRunLocked();
    const std::size_t before = m_vertices.size();
    // In place: the line keeps its room, which it fills again until it halves next.
    const std::size_t kept = LineLevelOfDetail::halveInPlace(m_vertices);
    if (kept >= before)
        return 0;
    // Every vertex may have moved: all go to the GPU again, into the buffers the line has.
    m_uploaded = 0;
    m_lod.rebuild(m_vertices);
    ++m_version;
    ++m_halvings;
    m_dirty = kept > 0;
    return before - kept;
}

void Line::addRecordedPoints(std::vector<LineVertex> batch, std::size_t room)
{
    int halvings = 0;
    {
        QMutexLocker lock(&m_mutex);
        halvings = m_halvings;
        // A line halved already has its room to double.
        if (!m_recorded && halvings == 0)
            m_vertices.reserveFirstChunk(room);
        m_recorded = true;
    }
    for (int h = 0; h < halvings && batch.size() > LineLevelOfDetail::HalvingBucket; ++h)
        batch = LineLevelOfDetail::halved(batch);
    addPoints(batch);
}

bool Line::isHalved() const
{
    return halvings() > 0;
}

int Line::halvings() const
{
    QMutexLocker lock(&m_mutex);
    return m_halvings;
}

void Line::keepFinerLevel(int id, float from, float to, std::vector<LineVertex> vertices)
{
    QMutexLocker lock(&m_mutex);
    if (m_finer.empty())
        m_wholeRun.assign(m_vertices.begin(), m_vertices.end());
    for (const LineVertex &v : vertices) {
        yMin = std::min(yMin, v.y);
        yMax = std::max(yMax, v.y);
    }
    for (FinerLevel &level : m_finer) {
        if (level.id == id) {
            level = {id, from, to, std::move(vertices)};
            if (m_shownFiner == id)
                showFinerLevelLocked(id);
            return;
        }
    }
    m_finer.push_back({id, from, to, std::move(vertices)});
}

void Line::showFinerLevel(int id)
{
    QMutexLocker lock(&m_mutex);
    showFinerLevelLocked(id);
}

void Line::showFinerLevelLocked(int id)
{
    const auto level = std::find_if(
        m_finer.begin(), m_finer.end(), [id](const FinerLevel &l) { return l.id == id; });
    if (level == m_finer.end())
        id = -1;
    if (id == m_shownFiner && id != -1)
        return;
    if (id == -1) {
        if (m_shownFiner != -1)
            replaceAllLocked(m_wholeRun.data(), m_wholeRun.size());
        m_shownFiner = -1;
        return;
    }
    const std::vector<LineVertex> &finer = level->vertices;
    const auto byX = [](const LineVertex &v, float x) { return v.x < x; };
    const auto xBefore = [](float x, const LineVertex &v) { return x < v.x; };
    const auto lo = std::lower_bound(m_wholeRun.begin(), m_wholeRun.end(), level->from, byX);
    const auto hi = std::upper_bound(lo, m_wholeRun.end(), level->to, xBefore);
    std::vector<LineVertex> shown;
    shown.reserve(
        std::size_t(lo - m_wholeRun.begin()) + finer.size() + std::size_t(m_wholeRun.end() - hi));
    shown.insert(shown.end(), m_wholeRun.begin(), lo);
    shown.insert(shown.end(), finer.begin(), finer.end());
    shown.insert(shown.end(), hi, m_wholeRun.end());
    replaceAllLocked(shown.data(), shown.size());
    m_shownFiner = id;
}

void Line::dropFinerLevel(int id)
{
    QMutexLocker lock(&m_mutex);
    if (m_shownFiner == id)
        showFinerLevelLocked(-1);
    m_finer.erase(std::remove_if(m_finer.begin(), m_finer.end(),
                      [id](const FinerLevel &l) { return l.id == id; }),
        m_finer.end());
    if (m_finer.empty()) {
        std::vector<LineVertex>().swap(m_wholeRun);
    }
}

int Line::shownFinerLevel() const
{
    QMutexLocker lock(&m_mutex);
    return m_shownFiner;
}

std::vector<int> Line::finerLevels() const
{
    QMutexLocker lock(&m_mutex);
    std::vector<int> ids;
    for (const FinerLevel &level : m_finer)
        ids.push_back(level.id);
    return ids;
}

std::size_t Line::keptPointCount() const
{
    QMutexLocker lock(&m_mutex);
    std::size_t count = m_finer.empty() ? m_vertices.size() : m_wholeRun.size();
    for (const FinerLevel &level : m_finer)
        count += level.vertices.size();
    return count;
}

std::size_t Line::wholeRunPointsBetween(float x0, float x1) const
{
    QMutexLocker lock(&m_mutex);
    const auto count = [x0, x1](const auto &vertices) {
        const auto lo = std::lower_bound(vertices.begin(), vertices.end(), x0,
            [](const LineVertex &v, float x) { return v.x < x; });
        const auto hi = std::upper_bound(
            lo, vertices.end(), x1, [](float x, const LineVertex &v) { return x < v.x; });
        return std::size_t(hi - lo);
    };
    return m_finer.empty() ? count(m_vertices) : count(m_wholeRun);
}

void Line::replaceAllLocked(const LineVertex *first, std::size_t count)
{
    // The room stays; the buffers the line has take the vertices again.
    m_vertices.truncate(0);
    m_vertices.append(first, count);
    m_uploaded = 0;
    m_lod.rebuild(m_vertices);
    ++m_version;
    m_dirty = count > 0;
}

void Line::restoreWholeRunLocked()
{
    if (m_finer.empty())
        return;
    m_finer.clear();
    std::vector<LineVertex> whole;
    whole.swap(m_wholeRun);
    if (m_shownFiner != -1)
        replaceAllLocked(whole.data(), whole.size());
    m_shownFiner = -1;
}

std::size_t Line::pointCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_vertices.size();
}

Line::GpuChunk &Line::ensureChunk(std::size_t k)
{
    if (m_chunks.size() <= k)
        m_chunks.resize(k + 1);
    GpuChunk &chunk = m_chunks[k];
    const qint64 start = qint64(k) * Segment;
    // Room for the segment's vertices as far as memory has room for them, and the next one's first.
    const qint64 needed = std::min(Segment, qint64(m_vertices.capacity()) - start) + 1;
    if (chunk.capacity >= needed)
        return chunk;
    if (chunk.buffer == 0)
        glGenBuffers(1, &chunk.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, chunk.buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytesOf(needed)), nullptr, GL_STREAM_DRAW);
    chunk.capacity = needed;
    // A buffer that grew (a short line's first one) takes again what it held.
    const qint64 offset = qint64(m_vertices.offset());
    const qint64 uploadedEnd = m_uploaded + offset;
    const qint64 from = std::max(start, offset);
    const qint64 to = std::min(start + Segment, uploadedEnd);
    if (to > from)
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(bytesOf(from - start)),
            GLsizeiptr(bytesOf(to - from)), physicalVertex(from));
    if (uploadedEnd > start + Segment)
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(bytesOf(Segment)), GLsizeiptr(VertexBytes),
            physicalVertex(start + Segment));
    return chunk;
}

void Line::writeRange(qint64 from, qint64 to)
{
    const qint64 offset = qint64(m_vertices.offset());
    const qint64 begin = from + offset;
    const qint64 end = to + offset;
    const qint64 capacity = qint64(m_vertices.capacity());
    for (qint64 k = begin / Segment; k * Segment < end; ++k) {
        const qint64 start = k * Segment;
        const qint64 a = std::max(begin, start);
        const qint64 b = std::min(end, start + Segment);
        glBindBuffer(GL_ARRAY_BUFFER, ensureChunk(std::size_t(k)).buffer);
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(bytesOf(a - start)), GLsizeiptr(bytesOf(b - a)),
            physicalVertex(a));
        // The segment's first vertex also closes the segment before it.
        if (k > 0 && a == start && std::size_t(k - 1) < m_chunks.size()) {
            glBindBuffer(GL_ARRAY_BUFFER, ensureChunk(std::size_t(k - 1)).buffer);
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(bytesOf(Segment)), GLsizeiptr(VertexBytes),
                physicalVertex(a));
        }
        // The next buffer is fetched ahead of need, at a fill level of this one that differs from
        // line to line (a new buffer costs a software renderer milliseconds).
        const qint64 ahead = (qint64(m_serial % 8) + 1) * Segment / 9;
        if (b - start >= ahead && start + Segment < capacity
            && std::size_t(k + 1) >= m_chunks.size())
            ensureChunk(std::size_t(k + 1));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Line::uploadNew()
{
    if (!m_initialized)
        return;
    QMutexLocker lock(&m_mutex);
    deleteStaleBuffers();
    if (drawsFromMemoryLocked())
        m_dirty = false;
    if (m_vertices.empty() || !m_dirty)
        return;
    const qint64 n = qint64(m_vertices.size());
    const qint64 to = std::min(n, m_uploaded + UploadBudget);
    if (to > m_uploaded)
        writeRange(m_uploaded, to);
    m_uploaded = to;
    m_dirty = to < n;
}

void Line::uploadAll()
{
    QMutexLocker lock(&m_mutex);
    // A short line gives back the room it will not fill soon (more than half its vertices); a
    // long one leaves at most part of its last chunk unused, which the next batch or sample fills
    // without copying anything. A run fed in many batches thus copies its first chunk as it grows
    // by half, not again after every batch.
    // A halved line keeps its room: it is filled until it halves again; so does a recorded one.
    if (m_halvings == 0 && !m_recorded && m_vertices.chunkCount() <= 1
        && m_vertices.capacity() > m_vertices.size() + m_vertices.size() / 2)
        m_vertices.shrinkToFit();
    // Buffers beyond the storage left go; one that is now larger than needed stays.
    const std::size_t chunks
        = std::size_t((qint64(m_vertices.capacity()) + BufferVertices - 1) / BufferVertices);
    if (m_chunks.size() > chunks) {
        for (std::size_t k = chunks; k < m_chunks.size(); ++k)
            if (m_chunks[k].buffer != 0)
                m_staleBuffers.push_back(m_chunks[k].buffer);
        m_chunks.resize(chunks);
    }
    m_dirty = !drawsFromMemoryLocked() && m_uploaded < qint64(m_vertices.size());
}

bool Line::drawsFromMemory() const
{
    QMutexLocker lock(&m_mutex);
    return drawsFromMemoryLocked();
}

qint64 Line::bufferBytes() const
{
    QMutexLocker lock(&m_mutex);
    qint64 vertices = m_lodCapacity;
    for (const GpuChunk &chunk : m_chunks)
        vertices += chunk.capacity;
    return bytesOf(vertices);
}

bool Line::isDirty() const
{
    QMutexLocker lock(&m_mutex);
    return m_dirty && !drawsFromMemoryLocked();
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
    m_drawnVertices = 0;
    m_drewLevelOfDetail = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_vertices.empty() || !m_initialized)
            return;
    }
    if (!m_program) {
        qWarning().noquote() << "Line::draw - No shader program stored for line:"
                             << QStringLiteral("\"%1\"").arg(m_name);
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
    QMutexLocker lock(&m_mutex);
    m_vertexArray.bind();
    if (drawsFromMemoryLocked()
        || (m_levelOfDetail
            && (count > m_viewport.width() || (m_drawBudget > 0 && count > m_drawBudget))))
        drawLevelOfDetail(first, count);
    else
        drawVertices(first, count);
    m_vertexArray.release();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Line::drawBuffer(GLuint buffer, GLint first, GLsizei count)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(
        0, 2, GL_FLOAT, GL_FALSE, GLsizei(VertexBytes), reinterpret_cast<const void *>(0));
    glVertexAttribPointer(
        1, 3, GL_FLOAT, GL_FALSE, GLsizei(VertexBytes), reinterpret_cast<const void *>(8));
    glDrawArrays(GL_LINE_STRIP, first, count);
    m_drawnVertices += int(count);
}

bool Line::makeLevelOfDetail(int first, int count)
{
    LineLevelOfDetail::PixelMapping pixels{m_transform(0, 0), m_transform(0, 3),
        m_transform(1, 1), m_transform(1, 3), m_viewport.width(), m_viewport.height()};
    // Within a budget no finer than the columns it can draw (four vertices each): fewer columns
    // are fewer extremes to find, and what they give is thinned to the budget.
    if (m_drawBudget > 0)
        pixels.columns = std::clamp(m_drawBudget / 4, 1, pixels.columns);
    const LodKey key{first, count, pixels, m_version, m_drawBudget};
    if (m_lodKeyValid && key == m_lodKey)
        return false;
    // Made from memory, so it is whole even while a batch is still on its way to the GPU.
    // On a budget straight from the extremes kept beside the vertices: what it keeps of each
    // wider column is its first, lowest, highest and last vertex, found without walking the
    // vertices in view (a frame of 180 lines of a wide log spent 10-25 ms decimating them to
    // pixel columns first).
    const std::size_t from = std::size_t(first);
    const std::size_t to = from + std::size_t(count);
    if (m_drawBudget > 0)
        m_lod.thinned(m_vertices, from, to, std::size_t(m_drawBudget), m_lodVertices);
    else
        m_lod.decimate(m_vertices, from, to, pixels, m_lodVertices);
    m_lodKey = key;
    m_lodKeyValid = true;
    m_lodUploaded = false;
    return true;
}

void Line::drawLevelOfDetail(int first, int count)
{
    makeLevelOfDetail(first, count);
    if (!m_lodUploaded || m_lodBuffer == 0) {
        if (m_lodBuffer == 0)
            glGenBuffers(1, &m_lodBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_lodBuffer);
        const qint64 n = qint64(m_lodVertices.size());
        if (n > m_lodCapacity)
            m_lodCapacity = std::max<qint64>(
                n, qint64(LineLevelOfDetail::MaxPerColumn) * (qint64(m_lodKey.pixels.columns) + 2));
        // A fresh store each time, so that the frame still drawing from the last one is not waited for.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytesOf(m_lodCapacity)), nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytesOf(n)), m_lodVertices.data());
        m_lodUploaded = true;
    }
    m_drewLevelOfDetail = true;
    if (!m_lodVertices.empty())
        drawBuffer(m_lodBuffer, 0, GLsizei(m_lodVertices.size()));
}

int Line::appendDrawn(std::vector<LineVertex> &out)
{
    m_drawnVertices = 0;
    m_drewLevelOfDetail = false;
    if (m_viewport.isNull() || m_viewport.width() <= 0 || m_viewport.height() <= 0)
        return 0;
    const auto [first, count] = visibleRange();
    if (count < 1)
        return 0;
    QMutexLocker lock(&m_mutex);
    if (!drawsFromMemoryLocked() || m_vertices.empty())
        return 0;
    makeLevelOfDetail(first, count);
    const float m00 = m_transform(0, 0);
    const float m01 = m_transform(0, 1);
    const float m03 = m_transform(0, 3);
    const float m10 = m_transform(1, 0);
    const float m11 = m_transform(1, 1);
    const float m13 = m_transform(1, 3);
    out.reserve(out.size() + m_lodVertices.size());
    for (const LineVertex &v : m_lodVertices)
        out.push_back({m00 * v.x + m01 * v.y + m03, m10 * v.x + m11 * v.y + m13, v.r, v.g, v.b});
    m_drawnVertices = int(m_lodVertices.size());
    m_drewLevelOfDetail = true;
    return m_drawnVertices;
}

void Line::drawVertices(int first, int count)
{
    // Only what is on the GPU already; a batch still arriving is drawn as far as it came.
    const qint64 offset = qint64(m_vertices.offset());
    const qint64 begin = qint64(first) + offset;
    const qint64 end = std::min(qint64(first) + qint64(count), m_uploaded) + offset;
    for (qint64 k = begin / Segment; k * Segment < end && std::size_t(k) < m_chunks.size(); ++k) {
        const qint64 start = k * Segment;
        const qint64 a = std::max(begin, start) - start;
        // The chunk's buffer also holds the next chunk's first vertex.
        const qint64 b = std::min(end, start + Segment + 1) - start;
        if (b > a && m_chunks[std::size_t(k)].buffer != 0)
            drawBuffer(m_chunks[std::size_t(k)].buffer, GLint(a), GLsizei(b - a));
    }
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

bool Line::rowAt(float ndcX, QVector2D *row)
{
    if (!m_inverseValid) {
        m_inverse = m_transform.inverted();
        m_inverseValid = true;
    }
    QMutexLocker lock(&m_mutex);
    return LineTransform::rowAt(m_vertices, m_inverse, ndcX, row);
}

float Line::lastX() const
{
    QMutexLocker lock(&m_mutex);
    return m_vertices.empty() ? 0.0f : m_vertices.back().x;
}
