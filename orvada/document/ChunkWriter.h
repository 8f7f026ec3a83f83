#pragma once

#include "Antimeridian.h"
#include "GeometryChunk.h"

#include <span>

namespace orvada {

// Writes features into a chunk ring by ring, whatever they were read from. With wrap, the
// coordinates are longitudes and latitudes: points that are not on the Earth (latitudes past
// the poles, longitudes more than once round past the antimeridian) are dropped as
// unrepresentable and non-finite ones as such, and a part that crosses the seam of the map it
// is read for (the meridian opposite the map's centre: the antimeridian for most maps), or
// covers a pole that map cannot show, is cut for it as it ends (see antimeridian::cutPolygon).
// Not thread-safe; one writer per chunk.
class ChunkWriter
{
public:
    // map: where the map that the data is read for has its edges.
    ChunkWriter(GeometryChunk &chunk, bool wrap, const antimeridian::MapEdges &map)
        : c(chunk), m_wrap(wrap), m_map(map)
    {
    }
    // centre: the longitude the map is centred on; it shows both poles.
    explicit ChunkWriter(GeometryChunk &chunk, bool wrap = false, double centre = 0)
        : ChunkWriter(chunk, wrap, antimeridian::MapEdges { .centre = centre })
    {
    }

    void addVertex(double x, double y)
    {
        c.xy.push_back(x);
        c.xy.push_back(y);
    }
    // Appends n vertices and returns where their x, y pairs go, for a reader to fill.
    double *appendVertices(std::size_t n);

    void endRing();
    void endPart(PartKind kind);
    void endFeature() { c.featurePartEnd.push_back(std::uint32_t(c.partKind.size())); }

private:
    void closePart(PartKind kind);
    std::size_t partFirstRing() const;
    std::size_t ringFirstVertex(std::size_t ring) const;
    void cutLastPart(PartKind kind);

    GeometryChunk &c;
    bool m_wrap;
    antimeridian::MapEdges m_map;
};

} // namespace orvada
