#pragma once

#include "orvada/document/GeometryChunk.h"

#include <cstddef>
#include <cstdint>

namespace orvada::fuzz {

// Stops the fuzzer where a property fails: a crash it keeps the input of.
inline void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// What a reader wrote into a chunk holds together: every end within what it ends.
inline void checkChunk(const GeometryChunk &chunk)
{
    const std::size_t vertices = chunk.xy.size() / 2;
    check(chunk.xy.size() % 2 == 0);
    for (const std::uint32_t end : chunk.ringEnd)
        check(end <= vertices);
    for (const std::uint32_t end : chunk.partRingEnd)
        check(end <= chunk.ringEnd.size());
    check(chunk.partKind.size() == chunk.partRingEnd.size());
    for (const std::uint32_t end : chunk.featurePartEnd)
        check(end <= chunk.partKind.size());
}

} // namespace orvada::fuzz
