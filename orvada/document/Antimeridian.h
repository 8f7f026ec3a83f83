#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvada::antimeridian {

// Longitudes and latitudes made for a globe, made fit to be drawn flat: pure functions over
// flat x, y pairs (longitude first), so that they can be tested without a load.

// Longitudes a ring may reach and still mean the Earth: it may stray past the antimeridian by
// up to a turn. The cut leaves out vertices further out, and those that are not finite.
inline constexpr double MaxLongitude = 540;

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

// A line cut where it crosses: each piece ends at the antimeridian and the next goes on from the
// other side; one part a piece.
CutGeometry cutLine(std::span<const double> xy);

// A polygon (its first ring the outline, the others its holes) cut into a part for each
// 360-degree band it covers, shifted back into [-180, 180]. A ring that goes once round the
// world encloses a pole (the one on its side of the equator) and is closed along it.
CutGeometry cutPolygon(std::span<const double> xy, std::span<const std::uint32_t> ringEnd);

} // namespace orvada::antimeridian
