#pragma once
// One polyline of a GPU line window drawn straight with OpenGL: its vertices in memory and in
// vertex buffers, its own transform from a window of data coordinates onto a viewport, and a draw
// of only the vertices inside that window as one line strip. Vertices arrive in ascending x.
//
// A frame costs what the viewport's pixels can show, not what the line holds: where more vertices
// are in view than the viewport has pixel columns, the line draws each column's first, lowest,
// highest and last vertex (the same picture, see LineLevelOfDetail) from a small buffer of its
// own; zoomed in further it draws the vertices themselves. Memory and GPU storage grow in chunks,
// so no frame copies what is already stored, and a large batch reaches the GPU a bounded share
// per frame while the line is drawn from what has arrived (and, zoomed out, from memory).
// GUI thread; the operations that touch GL objects need the owning window's context current.

#include "core/linelevelofdetail.h"
#include "core/linevertex.h"
#include "core/linevertexstore.h"

#include <QColor>
#include <QMatrix4x4>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QOpenGLVertexArrayObject>
#include <QRect>
#include <QString>
#include <QVector2D>
#include <QVector3D>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

class QOpenGLShaderProgram;

class Line : protected QOpenGLFunctions
{
public:
    static constexpr std::size_t InitialCapacity = LineVertexStore::InitialCapacity;
    static constexpr qint64 VertexBytes = qint64(sizeof(LineVertex));
    // Vertices of one vertex buffer; a line's buffers are fetched one at a time as it grows, and
    // each holds the next one's first vertex too.
    static constexpr qint64 BufferVertices = 16384;
    static_assert(qint64(LineVertexStore::ChunkSize) % BufferVertices == 0,
        "buffers lie within memory chunks");
    // Vertices one uploadNew() writes at most: a stored batch of millions reaches the GPU over
    // several frames instead of freezing one.
    static constexpr qint64 UploadBudget = BufferVertices;

