#pragma once

#include "GeometryChunk.h"

#include <span>

namespace orvada {

// Writes features into a chunk ring by ring, whatever they were read from. With wrap, the
// coordinates are longitudes and latitudes: points that are not on the Earth (latitudes past
// the poles, longitudes more than once round past the antimeridian) are dropped as
// unrepresentable and non-finite ones as such, and a part that crosses the seam of the map it
// is read for (the meridian opposite the map's centre: the antimeridian for most maps) is cut
// there as it ends. Not thread-safe; one writer per chunk.
class ChunkWriter
{
public:
    // centre: the longitude the map is centred on.
    explicit ChunkWriter(GeometryChunk &chunk, bool wrap = false, double centre = 0)
        : c(chunk), m_wrap(wrap), m_centre(centre)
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
    void keepOffTheSeam(std::size_t firstVertex);
    void shiftLongitudes(std::size_t firstVertex, double by);

    GeometryChunk &c;
    bool m_wrap;
    double m_centre;
};

} // namespace orvada
