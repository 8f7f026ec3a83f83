#include "ChunkPool.h"

namespace orvada {

namespace {

    std::size_t capacityBytes(const Shapes &s)
    {
        return s.points.capacity() * sizeof(QPointF) + s.rings.capacity() * sizeof(ShapeRing)
            + s.shapes.capacity() * sizeof(Shape) + s.segments.capacity() * sizeof(SegmentBox)
            + s.dots.capacity() * sizeof(Dot);
    }

    std::size_t bytesOf(const Chunk &chunk)
    {
        std::size_t bytes = capacityBytes(chunk);
        for (const auto &list : chunk.perTile)
            bytes += list.capacity() * sizeof(std::uint32_t);
        for (const Shapes &s : chunk.withinTile)
            bytes += capacityBytes(s);
        return bytes;
    }

    void clear(Chunk &chunk)
    {
        chunk.Shapes::clear();
        for (auto &list : chunk.perTile)
            list.clear();
        for (Shapes &s : chunk.withinTile)
            s.clear();
    }

} // namespace

ChunkPool &ChunkPool::shared()
{
    static ChunkPool pool;
    return pool;
}

Chunk ChunkPool::take()
{
    std::lock_guard lock(m_mutex);
    if (m_free.empty())
        return {};
    Chunk chunk = std::move(m_free.back());
    m_free.pop_back();
    m_bytes -= bytesOf(chunk);
    return chunk;
}

void ChunkPool::give(std::vector<Chunk> &chunks)
{
    for (Chunk &chunk : chunks) {
        clear(chunk);
        const std::size_t bytes = bytesOf(chunk);
        std::lock_guard lock(m_mutex);
        if (m_bytes + bytes > MaxBytes)
            continue;
        m_bytes += bytes;
        m_free.push_back(std::move(chunk));
    }
    chunks.clear();
}

std::size_t ChunkPool::heldBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace orvada