    // Bytes of count vertices; 64-bit, as a line of 54 million vertices already needs more than
    // an int's worth.
    static constexpr qint64 bytesOf(qint64 count) { return count * VertexBytes; }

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
    void addPoints(std::vector<LineVertex> &&batch)
    {
        addPoints(static_cast<const std::vector<LineVertex> &>(batch));
    }
    // Removes the count oldest vertices (all of them when count exceeds the number); storage
    // that holds none of the rest is freed, nothing else moves. The y range stays. Returns how
    // many were removed.
    std::size_t dropOldest(std::size_t count);
    // Keeps the whole line at half its detail (LineLevelOfDetail::halved), its first and last
    // vertex among the rest; the y range stays. Returns how many vertices were removed.
    std::size_t halveDetail();
    // Recorded data arriving at a line already halved: the batch is halved as often as the line
    // was before it is added, so the line grows at its own detail and the whole line is halved
    // again only when it has doubled. A recorded line takes its first chunk of storage at room
    // vertices (at most a whole chunk; a line kept within a limit needs no more than it) at the
    // first batch and keeps it: grown by half at a time, every line of a run would copy its
    // vertices into fresh memory in the same batch (they grow in step), a stall of the GUI thread
    // that grows with the number of lines; a whole chunk for each of 180 lines cost 56 ms of
    // fresh memory at the first batch.
    void addRecordedPoints(
        std::vector<LineVertex> batch, std::size_t room = LineVertexStore::ChunkSize);
    // Whether the line holds recorded data at a coarser detail than it arrived in, and how often
    // it was halved.
    bool isHalved() const;
    int halvings() const;
    // A number of the line's own, different from the last lines made before it.
    unsigned serial() const { return m_serial; }
    // Finer levels of recorded data beside the whole run (stretches of the source read again for
    // a zoomed view), each under an id of the caller's over its x range [from, to]: kept keeps
    // one (replacing a level of the same id) without showing it; shown draws the whole run with
    // the level's vertices in place of those it keeps within the level's range (an id not kept,
    // or -1, shows the whole run alone); dropped forgets one. The whole run stays beside them at
    // its kept detail, and new recorded data (or halving, or dropping) forgets every level and
    // brings the whole run back before it goes on. Vertices in ascending x.
    void keepFinerLevel(int id, float from, float to, std::vector<LineVertex> vertices);
    void showFinerLevel(int id);
    void dropFinerLevel(int id);
    // The id of the level shown (-1: the whole run) and the ids of those kept, oldest first.
    int shownFinerLevel() const;
    std::vector<int> finerLevels() const;
    // Vertices the line keeps: the whole run and every finer level (what is shown is made of
    // them).
    std::size_t keptPointCount() const;
    // The vertices of the whole run at its kept detail whose x lies in [x0, x1].
    std::size_t wholeRunPointsBetween(float x0, float x1) const;
    // Number of vertices held.
    std::size_t pointCount() const;
    // Copies vertices not yet on the GPU into the vertex buffers, at most UploadBudget of them;
    // the line stays dirty while some are left.
    void uploadNew();
    // After a stored batch: a short line gives back its unused storage; the frames that follow
    // upload the batch.
    void uploadAll();
    // Vertices wait for an upload (new ones, or the rest of a batch); never for a line drawn from
    // memory.
    bool isDirty() const;
    // Off: every frame draws all vertices in view, however many (for comparing pictures).
    void setLevelOfDetail(bool on) { m_levelOfDetail = on; }
    // The vertices one draw() sends at most (0: as many as the pixels show; at least 4). Where a
    // renderer pays for every vertex (a software one), the window bounds what a frame costs with
    // it: the vertices in view are then cut into fewer, wider columns, each keeping its first,
    // lowest, highest and last vertex (LineLevelOfDetail::thinned, which costs the columns, not
    // the vertices).
    void setDrawBudget(int vertices) { m_drawBudget = std::max(0, vertices); }
    int drawBudget() const { return m_drawBudget; }
    // Recorded data (addRecordedPoints) with the level of detail on is drawn from memory, at the
    // viewport's resolution, every frame: it never goes to the GPU whole, so a long run costs
    // neither the upload nor a second copy in the driver's memory.
    bool drawsFromMemory() const;
    bool levelOfDetail() const { return m_levelOfDetail; }
    // What the last draw() sent to GL: the number of vertices, and whether they were the level
    // of detail's.
    int drawnVertexCount() const { return m_drawnVertices; }
    bool drewLevelOfDetail() const { return m_drewLevelOfDetail; }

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
    // For a line drawn from memory (drawsFromMemory), instead of draw(): the vertices draw()
    // would send, mapped by the line's transform into its viewport's clip space, appended to
    // out, so that many lines of one viewport go to GL in one call (LineBatch); how many. Nothing
    // for any other line. Needs no GL.
    int appendDrawn(std::vector<LineVertex> &out);
    // First index and count of the vertices draw() draws.
    std::pair<int, int> visibleRange() const;
    // The point at ndcX of the viewport, the vertex before it and the vertex after it.
    std::array<QVector2D, 3> valueAt(float ndcX);
    // The point of the row at or before ndcX (LineTransform::rowAt).
    bool rowAt(float ndcX, QVector2D *row);
    float lastX() const;
    // All vertices, whatever is drawn (CSV export, cursor values); GUI thread.
    const LineVertexStore &points() const { return m_vertices; }
    // Vertices already in the vertex buffers.
    qint64 uploadedCount() const;
    // Size of the vertex buffers' storage, the level of detail's included.
    qint64 bufferBytes() const;

private:
    // A vertex buffer of BufferVertices vertices of the store: its vertices, then the next
    // buffer's first one, so that the segment between two buffers is drawn too.
    struct GpuChunk
    {
        GLuint buffer = 0;
        qint64 capacity = 0; // vertices
    };
    // What the level of detail was last made for; a frame with the same key reuses it.
    struct LodKey
    {
        int first = 0;
        int count = 0;
        LineLevelOfDetail::PixelMapping pixels;
        quint64 version = 0;
        int budget = 0;
        bool operator==(const LodKey &o) const
        {
            return first == o.first && count == o.count && budget == o.budget
                && pixels.m00 == o.pixels.m00 && pixels.m03 == o.pixels.m03
                && pixels.m11 == o.pixels.m11 && pixels.m13 == o.pixels.m13
                && pixels.columns == o.pixels.columns && pixels.rows == o.pixels.rows
                && version == o.version;
        }
    };
    // Destroys the vertex array and buffers; the vertices stay as they are.
    void destroyGlObjects();
    void deleteStaleBuffers();
    // Mutex held: writes the vertices of indices [from, to) into their chunks' buffers.
    void writeRange(qint64 from, qint64 to);
    // Mutex held: buffer k exists with room for its vertices and one more.
    GpuChunk &ensureChunk(std::size_t k);
    // The vertex at physical position p of the store.
    const LineVertex *physicalVertex(qint64 p) const;
    // Mutex held, array bound: draws count vertices of buffer from local index first.
    void drawBuffer(GLuint buffer, GLint first, GLsizei count);
    // Mutex held: the level of detail of [first, first + count) for the transform, viewport and
    // budget, into m_lodVertices; true when made anew (the same key keeps the last one).
    bool makeLevelOfDetail(int first, int count);
    void drawLevelOfDetail(int first, int count);
    void drawVertices(int first, int count);
    bool drawsFromMemoryLocked() const { return m_recorded && m_levelOfDetail; }
    // Mutex held: the store holds vertices anew (all go to the GPU again).
    void replaceAllLocked(const LineVertex *first, std::size_t count);
    // Mutex held: the finer levels go and the whole run is shown again.
    void restoreWholeRunLocked();
    // Mutex held: shows the whole run with level id (if kept) in place.
    void showFinerLevelLocked(int id);
    const unsigned m_serial;
    QOpenGLVertexArrayObject m_vertexArray;
    QOpenGLShaderProgram *m_program = nullptr;
    LineVertexStore m_vertices;
    LineLevelOfDetail m_lod;
    std::vector<GpuChunk> m_chunks;
    std::vector<GLuint> m_staleBuffers;
    GLuint m_lodBuffer = 0;
    qint64 m_lodCapacity = 0;
    std::vector<LineVertex> m_lodVertices;
    LodKey m_lodKey;
    bool m_lodKeyValid = false;
    bool m_lodUploaded = false; // m_lodBuffer holds m_lodVertices
    // Counts every change of the vertices, for the level of detail's key.
    quint64 m_version = 0;
    bool m_levelOfDetail = true;
    int m_drawBudget = 0;
    int m_drawnVertices = 0;
    int m_halvings = 0; // times the whole line was halved
    bool m_recorded = false; // fed by addRecordedPoints: keeps its first chunk whole
    // While finer levels are kept: the whole run at its kept detail; else empty (the vertices
    // are the whole run).
    std::vector<LineVertex> m_wholeRun;
    struct FinerLevel
    {
        int id = -1;
        float from = 0.0f;
        float to = 0.0f;
        std::vector<LineVertex> vertices;
    };
    std::vector<FinerLevel> m_finer;
    int m_shownFiner = -1;
    bool m_drewLevelOfDetail = false;
    bool m_dirty = false;
    bool m_initialized = false;
    QRect m_viewport;
    QString m_name;
    mutable QMutex m_mutex;
    qint64 m_uploaded = 0;
    QMatrix4x4 m_transform;
    QMatrix4x4 m_inverse;
    bool m_inverseValid = false;
    QColor m_color;
    QVector3D m_offset;
};
