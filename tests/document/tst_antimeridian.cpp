// The antimeridian and pole cut on its own, over flat coordinates: lines, polygons and their
// holes, rings round a pole.

#include "orvada/document/Antimeridian.h"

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

// Whether a point is filled by the cut polygon: each outline counts once and each hole takes
// one away where they hold it, and any count but zero fills, as the renderer draws them.
bool filledAt(const CutGeometry &g, double x, double y)
{
    int count = 0;
    for (std::size_t p = 0; p < g.partRingEnd.size(); ++p) {
        for (std::size_t r = partStart(g, p); r < g.partRingEnd[p]; ++r) {
            bool inside = false;
            const double *v = g.xy.data();
            for (auto i = ringStart(g, r), j = g.ringEnd[r] - 1; i < g.ringEnd[r]; j = i++) {
                if ((v[2 * i + 1] > y) != (v[2 * j + 1] > y)
                    && x < v[2 * j]
                            + (y - v[2 * j + 1]) * (v[2 * i] - v[2 * j])
                                / (v[2 * i + 1] - v[2 * j + 1]))
                    inside = !inside;
            }
            if (inside)
                count += r == partStart(g, p) ? 1 : -1;
        }
    }
    return count != 0;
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

} // namespace
