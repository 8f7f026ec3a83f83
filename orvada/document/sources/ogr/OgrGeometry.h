#pragma once

class OGRGeometry;

namespace orvada {

class ChunkWriter;

// Collections within collections followed at most: what lies deeper is dropped.
inline constexpr int MaxCollectionDepth = 32;

// Flattens an OGR geometry into the writer's arrays as parts of the current feature: curves
// become straight segments, Z and M are dropped, kinds without an area or a line are skipped,
// and so is what is nested deeper than MaxCollectionDepth (the writer counts it).
void addOgrGeometry(ChunkWriter &writer, const OGRGeometry &geometry);

} // namespace orvada
