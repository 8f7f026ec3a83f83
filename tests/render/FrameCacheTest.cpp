#include "orvada/render/FrameCache.h"

#include <gtest/gtest.h>
#include <vector>

using namespace orvada;

namespace {

// A render hook that records the regions it is asked for and draws a plain image of each,
// or nothing once cancelled.
struct RecordingRender
{
    std::vector<QRect> regions;
    bool cancelled = false;

    FrameCache::RegionRenderer hook()
    {
        return [this](const QRect &region) {
            regions.push_back(region);
            if (cancelled)
                return QImage();
            QImage image(region.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::red);
            return image;
        };
    }
};

FrameCache::Key keyOf(quint64 revision, QSizeF fullSize)
{
    return { revision, { 0, 0, 10, 10 }, fullSize, 1 };
}

} // namespace

TEST(FrameCache, RendersWhatItDoesNotHoldOverTheRegionThatSuitsTheView)
{
    FrameCache cache;
    RecordingRender render;
    const QSize view(200, 100);

    // A frame not much bigger than the view is rendered whole, its pixels rounded up, and then
    // found for any part of it.
    const FrameCache::Key small = keyOf(1, { 240.5, 90 });
    const auto first = cache.findOrRender(small, { 10, 10, 50, 50 }, view, render.hook());
    ASSERT_EQ(render.regions, std::vector<QRect> { QRect(0, 0, 241, 90) });
    EXPECT_EQ(first.region, QRect(0, 0, 241, 90));
    EXPECT_EQ(first.image.size(), QSize(241, 90));
    const auto again = cache.findOrRender(small, { 190, 40, 51, 50 }, view, render.hook());
    EXPECT_EQ(render.regions.size(), 1u);
    EXPECT_EQ(again.image.cacheKey(), first.image.cacheKey());

    // A larger one only near what is needed, a quarter of the view around it, within the frame.
    render.regions.clear();
    const FrameCache::Key large = keyOf(2, { 4000, 3000 });
    const auto near = cache.findOrRender(large, { 20, 1000, 200, 100 }, view, render.hook());
    EXPECT_EQ(near.region, QRect(QPoint(0, 975), QPoint(269, 1124)));
    // What it covers is found; what reaches beyond it is rendered again, and replaces it.
    cache.findOrRender(large, { 100, 1000, 160, 100 }, view, render.hook());
    EXPECT_EQ(render.regions.size(), 1u);
    const auto beyond = cache.findOrRender(large, { 300, 1000, 200, 100 }, view, render.hook());
    EXPECT_EQ(render.regions.size(), 2u);
    EXPECT_EQ(beyond.region, QRect(QPoint(250, 975), QPoint(549, 1124)));
    EXPECT_EQ(cache.images(2).size(), 1u);

    // A cancelled render gives no image and leaves nothing behind.
    render.cancelled = true;
    const auto cancelled
        = cache.findOrRender(keyOf(3, { 50, 50 }), { 0, 0, 50, 50 }, view, render.hook());
    EXPECT_TRUE(cancelled.image.isNull());
    EXPECT_TRUE(cache.images(3).empty());
    EXPECT_EQ(cache.images(1).size(), 1u);
}
