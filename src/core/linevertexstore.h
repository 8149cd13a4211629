#pragma once
// The vertices of one GL line in memory: appended at the back, dropped at the front, read by
// index. They live in chunks of a fixed size, so that a growing line never copies what it holds
// (a copy of millions of vertices would stall the frame that adds one more), and dropping the
// oldest frees whole chunks instead of moving the rest. Only the first chunk of a short line
// grows, from 6000 vertices by half at a time, until it reaches the chunk size.
//
// Chunk k holds the physical positions [k * ChunkSize, (k + 1) * ChunkSize); index i of the line
// is physical position i + offset(), where offset() counts the vertices dropped from the first
// chunk. One thread at a time (the owning line's).

#include "core/linevertex.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

class LineVertexStore
{
public:
    static constexpr int ChunkShift = 16;
    static constexpr std::size_t ChunkSize = std::size_t(1) << ChunkShift;
    static constexpr std::size_t InitialCapacity = 6000;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LineVertex;
        using difference_type = std::ptrdiff_t;
        using pointer = const LineVertex *;
        using reference = const LineVertex &;

        const_iterator() = default;
        const_iterator(const LineVertexStore *store, std::size_t index)
            : m_store(store)
            , m_index(index)
        {
        }
        reference operator*() const { return (*m_store)[m_index]; }
        pointer operator->() const { return &(*m_store)[m_index]; }
        reference operator[](difference_type n) const
        {
            return (*m_store)[std::size_t(difference_type(m_index) + n)];
        }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        const_iterator &operator--()
        {
            --m_index;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator old = *this;
            --m_index;
            return old;
        }
        const_iterator &operator+=(difference_type n)
        {
            m_index = std::size_t(difference_type(m_index) + n);
            return *this;
        }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index == b.m_index;
        }
        friend bool operator!=(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index != b.m_index;
        }
        friend bool operator<(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index < b.m_index;
        }
        friend bool operator>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index > b.m_index;
        }
        friend bool operator<=(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index <= b.m_index;
        }
        friend bool operator>=(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index >= b.m_index;
        }
        std::size_t index() const { return m_index; }

    private:
        const LineVertexStore *m_store = nullptr;
        std::size_t m_index = 0;
    };

    LineVertexStore() = default;
    LineVertexStore(const std::vector<LineVertex> &vertices);
    LineVertexStore(std::initializer_list<LineVertex> vertices);
    LineVertexStore(LineVertexStore &&) noexcept = default;
    LineVertexStore &operator=(LineVertexStore &&) noexcept = default;
    LineVertexStore(const LineVertexStore &) = delete;
    LineVertexStore &operator=(const LineVertexStore &) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const LineVertex &operator[](std::size_t i) const
    {
        const std::size_t p = i + m_offset;
        return m_chunks[p >> ChunkShift].data[p & (ChunkSize - 1)];
    }
    const LineVertex &at(std::size_t i) const;
    // Index i to write; i below size().
    LineVertex &vertexAt(std::size_t i)
    {
        const std::size_t p = i + m_offset;
        return m_chunks[p >> ChunkShift].data[p & (ChunkSize - 1)];
    }
    // Keeps the first count vertices and all the room: the next ones are written where the
    // dropped ones were.
    void truncate(std::size_t count)
    {
        if (count < m_size)
            m_size = count;
    }
    const LineVertex &front() const { return (*this)[0]; }
    const LineVertex &back() const { return (*this)[m_size - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }

    void push_back(const LineVertex &v);
    void append(const LineVertex *first, std::size_t count);
    // The first chunk at capacity vertices at once (at most ChunkSize; what it holds copied
    // once), for a line that will fill it: it then never grows by half. Its memory is touched
    // only as it is filled.
    void reserveFirstChunk(std::size_t capacity = ChunkSize);
    // Drops the count oldest vertices (all when count exceeds the size) and frees every chunk that
    // holds none of the rest; returns how many chunks were freed from the front.
    std::size_t dropFront(std::size_t count);
    // Empties the store and frees its chunks but the first one.
    void clear();
    // Gives the unused room of the last chunk back.
    void shrinkToFit();

    // Room for vertices without another allocation, counted from the first chunk's start.
    std::size_t capacity() const;
    // Vertices dropped from the first chunk: index 0 is physical position offset().
    std::size_t offset() const { return m_offset; }
    std::size_t chunkCount() const { return m_chunks.size(); }
    // The vertices at physical positions [k * ChunkSize, k * ChunkSize + chunkCapacity(k)).
    const LineVertex *chunkData(std::size_t k) const { return m_chunks[k].data.get(); }
    std::size_t chunkCapacity(std::size_t k) const { return m_chunks[k].capacity; }

private:
    struct Chunk
    {
        std::unique_ptr<LineVertex[]> data;
        std::size_t capacity = 0;
    };
    // Room for one more vertex at physical position p.
    void makeRoomAt(std::size_t p);
    void resizeChunk(Chunk &chunk, std::size_t capacity, std::size_t used);

    std::vector<Chunk> m_chunks;
    std::size_t m_size = 0;
    std::size_t m_offset = 0;
};
