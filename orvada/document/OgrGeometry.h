#pragma once

class OGRGeometry;

namespace orvada {

class ChunkWriter;

// Flattens an OGR geometry into the writer's arrays as parts of the current feature: curves
// become straight segments, Z and M are dropped, kinds without an area or a line are skipped.
void addOgrGeometry(ChunkWriter &writer, const OGRGeometry &geometry);

} // namespace orvada
