#pragma once

#include "Antimeridian.h"
#include "GeometryChunk.h"
#include "VertexBudget.h"

#include <algorithm>
#include <span>

namespace orvada {

// Writes features into a chunk ring by ring, whatever they were read from. With wrap, the
// coordinates are longitudes and latitudes: points that are not on the Earth (latitudes past
// the poles, longitudes more than once round past the antimeridian) are dropped as
// unrepresentable and non-finite ones as such, and a part that crosses the seam of the map it
// is read for (the meridian opposite the map's centre: the antimeridian for most maps), or
// covers a pole that map cannot show, is cut for it as it ends (see antimeridian::cutPolygon).
// With a tally, every vertex is counted against the read's bounds before it is written
// (VertexTally::take throws where they are passed). Not thread-safe; one writer per chunk.
class ChunkWriter
{
public:
    // map: where the map that the data is read for has its edges. tally, if given, outlives
    // the writer.
    ChunkWriter(GeometryChunk &chunk, bool wrap, const antimeridian::MapEdges &map,
        VertexTally *tally = nullptr)
        : c(chunk), m_wrap(wrap), m_map(map), m_tally(tally)
    {
    }
    // centre: the longitude the map is centred on; it shows both poles.
    explicit ChunkWriter(
        GeometryChunk &chunk, bool wrap = false, double centre = 0, VertexTally *tally = nullptr)
        : ChunkWriter(chunk, wrap, antimeridian::MapEdges { .centre = centre }, tally)
    {
    }

    void addVertex(double x, double y)
    {
        charge(1);
        c.xy.push_back(x);
        c.xy.push_back(y);
    }
    // Appends n vertices and returns where their x, y pairs go, for a reader to fill.
    double *appendVertices(std::size_t n);
    // Counts n vertices that the reader is about to write: a reader that knows the size of a
    // feature before it writes any of it counts it whole, so that a feature past the bounds
    // is refused before its memory is asked for. What it then writes is not counted again.
    void prepay(std::size_t n)
    {
        if (m_tally)
            m_tally->take(n);
        m_credit += n;
    }

    void endRing();
    void endPart(PartKind kind);
    void endFeature() { c.featurePartEnd.push_back(std::uint32_t(c.partKind.size())); }
    // A geometry nested too deep to follow, dropped with all it holds.
    void dropTooDeep() { ++c.tooDeep; }

private:
    void charge(std::size_t n)
    {
        const std::size_t paid = std::min(n, m_credit);
        m_credit -= paid;
        if (m_tally && n > paid)
            m_tally->take(n - paid);
    }
    void closePart(PartKind kind);
    std::size_t partFirstRing() const;
    std::size_t ringFirstVertex(std::size_t ring) const;
    void cutLastPart(PartKind kind);

    GeometryChunk &c;
    bool m_wrap;
    antimeridian::MapEdges m_map;
    VertexTally *m_tally;
    std::size_t m_credit = 0; // vertices prepaid and not yet written
};

} // namespace orvada
