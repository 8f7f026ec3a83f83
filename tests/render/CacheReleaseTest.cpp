// What the renderer keeps from one render to the next (the chunks' buffers, those of long
// rings) goes when a layout is replaced, and what a render that began before that hands back
// afterwards is freed, not kept.

#include "Fixtures.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/render/ChunkPool.h"
#include "orvada/render/Decimation.h"
#include "orvada/render/MapRenderer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace orvada;
using namespace orvada::test;

namespace {

// A coast of many vertices round the middle of [0, 100] x [0, 100].
Ring longRing(int vertices)
{
    Ring ring;
    for (int i = 0; i <= vertices; ++i) {
        const double a = 2 * std::numbers::pi * (i % vertices) / vertices;
        const double r = 40 + 3 * std::sin(a * 977);
        ring.push_back(50 + r * std::cos(a));
        ring.push_back(50 + r * std::sin(a));
    }
    return ring;
}

} // namespace

TEST(CacheRelease, RenderBuffersStayUntilALayoutIsReplaced)
{
    const MapSnapshot map = mapOf({
        layerOf(starPolygons(20000, { 0, 0, 100, 100 }, 8, 16, 0.4, 0.3, 7), Qt::darkGreen, 0.5),
        layerOf(polygonData({ { { longRing(100000) } } }), Qt::blue, 0.5),
    });
    auto render = [&] {
        const QImage image = renderMap({ map, { 0, 0, 100, 100 }, { 800, 800 } });
        ASSERT_FALSE(image.isNull());
    };
    render();
    EXPECT_GT(ChunkPool::shared().heldBytes(), std::size_t(0));
    // Rings this long are decimated in a buffer of the pool, not one a thread keeps for good.
    EXPECT_GE(longRingBufferBytes(), std::size_t(100000) * sizeof(QPointF));

    releaseLayoutCaches();
    waitForReleases();
    EXPECT_EQ(ChunkPool::shared().heldBytes(), std::size_t(0));
    EXPECT_EQ(longRingBufferBytes(), std::size_t(0));

    // And they serve the next layout's renders as before.
    render();
    EXPECT_GT(ChunkPool::shared().heldBytes(), std::size_t(0));
    EXPECT_GT(longRingBufferBytes(), std::size_t(0));
}

TEST(CacheRelease, ChunksOfARenderBegunBeforeAReleaseAreFreed)
{
    ChunkPool pool;
    auto chunksOf = [&](int count) {
        std::vector<Chunk> chunks;
        for (int i = 0; i < count; ++i) {
            chunks.push_back(pool.take());
            chunks.back().points.resize(1000);
        }
        return chunks;
    };
    const std::uint64_t before = pool.generation();
    std::vector<Chunk> early = chunksOf(3);
    std::vector<Chunk> kept = chunksOf(2);
    pool.give(kept, before);
    const std::size_t held = pool.heldBytes();
    EXPECT_GE(held, 2 * 1000 * sizeof(QPointF));

    // The release registered with the others, as the shared pool's is.
    releaseLayoutCaches();
    EXPECT_EQ(pool.heldBytes(), std::size_t(0));
    pool.give(early, before);
    EXPECT_TRUE(early.empty());
    EXPECT_EQ(pool.heldBytes(), std::size_t(0));

    std::vector<Chunk> later = chunksOf(2);
    pool.give(later, pool.generation());
    EXPECT_EQ(pool.heldBytes(), held);
    waitForReleases();
}
