// The GeoPackage geometry reader on any bytes, as a feature's blob (seeds: the sample's blobs
// and hand-made ones of every kind the reader takes or leaves to OGR): it must never crash, hang
// or read outside the bytes, and what it writes must hold together (every end within what it
// ends), through the writer as a load uses it, for a flat map and for one whose data is cut
// at its seam and clipped short of its poles.

#include "common/ChunkCheck.h"
#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/sources/geopackage/GeoPackageGeometry.h"

#include <cstddef>
#include <cstdint>

namespace {

void read(const std::uint8_t *data, std::size_t size, bool geographic)
{
    orvada::GeometryChunk chunk;
    orvada::ChunkWriter writer(
        chunk, geographic, geographic ? orvada::fuzz::CutMap : orvada::antimeridian::MapEdges {});
    orvada::addGeoPackageGeometry(writer, data, size);
    writer.endFeature();
    orvada::fuzz::checkChunk(chunk);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    read(data, size, false);
    read(data, size, true);
    return 0;
}
