#pragma once

#include "orvada/document/sources/ogr/OgrGeometry.h"

#include <cstddef>
#include <cstdint>

namespace orvada {

class ChunkWriter;

// Reads a GeoPackage geometry blob (the format's binary header, then well-known binary)
// straight into a chunk, as addOgrGeometry would write the same geometry read by OGR, without
// making OGR's objects first: the common case of a large layer, read several times faster.
// Only what it reads exactly as OGR does is read here: points, lines, polygons, triangles,
// their collections, polyhedral surfaces and TINs, in 2D, 3D or with measures (Z and M
// dropped), either byte order, nested as deep as OGR follows. Anything else (curves, the
// extended types of the format's extension, an empty flag, an empty point, nesting deeper
// than OGR follows, a blob not well formed) is left to OGR: the call then writes nothing.

// With releaseAsRead, the blob is a buffer of the caller's from a PagedAllocator, read once:
// its pages go back to the system as its rings are written, so that a giant is not held
// twice over while it is cut; what was given back reads as zero.
BlobRead addGeoPackageGeometry(
    ChunkWriter &writer, const std::uint8_t *blob, std::size_t size, bool releaseAsRead = false);

} // namespace orvada
