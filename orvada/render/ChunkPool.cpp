/*
 * Recycles emptied chunks between renders through one free list under a mutex. A render reads
 * generation(), calls take() for its chunks and returns them with give(), which compares
 * generations to tell whether release() ran in between.
 */
#include "ChunkPool.h"

namespace orvada {

namespace {

    std::size_t capacityBytes(const Shapes &s)
    {
        return s.points.capacity() * sizeof(QPointF) + s.rings.capacity() * sizeof(ShapeRing)
            + s.shapes.capacity() * sizeof(Shape) + s.segments.capacity() * sizeof(SegmentBox)
            + s.dots.capacity() * sizeof(Dot);
    }

    // Counts capacity, not size, as held chunks are empty. take() subtracts what give() added, so
    // both must measure alike or m_bytes drifts.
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

// The registration is the last member, so the mutex and list that release() uses are built before
// it and destroyed after it.
ChunkPool::ChunkPool() : m_registration(registerLayoutCache([this] { release(); })) { }

ChunkPool &ChunkPool::shared()
{
    static ChunkPool pool;
    return pool;
}

std::uint64_t ChunkPool::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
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

void ChunkPool::give(std::vector<Chunk> &chunks, std::uint64_t takenIn)
{
    std::vector<std::size_t> bytes;
    bytes.reserve(chunks.size());
    for (Chunk &chunk : chunks) {
        clear(chunk);
        bytes.push_back(bytesOf(chunk));
    }
    // Outlives the lock below, so refused buffers are freed without holding up other threads.
    std::vector<Chunk> unkept;
    bool stale = false;
    {
        std::lock_guard lock(m_mutex);
        stale = takenIn != m_generation;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // With 380 MiB held, a 6 MiB chunk is refused, yet a 3 MiB one after it still fits.
            if (stale || m_bytes + bytes[i] > MaxBytes) {
                unkept.push_back(std::move(chunks[i]));
                continue;
            }
            m_bytes += bytes[i];
            m_free.push_back(std::move(chunks[i]));
        }
    }
    chunks.clear();
    if (stale) {
        // Sized for a layout that has gone: freed, and the pages given back after them.
        freeApart(std::move(unkept));
        giveBackFreedMemory();
    }
}

void ChunkPool::release()
{
    std::vector<Chunk> held;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the list and raising the generation under one lock leaves no gap in which
        // give() could keep an outdated chunk.
        held.swap(m_free);
        m_bytes = 0;
        ++m_generation;
    }
    freeApart(std::move(held));
}

std::size_t ChunkPool::heldBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace orvada
