#pragma once

class OGRGeometry;

namespace orvada {

class ChunkWriter;

// Flattens an OGR geometry into the writer's arrays as parts of the current feature: curves
// become straight segments, Z and M are dropped, kinds without an area or a line are skipped,
// and so is what is nested deeper than MaxCollectionDepth (the writer counts it).
void addOgrGeometry(ChunkWriter &writer, const OGRGeometry &geometry);

// What a decoder of a format's own bytes did with a feature, which OGR reads otherwise.
enum class BlobRead {
    Read, // written to the writer as parts of its current feature
    LeftToOgr // nothing written: the caller reads this feature through OGR
};

} // namespace orvada
