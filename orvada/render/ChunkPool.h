#pragma once

#include "RenderShapes.h"
#include "orvada/base/MemoryRelease.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvada {

// Chunks handed from one render to the next with their buffers: a render of many features
// fills a few hundred megabytes, and memory new to the process costs a page fault a page,
// which many threads taking at once contend for in the kernel. Bounded in bytes; what does not
// fit is freed. The buffers are sized for the layout last drawn: the pool lets go of them all
// when a layout is replaced (releaseLayoutCaches), and buffers taken before that come back
// only to be freed. Thread-safe.
class ChunkPool
{
public:
    ChunkPool();

    // The process's pool.
    static ChunkPool &shared();

    // Counts the pool's releases: a render notes it when it starts and gives it back with its
    // chunks.
    std::uint64_t generation() const;
    // An empty chunk, with buffers of an earlier render where one is free.
    Chunk take();
    // Empties the chunks and keeps their buffers for later renders, unless the pool has been
    // released since the render's generation; chunks is left empty.
    void give(std::vector<Chunk> &chunks, std::uint64_t takenIn);
    // Frees every buffer held.
    void release();

    // Bytes of buffers held for later renders.
    std::size_t heldBytes() const;

private:
    // Enough for every chunk of a million small polygons drawn at once.
    static constexpr std::size_t MaxBytes = std::size_t(384) << 20;

    mutable std::mutex m_mutex;
    std::vector<Chunk> m_free;
    std::size_t m_bytes = 0;
    std::uint64_t m_generation = 0;
    LayoutCacheRegistration m_registration;
};

} // namespace orvada
