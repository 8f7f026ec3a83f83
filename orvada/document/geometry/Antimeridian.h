#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace orvada::antimeridian {

// Longitudes and latitudes made for a globe, made fit to be drawn flat: pure functions over
// flat x, y pairs (longitude first), so that they can be tested without a load.

// Longitudes a ring may reach and still mean the Earth: it may stray past the antimeridian by
// up to a turn. The cut leaves out vertices further out, and those that are not finite.
inline constexpr double MaxLongitude = 540;

// What the cut needs to know of the map that the data is read for.
struct MapEdges
{
    // The longitude the map is centred on: its two edges meet on the meridian opposite, its
    // seam (the antimeridian for most maps), where the cut is made.
    double centre = 0;
    // The latitudes the map can show: -90 and 90 where it shows both poles. A polygon that
    // covers a pole the map cannot show is clipped to them.
    double south = -90, north = 90;
    // A latitude on the seam where the map draws one point of the Earth as a curve, its edge
    // (the point opposite an azimuthal map's centre), or NaN: the cut goes round that point,
    // so that the pieces on either side reach the curve.
    double roundPoint = std::numeric_limits<double>::quiet_NaN();
};

// Rings in flat arrays, grouped into parts: ring r holds vertices [ringEnd[r - 1], ringEnd[r]),
// part p rings [partRingEnd[p - 1], partRingEnd[p]).
struct CutGeometry
{
    std::vector<double> xy;
    std::vector<std::uint32_t> ringEnd;
    std::vector<std::uint32_t> partRingEnd;
    // Some ring went round the world and was closed along a pole: its vertices on the pole are
    // the cut's own.
    bool closedRoundPole = false;
};

// Whether an edge of any ring (ends of vertex runs in ringEnd, the first starting at vertex
// first) jumps more than half way round the Earth: it crosses the antimeridian the short way,
// as data made for a globe does.
bool jumps(
    std::span<const double> xy, std::span<const std::uint32_t> ringEnd, std::size_t first = 0);

// Whether a part (rings as in jumps, longitudes as read) has to go through the cut for the
// map: it crosses the seam, strays past it, or, as a polygon, runs along it, runs across the
// antimeridian along a pole or covers a pole the map cannot show. Most parts do not, and are
// kept as they are.
bool needsCut(std::span<const double> xy, std::span<const std::uint32_t> ringEnd, std::size_t first,
    bool polygon, const MapEdges &map);

// A line cut where it crosses the map's seam: each piece ends there and the next goes on from
// the other side; one part a piece.
CutGeometry cutLine(std::span<const double> xy, const MapEdges &map = {});

// A polygon (its first ring the outline, the others its holes) cut at the map's seam into a
// part for each 360-degree band it covers, each shifted back into the turn about the map's
// centre. A ring that goes once round the world encloses a pole (the one on its side of the
// equator) and is closed along it; a polygon over a pole the map cannot show is clipped to
// the latitudes it can. Stretches along the seam and along a pole or those latitudes are laid
// down a degree at a time, so that drawn in the map they follow its edge.
CutGeometry cutPolygon(
    std::span<const double> xy, std::span<const std::uint32_t> ringEnd, const MapEdges &map = {});

} // namespace orvada::antimeridian
