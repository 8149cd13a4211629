/*
 * Keeps a line's vertices in chunks and turns a position into a chunk number and a slot by shift
 * and mask. The writers make sure that the chunk at offset plus size has room, write there and
 * then raise the size; dropFront() moves the offset and erases whole chunks. A vertex keeps its
 * slot for as long as its chunk lives, so a chunk copied to grow or shrink carries the slots of
 * dropped vertices along.
 */
#include "core/linevertexstore.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

LineVertexStore::LineVertexStore(const std::vector<LineVertex> &vertices)
{
    append(vertices.data(), vertices.size());
}

LineVertexStore::LineVertexStore(std::initializer_list<LineVertex> vertices)
{
    append(vertices.begin(), vertices.size());
}

const LineVertex &LineVertexStore::at(std::size_t i) const
{
    if (i >= m_size)
        throw std::out_of_range("LineVertexStore::at");
    return (*this)[i];
}

void LineVertexStore::resizeChunk(Chunk &chunk, std::size_t capacity, std::size_t used)
{
    // Only vertices are copied here, never more than one chunk's worth.
    std::unique_ptr<LineVertex[]> data(new LineVertex[capacity]);
    if (used > 0)
        std::memcpy(data.get(), chunk.data.get(), used * sizeof(LineVertex));
    // The old array is freed here, so pointers and references into this chunk, such as one from
    // chunkData(), end with it.
    chunk.data = std::move(data);
    chunk.capacity = capacity;
}

void LineVertexStore::makeRoomAt(std::size_t p)
{
    const std::size_t k = p >> ChunkShift;
    const std::size_t local = p & (ChunkSize - 1);
    if (k < m_chunks.size()) {
        Chunk &chunk = m_chunks[k];
        if (local < chunk.capacity)
            return;
        // A short line's first chunk grows by half; a later one, or one given back by
        // shrinkToFit(), takes the whole chunk size at once.
        const std::size_t grown
            = k == 0 ? std::max(InitialCapacity, chunk.capacity + chunk.capacity / 2) : ChunkSize;
        // p is the next free position, so local is also the number of slots to carry over. From
        // 6000 the first chunk goes to 9000, then 13500, up to 65536; one shrunk to 100 goes back
        // to 6000.
        resizeChunk(chunk, std::min(ChunkSize, grown), local);
        return;
    }
    Chunk chunk;
    chunk.capacity = k == 0 ? InitialCapacity : ChunkSize;
    chunk.data.reset(new LineVertex[chunk.capacity]);
    m_chunks.push_back(std::move(chunk));
}

void LineVertexStore::reserveFirstChunk(std::size_t capacity)
{
    capacity = std::clamp<std::size_t>(capacity, 1, ChunkSize);
    if (m_chunks.empty()) {
        Chunk chunk;
        chunk.capacity = capacity;
        chunk.data.reset(new LineVertex[capacity]);
        m_chunks.push_back(std::move(chunk));
        return;
    }
    Chunk &first = m_chunks.front();
    if (first.capacity < capacity)
        resizeChunk(first, capacity, std::min(first.capacity, m_offset + m_size));
}

void LineVertexStore::push_back(const LineVertex &v)
{
    const std::size_t p = m_offset + m_size;
    // v must not refer into a chunk that grows here: the old array is gone before v is read.
    makeRoomAt(p);
    m_chunks[p >> ChunkShift].data[p & (ChunkSize - 1)] = v;
    ++m_size;
}

void LineVertexStore::append(const LineVertex *first, std::size_t count)
{
    if (count == 0)
        return;
    // A batch into an empty store takes its chunks at their full size (a short first chunk would
    // only grow again at once).
    if (m_size == 0 && m_offset == 0 && count > InitialCapacity && !m_chunks.empty()
        && m_chunks.front().capacity < ChunkSize)
        m_chunks.clear();
    while (count > 0) {
        const std::size_t p = m_offset + m_size;
        const std::size_t k = p >> ChunkShift;
        const std::size_t local = p & (ChunkSize - 1);
        if (k >= m_chunks.size()) {
            Chunk chunk;
            chunk.capacity = k == 0 ? std::clamp(count, InitialCapacity, ChunkSize) : ChunkSize;
            chunk.data.reset(new LineVertex[chunk.capacity]);
            m_chunks.push_back(std::move(chunk));
        } else if (local >= m_chunks[k].capacity) {
            makeRoomAt(p);
        }
        // Room for the whole rest is made in one copy: at slot 5000 of 6000, a batch of 10000
        // takes the chunk to 15000. What passes ChunkSize goes into the next chunk on the next
        // round.
        Chunk &chunk = m_chunks[k];
        if (local + count > chunk.capacity && chunk.capacity < ChunkSize)
            resizeChunk(chunk,
                std::min(ChunkSize, std::max(local + count, chunk.capacity + chunk.capacity / 2)),
                local);
        const std::size_t n = std::min(count, chunk.capacity - local);
        std::memcpy(chunk.data.get() + local, first, n * sizeof(LineVertex));
        first += n;
        count -= n;
        m_size += n;
    }
}

std::size_t LineVertexStore::dropFront(std::size_t count)
{
    count = std::min(count, m_size);
    if (count == 0)
        return 0;
    if (count == m_size) {
        const std::size_t freed = m_chunks.size();
        m_chunks.clear();
        m_size = 0;
        m_offset = 0;
        return freed;
    }
    m_size -= count;
    m_offset += count;
    // With offset 60000, dropping 10000 gives 70000: one chunk goes and the offset becomes 4464,
    // so index 0 finds the oldest vertex left.
    const std::size_t freed = m_offset >> ChunkShift;
    if (freed > 0) {
        m_chunks.erase(m_chunks.begin(), m_chunks.begin() + std::ptrdiff_t(freed));
        m_offset &= ChunkSize - 1;
    }
    return freed;
}

void LineVertexStore::clear()
{
    // On an empty vector resize(1) would add a chunk without an array.
    if (m_chunks.size() > 1)
        m_chunks.resize(1);
    m_size = 0;
    m_offset = 0;
}

void LineVertexStore::shrinkToFit()
{
    if (m_size == 0) {
        m_chunks.clear();
        m_chunks.shrink_to_fit();
        m_offset = 0;
        return;
    }
    const std::size_t end = m_offset + m_size;
    // end - 1 is the last position in use, so a line ending at exactly 65536 stays in chunk 0.
    // Chunks after it can be left over from truncate().
    const std::size_t last = (end - 1) >> ChunkShift;
    m_chunks.resize(last + 1);
    Chunk &chunk = m_chunks[last];
    const std::size_t used = end - (last << ChunkShift);
    if (used < chunk.capacity)
        resizeChunk(chunk, used, used);
}

std::size_t LineVertexStore::capacity() const
{
    if (m_chunks.empty())
        return 0;
    return ((m_chunks.size() - 1) << ChunkShift) + m_chunks.back().capacity;
}
