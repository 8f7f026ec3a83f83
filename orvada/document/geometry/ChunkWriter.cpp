#include "ChunkWriter.h"

#include "Antimeridian.h"

#include <algorithm>
#include <cmath>

namespace orvada {

double *ChunkWriter::appendVertices(std::size_t n)
{
    charge(n);
    const std::size_t start = c.xy.size();
    c.xy.resize(start + 2 * n);
    return c.xy.data() + start;
}

void ChunkWriter::endRing()
{
    if (m_wrap) {
        // Mostly every point is on the Earth: nothing is moved until one is not.
        const std::size_t end = c.xy.size() / 2;
        std::size_t kept = ringFirstVertex(c.ringEnd.size());
        auto onTheEarth = [](double x, double y) {
            return std::abs(x) <= antimeridian::MaxLongitude && std::abs(y) <= 90;
        };
        while (kept < end && onTheEarth(c.xy[2 * kept], c.xy[2 * kept + 1]))
            ++kept;
        for (std::size_t v = kept; v < end; ++v) {
            const double x = c.xy[2 * v], y = c.xy[2 * v + 1];
            if (!std::isfinite(x) || !std::isfinite(y)) {
                ++c.nonFinite;
            } else if (std::abs(x) > antimeridian::MaxLongitude || std::abs(y) > 90) {
                ++c.unrepresentable;
            } else {
                c.xy[2 * kept] = x;
                c.xy[2 * kept + 1] = y;
                ++kept;
            }
        }
        if (kept < end)
            c.xy.resize(2 * kept);
    }
    c.ringEnd.push_back(std::uint32_t(c.xy.size() / 2));
}

void ChunkWriter::endPart(PartKind kind)
{
    if (m_wrap && kind != PartKind::Points) {
        // The part's rings end where the chunk's do: ends local to the chunk serve as they are.
        const std::size_t firstRing = partFirstRing();
        const std::span<const double> xy(c.xy.data(), c.xy.size());
        const std::span<const std::uint32_t> ends(
            c.ringEnd.data() + firstRing, c.ringEnd.size() - firstRing);
        if (antimeridian::needsCut(
                xy, ends, ringFirstVertex(firstRing), kind == PartKind::Polygon, m_map)) {
            // What the cut adds (points on the seam, stretches along it, a ring's way round a
            // pole) is counted as written: no more than a few times the part, whose own
            // vertices were.
            const std::size_t before = c.xy.size() / 2;
            cutLastPart(kind);
            if (c.xy.size() / 2 > before)
                charge(c.xy.size() / 2 - before);
            return;
        }
    }
    closePart(kind);
}

void ChunkWriter::closePart(PartKind kind)
{
    c.partRingEnd.push_back(std::uint32_t(c.ringEnd.size()));
    c.partKind.push_back(kind);
}

std::size_t ChunkWriter::partFirstRing() const
{
    return c.partRingEnd.empty() ? 0 : c.partRingEnd.back();
}

std::size_t ChunkWriter::ringFirstVertex(std::size_t ring) const
{
    return ring == 0 ? 0 : c.ringEnd[ring - 1];
}

// Takes the part's rings back out and writes them again cut for the map.
void ChunkWriter::cutLastPart(PartKind kind)
{
    const std::size_t firstRing = partFirstRing();
    const std::size_t firstVertex = ringFirstVertex(firstRing);
    // The cut reads the part where it was written, and it is taken out once cut: a giant is
    // not copied for it.
    const std::span<const double> xy(c.xy.data() + 2 * firstVertex, c.xy.size() - 2 * firstVertex);
    std::vector<std::uint32_t> ends;
    for (std::size_t r = firstRing; r < c.ringEnd.size(); ++r)
        ends.push_back(std::uint32_t(c.ringEnd[r] - firstVertex));

    std::vector<antimeridian::CutGeometry> pieces;
    if (kind == PartKind::Line) {
        std::uint32_t start = 0;
        for (const std::uint32_t end : ends) {
            pieces.push_back(
                antimeridian::cutLine(std::span<const double>(xy.data() + 2 * std::size_t(start),
                                          2 * std::size_t(end - start)),
                    m_map));
            start = end;
        }
    } else {
        pieces.push_back(antimeridian::cutPolygon(xy, ends, m_map));
    }
    c.xy.resize(2 * firstVertex);
    c.ringEnd.resize(firstRing);
    // Each piece given up once it is in.
    for (antimeridian::CutGeometry &cut : pieces) {
        const auto base = std::uint32_t(c.xy.size() / 2);
        c.xy.insert(c.xy.end(), cut.xy.begin(), cut.xy.end());
        if (cut.closedRoundPole) {
            for (auto v = base; v < c.xy.size() / 2; ++v) {
                if (std::abs(c.xy[2 * std::size_t(v) + 1]) == 90)
                    c.poleVertices.push_back(v);
            }
        }
        const auto ringBase = std::uint32_t(c.ringEnd.size());
        for (const std::uint32_t end : cut.ringEnd)
            c.ringEnd.push_back(base + end);
        for (const std::uint32_t end : cut.partRingEnd) {
            c.partRingEnd.push_back(ringBase + end);
            c.partKind.push_back(kind);
        }
        cut = {};
    }
}

} // namespace orvada
