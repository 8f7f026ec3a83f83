#pragma once

#include "GeometryChunk.h"

#include <span>

namespace orvada {

// Writes features into a chunk ring by ring, whatever they were read from. With wrap, the
// coordinates are longitudes and latitudes: a part whose edges cross the antimeridian is cut
// there as it ends. Not thread-safe; one writer per chunk.
class ChunkWriter
{
public:
    explicit ChunkWriter(GeometryChunk &chunk, bool wrap = false) : c(chunk), m_wrap(wrap) { }

    void addVertex(double x, double y)
    {
        c.xy.push_back(x);
        c.xy.push_back(y);
    }
    // Appends n vertices and returns where their x, y pairs go, for a reader to fill.
    double *appendVertices(std::size_t n);

    void endRing() { c.ringEnd.push_back(std::uint32_t(c.xy.size() / 2)); }
    void endPart(PartKind kind);
    void endFeature() { c.featurePartEnd.push_back(std::uint32_t(c.partKind.size())); }

private:
    void closePart(PartKind kind);
    std::size_t partFirstRing() const;
    std::size_t ringFirstVertex(std::size_t ring) const;
    void cutLastPart(PartKind kind);

    GeometryChunk &c;
    bool m_wrap;
};

} // namespace orvada
