#pragma once

#include "RenderShapes.h"

#include <mutex>
#include <vector>

namespace orvada {

// Chunks handed from one render to the next with their buffers: a render of many features
// fills a few hundred megabytes, and memory new to the process costs a page fault a page,
// which many threads taking at once contend for in the kernel. Bounded in bytes; what does not
// fit is freed. Thread-safe.
class ChunkPool
{
public:
    // The process's pool.
    static ChunkPool &shared();

    // An empty chunk, with buffers of an earlier render where one is free.
    Chunk take();
    // Empties the chunks and keeps their buffers for later renders; chunks is left empty.
    void give(std::vector<Chunk> &chunks);

    // Bytes of buffers held for later renders.
    std::size_t heldBytes() const;

private:
    // Enough for every chunk of a million small polygons drawn at once.
    static constexpr std::size_t MaxBytes = std::size_t(384) << 20;

    mutable std::mutex m_mutex;
    std::vector<Chunk> m_free;
    std::size_t m_bytes = 0;
};

} // namespace orvada
