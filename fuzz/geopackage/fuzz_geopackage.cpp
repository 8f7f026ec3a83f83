// The GeoPackage geometry reader on any bytes, as a feature's blob (seeds: the sample's blobs
// and hand-made ones of every kind the reader takes or leaves to OGR): it must never crash, hang
// or read outside the bytes, and what it writes must hold together (every end within what it
// ends), through the writer as a load uses it, for a flat map and for one whose data is cut
// at the antimeridian.

#include "orvada/document/ChunkWriter.h"
#include "orvada/document/GeoPackageGeometry.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void read(const std::uint8_t *data, std::size_t size, bool geographic)
{
    orvada::GeometryChunk chunk;
    orvada::ChunkWriter writer(chunk, geographic, geographic ? 150 : 0);
    orvada::addGeoPackageGeometry(writer, data, size);
    writer.endFeature();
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    read(data, size, false);
    read(data, size, true);
    return 0;
}
