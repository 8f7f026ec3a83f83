// The antimeridian and pole cut on its own, over flat coordinates: lines, polygons and their
// holes, rings round a pole.

#include "DocumentFixtures.h"
#include "orvada/document/geometry/Antimeridian.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace orvada;
using antimeridian::CutGeometry;

namespace {

struct Polygon
{
    std::vector<double> xy;
    std::vector<std::uint32_t> ringEnd;
};

Polygon polygon(const std::vector<std::vector<double>> &rings)
{
    Polygon p;
    for (const auto &ring : rings) {
        p.xy.insert(p.xy.end(), ring.begin(), ring.end());
        p.ringEnd.push_back(std::uint32_t(p.xy.size() / 2));
    }
    return p;
}

std::uint32_t ringStart(const CutGeometry &g, std::size_t ring)
{
    return ring == 0 ? 0 : g.ringEnd[ring - 1];
}
std::uint32_t partStart(const CutGeometry &g, std::size_t part)
{
    return part == 0 ? 0 : g.partRingEnd[part - 1];
}

// Whether a point is filled by the cut polygon: within a part, its outline counts once and
// each hole takes one away where they hold it, and any count but zero fills, as the renderer
// draws them. A hole counts only in its own part.
bool filledAt(const CutGeometry &g, double x, double y)
{
    for (std::size_t p = 0; p < g.partRingEnd.size(); ++p) {
        int count = 0;
        for (std::size_t r = partStart(g, p); r < g.partRingEnd[p]; ++r) {
            if (fixtures::ringHolds(g.xy.data(), ringStart(g, r), g.ringEnd[r], x, y))
                count += r == partStart(g, p) ? 1 : -1;
        }
        if (count != 0)
            return true;
    }
    return false;
}

void expectWithinTheWorld(const CutGeometry &g)
{
    for (std::size_t i = 0; i < g.xy.size(); i += 2) {
        EXPECT_LE(std::abs(g.xy[i]), 180) << "vertex " << i / 2;
        EXPECT_LE(std::abs(g.xy[i + 1]), 90) << "vertex " << i / 2;
    }
}

TEST(Antimeridian, TellsEdgesThatJump)
{
    const std::vector<double> across { 170, 0, -170, 0 };
    const std::vector<double> westward { -170, 0, 170, 0 };
    const std::vector<double> near { 179, 0, 180, 1, 179, 2 };
    EXPECT_TRUE(antimeridian::jumps(across, std::vector<std::uint32_t> { 2 }));
    EXPECT_FALSE(antimeridian::jumps(near, std::vector<std::uint32_t> { 3 }));
    // An edge is read within its ring only: the step from one ring to the next is none.
    const std::vector<double> two { 170, 0, 171, 0, -170, 0, -171, 0 };
    EXPECT_FALSE(antimeridian::jumps(two, std::vector<std::uint32_t> { 2, 4 }));
    EXPECT_TRUE(antimeridian::jumps(westward, std::vector<std::uint32_t> { 2 }));
}

TEST(Antimeridian, LineEndsAtTheAntimeridianAndGoesOnFromTheOtherSide)
{
    const std::vector<double> line { 170, 0, -170, 20 };
    const CutGeometry g = antimeridian::cutLine(line);
    ASSERT_EQ(g.partRingEnd.size(), 2u);
    ASSERT_EQ(g.ringEnd, (std::vector<std::uint32_t> { 2, 4 }));
    EXPECT_EQ(g.xy, (std::vector<double> { 170, 0, 180, 10, -180, 10, -170, 20 }));
}

TEST(Antimeridian, PolygonFallsIntoAPieceOnEachSideKeepingItsHole)
{
    const Polygon p = polygon({ { 170, -10, -170, -10, -170, 10, 170, 10, 170, -10 },
        { 175, -5, 179, -5, 179, 5, 175, 5, 175, -5 } });
    const CutGeometry g = antimeridian::cutPolygon(p.xy, p.ringEnd);
    ASSERT_EQ(g.partRingEnd.size(), 2u);
    EXPECT_EQ(partStart(g, 1), 2u); // east: outline and hole
    EXPECT_EQ(g.partRingEnd[1] - partStart(g, 1), 1u);
    expectWithinTheWorld(g);
    EXPECT_TRUE(filledAt(g, 172, 0));
    EXPECT_FALSE(filledAt(g, 177, 0));
    EXPECT_TRUE(filledAt(g, -175, 0));
    EXPECT_FALSE(filledAt(g, 0, 0));
    EXPECT_FALSE(g.closedRoundPole);
}

TEST(Antimeridian, RingRoundAPoleClosesAlongThePole)
{
    const Polygon south = polygon({ { -180, -70, -60, -65, 60, -72, 179, -70, -180, -70 } });
    const CutGeometry g = antimeridian::cutPolygon(south.xy, south.ringEnd);
    EXPECT_TRUE(g.closedRoundPole);
    expectWithinTheWorld(g);
    EXPECT_TRUE(filledAt(g, 0, -80));
    EXPECT_TRUE(filledAt(g, -170, -85));
    EXPECT_FALSE(filledAt(g, 0, -60));
}

// A ring as the table writes it, open, started at its vertex k and closed.
std::vector<double> startedAt(const std::vector<double> &open, std::size_t k)
{
    std::vector<double> ring;
    const std::size_t n = open.size() / 2;
    for (std::size_t i = 0; i <= n; ++i) {
        const std::size_t v = (k + i) % n;
        ring.push_back(open[2 * v]);
        ring.push_back(open[2 * v + 1]);
    }
    return ring;
}

struct Probe
{
    double x, y;
    bool filled;
};

struct PolygonCase
{
    const char *name;
    std::vector<double> outer; // open: the table starts it at each of its vertices in turn
    std::vector<std::vector<double>> holes;
    std::vector<Probe> probes;
    bool roundPole = false;
};

TEST(Antimeridian, EveryStartGivesTheSameShapeWithItsHoles)
{
    const PolygonCase cases[] = {
        { "crossing once, hole in the west", { 160, -20, -160, -20, -160, 20, 160, 20 },
            { { 170, -5, 175, -5, 175, 5, 170, 5 } },
            { { 165, 0, true }, { 172, 0, false }, { 178, 0, true }, { -170, 0, true },
                { -150, 0, false }, { 0, 0, false } } },
        { "crossing once, hole in the east", { 160, -20, -160, -20, -160, 20, 160, 20 },
            { { -175, -5, -170, -5, -170, 5, -175, 5 } },
            { { 165, 0, true }, { -172, 0, false }, { -178, 0, true }, { -165, 0, true } } },
        { "crossing once, hole across the antimeridian", { 160, -20, -160, -20, -160, 20, 160, 20 },
            { { 175, -5, -175, -5, -175, 5, 175, 5 } },
            { { 170, 0, true }, { 178, 0, false }, { -178, 0, false }, { -170, 0, true },
                { 178, 10, true } } },
        { "a lake far from where the outline crosses",
            // Eurasia's shape: the outline crosses the antimeridian at its eastern end, the
            // Caspian lies half the world away.
            { 20, 40, 170, 40, -170, 40, -170, 70, 170, 70, 20, 70 },
            { { 47, 42, 54, 42, 54, 47, 47, 47 } },
            { { 50, 44, false }, { 30, 50, true }, { 175, 50, true }, { -175, 50, true },
                { -160, 50, false }, { 0, 50, false } } },
        { "a lake far from an outline that runs along the antimeridian",
            { -180, 40, -180, 70, 170, 70, 20, 70, 20, 40, 170, 40, 180, 40 },
            { { 47, 42, 54, 42, 54, 47, 47, 47 } },
            { { 50, 44, false }, { 30, 50, true }, { 175, 50, true }, { 179.5, 50, true },
                { -175, 50, false }, { 0, 50, false } } },
        { "crossing four times",
            { 170, 0, -170, 0, -170, 10, 175, 10, 175, 20, -170, 20, -170, 30, 170, 30 },
            { { 171, 2, 173, 2, 173, 4, 171, 4 }, { -175, 24, -172, 24, -172, 27, -175, 27 } },
            { { -175, 5, true }, { 172, 15, true }, { 177, 15, false }, { -175, 15, false },
                { -177, 25, true }, { 172, 3, false }, { -173, 25, false }, { 160, 15, false } } },
        { "round the south pole, with lakes on either side and across",
            { -180, -70, -60, -65, 60, -72, 179, -70 },
            { { 10, -80, 20, -80, 20, -75, 10, -75 }, { 175, -82, -175, -82, -175, -78, 175, -78 },
                { -100, -80, -90, -80, -90, -75, -100, -75 } },
            { { 0, -85, true }, { 15, -77, false }, { 178, -80, false }, { -178, -80, false },
                { 170, -75, true }, { -95, -77, false }, { -120, -75, true }, { 0, -60, false } },
            true },
        { "round the north pole", { -180, 70, 0, 75, 179, 72 }, {},
            { { 0, 80, true }, { 90, 85, true }, { -179.5, 89, true }, { 0, 60, false } }, true },
    };
    for (const PolygonCase &c : cases) {
        const std::size_t n = c.outer.size() / 2;
        for (std::size_t k = 0; k < n; ++k) {
            std::vector<std::vector<double>> rings { startedAt(c.outer, k) };
            for (const auto &hole : c.holes)
                rings.push_back(startedAt(hole, k % (hole.size() / 2)));
            const Polygon p = polygon(rings);
            const CutGeometry g = antimeridian::cutPolygon(p.xy, p.ringEnd);
            SCOPED_TRACE(std::string(c.name) + ", starting at vertex " + std::to_string(k));
            EXPECT_EQ(g.closedRoundPole, c.roundPole);
            expectWithinTheWorld(g);
            for (const Probe &probe : c.probes)
                EXPECT_EQ(filledAt(g, probe.x, probe.y), probe.filled)
                    << "at " << probe.x << ", " << probe.y;
        }
    }
}

TEST(Antimeridian, LineCrossingSeveralTimesFallsIntoPieces)
{
    const std::vector<double> zigzag { 170, 0, -170, 10, 170, 20, -170, 30 };
    for (const bool reversed : { false, true }) {
        std::vector<double> line = zigzag;
        if (reversed) {
            for (std::size_t i = 0; i < line.size() / 2; ++i) {
                line[2 * i] = zigzag[zigzag.size() - 2 - 2 * i];
                line[2 * i + 1] = zigzag[zigzag.size() - 1 - 2 * i];
            }
        }
        const CutGeometry g = antimeridian::cutLine(line);
        SCOPED_TRACE(reversed ? "east to west first" : "west to east first");
        ASSERT_EQ(g.partRingEnd.size(), 4u);
        expectWithinTheWorld(g);
        // Each piece ends on the antimeridian where the next begins, at the same latitude.
        for (std::size_t r = 0; r + 1 < g.ringEnd.size(); ++r) {
            const std::size_t end = g.ringEnd[r] - 1, next = g.ringEnd[r];
            EXPECT_EQ(std::abs(g.xy[2 * end]), 180);
            EXPECT_EQ(g.xy[2 * end], -g.xy[2 * next]);
            EXPECT_EQ(g.xy[2 * end + 1], g.xy[2 * next + 1]);
        }
    }
    // A line that only touches the antimeridian, or runs along it, stays whole.
    const std::vector<double> touching { 170, 0, 180, 5, 170, 10 };
    EXPECT_EQ(antimeridian::cutLine(touching).partRingEnd.size(), 1u);
}

// Every ring of the cut closed, with an area's worth of vertices, its ends in order.
void expectWellFormed(const CutGeometry &g)
{
    std::uint32_t start = 0;
    for (const std::uint32_t end : g.ringEnd) {
        ASSERT_GE(end, start + 4) << "a ring of " << end - start << " vertices";
        ASSERT_LE(end, g.xy.size() / 2);
        EXPECT_EQ(g.xy[2 * start], g.xy[2 * (end - 1)]);
        EXPECT_EQ(g.xy[2 * start + 1], g.xy[2 * (end - 1) + 1]);
        start = end;
    }
    std::uint32_t ring = 0;
    for (const std::uint32_t end : g.partRingEnd) {
        EXPECT_GT(end, ring);
        ring = end;
    }
    EXPECT_EQ(ring, g.ringEnd.size());
}

TEST(Antimeridian, RingsAReaderLeavesHoldTogether)
{
    // What a reader hands the cut after it drops what cannot be placed: a ring whose first
    // point was dropped (so it no longer ends where it starts), one starting more than once
    // round the world, points repeated, and edges that end a rounding step short of the
    // antimeridian. The first is the fuzzer's: a GeoPackage ring of a NaN, then about
    // (-186, 1e-320), (-30, 10), (0, 0), (0, 0), cut for a map centred on 150 degrees east.
    const double shortOf180 = -30.000000000000036 - 150; // -180 and a rounding step
    const struct
    {
        const char *name;
        std::vector<double> ring;
    } cases[] = {
        { "the fuzzer's ring",
            { -186.00002336502075 - 150, 1.012e-320, shortOf180, 10, -150, 0, -150, 0 } },
        { "its first point dropped, the ring left open",
            { -336, 0, -180, 10, -150, 0, -150, 0, std::nan(""), 5 } },
        { "starting beyond the antimeridian", { 200, 0, 220, 0, 220, 10, 200, 10, 200, 0 } },
        { "starting more than a turn west", { -530, -5, -520, -5, -520, 5, -530, 5 } },
        { "every point twice", { 170, 0, 170, 0, -170, 0, -170, 0, -170, 10, -170, 10, 170, 10 } },
        { "its last point repeated onto its first", { 170, 0, -170, 0, -170, 10, 170, 0, 170, 0 } },
        { "a step short of the antimeridian both ways",
            { 179.99999999999997, 0, -179.99999999999997, 0, -179.99999999999997, 10,
                179.99999999999997, 10 } },
        { "round the pole from a step short of it",
            { shortOf180, -60, 0, -65, 179.99999999999997, -60, shortOf180 + 360, -61 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> ends { std::uint32_t(c.ring.size() / 2) };
        const CutGeometry g = antimeridian::cutPolygon(c.ring, ends);
        expectWithinTheWorld(g);
        expectWellFormed(g);
    }
}

// A ring of (x, y) pairs, closed.
std::vector<double> closedRing(std::vector<double> ring)
{
    ring.insert(ring.end(), { ring[0], ring[1] });
    return ring;
}

// Along a parallel, a vertex a degree, from one longitude to another.
void appendParallel(std::vector<double> &ring, double lat, int from, int to)
{
    for (int x = from; x != to; x += from < to ? 1 : -1)
        ring.insert(ring.end(), { double(x), lat });
}

// The world from south to north, a vertex every degree.
std::vector<double> worldBox(double south, double north)
{
    std::vector<double> ring;
    appendParallel(ring, south, -180, 180);
    appendParallel(ring, north, 180, -180);
    return closedRing(ring);
}

// Whether a longitude and latitude is filled by a cut made for a map centred on centre, whose
// longitudes lie within half a turn of it.
bool filledAtLon(const CutGeometry &g, double lon, double lat, double centre)
{
    return filledAt(g, centre + std::remainder(lon - centre, 360.0), lat);
}

TEST(Antimeridian, TellsWhichPartsTheCutMustTake)
{
    const antimeridian::MapEdges greenwich, pacific { .centre = 150 },
        mercator { .south = -85, .north = 85 };
    const struct
    {
        const char *name;
        std::vector<double> ring;
        antimeridian::MapEdges map;
        bool polygon, cut;
    } cases[] = {
        { "far from the antimeridian", { 10, 10, 20, 10, 20, 20, 10, 10 }, greenwich, true, false },
        { "across it", { 170, 0, -170, 0, -170, 10, 170, 0 }, greenwich, true, true },
        { "across it, in a map whose middle it is", { 170, 0, -170, 0, -170, 10, 170, 0 }, pacific,
            true, true },
        { "across the seam of a map centred on 150 E", { -40, 0, -20, 0, -20, 10, -40, 0 }, pacific,
            true, true },
        { "a polygon along it", { 180, 10, 180, 20, 170, 15, 180, 10 }, greenwich, true, true },
        { "a line along it", { 180, 10, 180, 20, 170, 15 }, greenwich, false, false },
        { "over a pole the map cannot show", { 0, 80, 10, 90, 20, 80, 0, 80 }, mercator, true,
            true },
        { "over a pole the map shows", { 0, 80, 10, 90, 20, 80, 0, 80 }, greenwich, true, false },
        { "beyond a latitude the map shows, short of the pole", { 0, 86, 10, 89, 20, 86, 0, 86 },
            mercator, true, false },
    };
    for (const auto &c : cases) {
        const std::vector<std::uint32_t> ends { std::uint32_t(c.ring.size() / 2) };
        EXPECT_EQ(antimeridian::needsCut(c.ring, ends, 0, c.polygon, c.map), c.cut) << c.name;
    }
}

TEST(Antimeridian, AnEdgeFromOneSideToTheOtherRunsAsWrittenOnlyWhereTheShortWayHoldsNothing)
{
    // A band written with its four corners: read the short way every edge runs along the
    // antimeridian and it holds nothing; it is the band it describes, wherever the map is
    // centred.
    const std::vector<double> band = closedRing({ -180, -80, 180, -80, 180, 80, -180, 80 });
    for (const double centre : { 0.0, 150.0, -100.0 }) {
        SCOPED_TRACE(centre);
        const CutGeometry g = antimeridian::cutPolygon(
            band, std::vector<std::uint32_t> { 5 }, { .centre = centre });
        for (const double lon : { -179.5, -90.0, 0.0, 45.0, 179.5 }) {
            EXPECT_TRUE(filledAtLon(g, lon, 0, centre)) << lon;
            EXPECT_TRUE(filledAtLon(g, lon, 79, centre)) << lon;
            EXPECT_FALSE(filledAtLon(g, lon, 85, centre)) << lon;
        }
    }
    // A small polygon that closes across the antimeridian, as a globe's data has Fiji's
    // pieces, keeps to the short way: it is not a band round the world.
    const std::vector<double> fiji = closedRing({ -180, -16.48966975294752, 180, -16.54001385310727,
        179.9855998559986, -16.541749856561054, 179.9855998559986, -16.522653818569424 });
    const CutGeometry g = antimeridian::cutPolygon(fiji, std::vector<std::uint32_t> { 5 });
    EXPECT_FALSE(g.closedRoundPole);
    EXPECT_FALSE(filledAt(g, 0, -16.5));
    EXPECT_TRUE(filledAt(g, 179.99, -16.53));
    for (std::size_t i = 0; i < g.xy.size(); i += 2)
        EXPECT_GE(g.xy[i], 179.98);
    // An edge across it along a pole is the pole either way: the sea's top, as written.
    std::vector<double> sea { -180, 60, -180, 90, 180, 90, 180, 60 };
    appendParallel(sea, -70, 180, -180);
    const CutGeometry seas = antimeridian::cutPolygon(
        closedRing(sea), std::vector<std::uint32_t> { std::uint32_t(sea.size() / 2 + 1) });
    EXPECT_FALSE(seas.closedRoundPole);
    EXPECT_TRUE(filledAt(seas, 0, 89));
    EXPECT_TRUE(filledAt(seas, 179.5, 0));
    EXPECT_FALSE(filledAt(seas, 0, -80));
}

TEST(Antimeridian, StretchesAlongTheSeamAndThePoleAreLaidDownADegreeAtATime)
{
    // The edges the cut gives a piece along the map's seam and along a pole follow them a
    // degree at a time, so that drawn in the map they follow its curved edge, not a chord;
    // where the map draws a point of the seam as a curve (an azimuthal map's far point), they
    // go round it close by, on their own side.
    const std::vector<double> world = worldBox(-90, 90);
    const std::vector<std::uint32_t> ends { std::uint32_t(world.size() / 2) };
    for (const antimeridian::MapEdges map : { antimeridian::MapEdges { .centre = 150 },
             antimeridian::MapEdges { .centre = 50, .roundPoint = 0 } }) {
        SCOPED_TRACE(map.centre);
        const CutGeometry g = antimeridian::cutPolygon(world, ends, map);
        ASSERT_EQ(g.partRingEnd.size(), 2u);
        std::uint32_t start = 0;
        std::size_t aroundIt = 0;
        for (const std::uint32_t end : g.ringEnd) {
            for (std::uint32_t v = start + 1; v < end; ++v) {
                const double ax = g.xy[2 * v - 2] - map.centre, ay = g.xy[2 * v - 1];
                const double bx = g.xy[2 * v] - map.centre, by = g.xy[2 * v + 1];
                const double fromSeam = 180 - std::abs(std::remainder(bx, 360.0));
                const bool alongTheSeam
                    = fromSeam < 1e-6 && 180 - std::abs(std::remainder(ax, 360.0)) < 1e-6;
                if (alongTheSeam || (std::abs(ay) == 90 && ay == by)) {
                    EXPECT_LE(std::abs(std::remainder(bx - ax, 360.0)), 1 + 1e-6) << v;
                    EXPECT_LE(std::abs(by - ay), 1 + 1e-6) << "vertex " << v;
                }
                if (std::isfinite(map.roundPoint) && std::abs(by) < 0.011) {
                    ++aroundIt;
                    EXPECT_GT(fromSeam + std::abs(by), 0.005) << "vertex " << v;
                    EXPECT_LT(fromSeam, 0.011) << "vertex " << v;
                }
            }
            start = end;
        }
        if (std::isfinite(map.roundPoint)) {
            EXPECT_GT(aroundIt, 100u);
        }
        for (const double lon : { -179.0, -31.0, -29.0, 0.0, 51.0, 179.0 })
            EXPECT_TRUE(filledAtLon(g, lon, 45, map.centre)) << lon;
    }
}

TEST(Antimeridian, PolygonsOverAPoleTheMapCannotShowAreClippedToWhatItShows)
{
    const antimeridian::MapEdges mercator { .south = -85, .north = 85 };
    // A coast round the south pole closes along the latitude the map last shows, a degree at
    // a time; a band round the world with its pole clipped the same way; a cap of land that
    // does not reach the pole keeps its shape.
    std::vector<double> coast;
    appendParallel(coast, -70, -180, 180);
    const CutGeometry antarctica = antimeridian::cutPolygon(closedRing(coast),
        std::vector<std::uint32_t> { std::uint32_t(coast.size() / 2 + 1) }, mercator);
    ASSERT_EQ(antarctica.partRingEnd.size(), 1u);
    std::size_t onTheLimit = 0;
    for (std::size_t i = 0; i < antarctica.xy.size(); i += 2) {
        EXPECT_GE(antarctica.xy[i + 1], -85);
        onTheLimit += antarctica.xy[i + 1] == -85;
    }
    EXPECT_GE(onTheLimit, 359u);
    EXPECT_TRUE(filledAt(antarctica, 0, -80));
    EXPECT_TRUE(filledAt(antarctica, -179.5, -84.9));
    EXPECT_FALSE(filledAt(antarctica, 0, -60));

    const std::vector<double> world = worldBox(-90, 90);
    const CutGeometry all = antimeridian::cutPolygon(
        world, std::vector<std::uint32_t> { std::uint32_t(world.size() / 2) }, mercator);
    for (std::size_t i = 1; i < all.xy.size(); i += 2)
        EXPECT_LE(std::abs(all.xy[i]), 85);
    EXPECT_TRUE(filledAt(all, 0, 84));
    EXPECT_TRUE(filledAt(all, 0, -84));

    const std::vector<double> cap = closedRing({ 0, -89, 10, -60, -10, -60 });
    const std::vector<std::uint32_t> capEnds { 4 };
    EXPECT_FALSE(antimeridian::needsCut(cap, capEnds, 0, true, mercator));
}

TEST(Antimeridian, TheLargestPieceRoundAPoleIsTheOutline)
{
    // As a globe's data has Antarctica: an outline of no area just off the pole, round the
    // world westwards, with the coast as its hole. The land lies between them; drawn as an
    // outline with holes, the piece that holds the others (the coast's) must come first.
    std::vector<double> offThePole;
    appendParallel(offThePole, -89.999, 180, -180);
    std::vector<double> coast;
    appendParallel(coast, -70, -180, 180);
    Polygon p = polygon({ closedRing(offThePole), closedRing(coast) });
    for (const antimeridian::MapEdges map :
        { antimeridian::MapEdges {}, antimeridian::MapEdges { .centre = 150 } }) {
        const CutGeometry g = antimeridian::cutPolygon(p.xy, p.ringEnd, map);
        ASSERT_EQ(g.partRingEnd.size(), 1u);
        double first = 0, largest = 0;
        std::uint32_t start = 0;
        for (const std::uint32_t end : g.ringEnd) {
            double a = 0;
            for (std::uint32_t v = start; v + 1 < end; ++v)
                a += g.xy[2 * v] * g.xy[2 * v + 3] - g.xy[2 * v + 2] * g.xy[2 * v + 1];
            largest = std::max(largest, std::abs(a / 2));
            if (start == 0)
                first = std::abs(a / 2);
            start = end;
        }
        EXPECT_EQ(first, largest) << map.centre;
        EXPECT_TRUE(filledAtLon(g, 0, -80, map.centre));
        EXPECT_TRUE(filledAtLon(g, -31, -89, map.centre));
        EXPECT_FALSE(filledAtLon(g, 0, -60, map.centre));
    }
}

TEST(Antimeridian, HolesAcrossTheAntimeridianOfAnOutlineRoundTheWorldStay)
{
    // The world from -180 to 180 with an island across the antimeridian: the island's piece
    // east of it lies in the band the outline does not reach, but still over the outline.
    const std::vector<double> world = worldBox(-60, 60);
    const std::vector<double> island = closedRing({ 170, -10, -170, -10, -170, 10, 170, 10 });
    const Polygon p = polygon({ world, island });
    const CutGeometry g = antimeridian::cutPolygon(p.xy, p.ringEnd);
    EXPECT_FALSE(filledAt(g, 175, 0));
    EXPECT_FALSE(filledAt(g, -175, 0));
    EXPECT_TRUE(filledAt(g, 0, 0));
    EXPECT_TRUE(filledAt(g, 160, 0));
}

TEST(Antimeridian, CostFollowsEdgesAndCrossingsNotBands)
{
    // A ring that strays far past the antimeridian keeps what can be placed; one that winds
    // round the world many times is cut in one walk (a clip per band would take minutes).
    const Polygon far = polygon({ { 0, 0, 1e9, 0, 1e9, 1, 0, 0 } });
    const CutGeometry g = antimeridian::cutPolygon(far.xy, far.ringEnd);
    expectWithinTheWorld(g);
    std::vector<double> spiral;
    const int turns = 20000;
    for (int i = 0; i <= 3 * turns; ++i)
        spiral.insert(spiral.end(), { -180.0 + 120.0 * (i % 3), -60 + 100.0 * i / (3 * turns) });
    spiral.insert(spiral.end(), { 0, 50, 0, -60, -180, -60 });
    const Polygon wound = polygon({ spiral });
    const CutGeometry cut = antimeridian::cutPolygon(wound.xy, wound.ringEnd);
    expectWithinTheWorld(cut);
    EXPECT_LT(cut.xy.size(), 8 * spiral.size());
}

} // namespace
