#pragma once

#include "orvada/document/geometry/Antimeridian.h"
#include "orvada/document/geometry/GeometryChunk.h"

#include <cstddef>
#include <cstdint>

namespace orvada::fuzz {

// Stops the fuzzer where a property fails: a crash it keeps the input of.
inline void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// A map for which the cut makes every kind of stretch: centred away from Greenwich, short of
// both poles, its seam passing a point it draws as a curve.
inline constexpr antimeridian::MapEdges CutMap {
    .centre = 150, .south = -85, .north = 85, .roundPoint = 0
};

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
