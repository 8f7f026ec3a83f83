#include "orvada/render/PageRenderer.h"

#include "Fixtures.h"
#include "orvada/render/FrameCache.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace orvada;
using namespace orvada::test;

namespace {

const QColor Red(255, 0, 0), Blue(0, 0, 255), Green(0, 160, 0);

bool near(QRgb c, QColor want, int tolerance = 3)
{
    return std::abs(qRed(c) - want.red()) <= tolerance
        && std::abs(qGreen(c) - want.green()) <= tolerance
        && std::abs(qBlue(c) - want.blue()) <= tolerance;
}

// A 100 x 100 mm page, shown whole at 2 pixels to the millimetre.
struct PageFixture
{
    PageSnapshot page;

    PageFixture() { page.size = QSizeF(100, 100); }

    int addFrame(
        const ExtentRect &place, MapSnapshot map, const ExtentRect &bounds, bool focus = false)
    {
        const int index = int(page.frames.size());
        page.frames.push_back({ place, std::move(map), bounds, focus });
        MapFrameStyle borderless;
        borderless.borderWidth = 0;
        page.elements.push_back({ place, index, borderless });
        return index;
    }

    void addRectangle(const ExtentRect &place, QColor fill)
    {
        RectangleStyle filled;
        filled.fill = fill;
        filled.outlineWidth = 0;
        page.elements.push_back({ place, -1, filled });
    }

    QImage render(FrameCache *cache = nullptr, ExtentRect shown = { 0, 0, 100, 100 },
        QSize size = { 200, 200 }, const std::atomic<bool> *cancel = nullptr) const
    {
        return renderPage({ page, shown, size, 1 }, cancel, cache)
            .convertToFormat(QImage::Format_ARGB32);
    }
};

// The images a cache keeps of the frames of the maps at these revisions, by identity: a frame
// rendered again is kept as an image the cache did not hold before.
std::set<qint64> keptImages(const FrameCache &cache, std::initializer_list<quint64> revisions)
{
    std::set<qint64> kept;
    for (const quint64 revision : revisions) {
        for (const QImage &image : cache.images(revision))
            kept.insert(image.cacheKey());
    }
    return kept;
}

MapSnapshot squareMap(QColor fill, const ExtentRect &square, quint64 revision = 1)
{
    MapSnapshot map = mapOf(
        { layerOf(polygonData(
                      { { { box(square.xMin(), square.yMin(), square.xMax(), square.yMax()) } } }),
            fill) },
        Blue);
    map.revision = revision;
    return map;
}

} // namespace

TEST(PageRenderer, FrameShowsItsBoundsWidenedToItsAspect)
{
    // A 100 x 60 pixel frame showing square bounds: the map fills the middle 60 pixels.
    PageFixture f;
    f.addFrame({ 10, 10, 60, 40 }, squareMap(Red, { 0, 0, 10, 10 }), { 0, 0, 10, 10 });
    const QImage image = f.render();
    EXPECT_TRUE(near(image.pixel(30, 50), Blue)); // widened, left of the bounds
    EXPECT_TRUE(near(image.pixel(41, 50), Red)); // the bounds start at x = 40
    EXPECT_TRUE(near(image.pixel(38, 50), Blue));
    EXPECT_TRUE(near(image.pixel(99, 21), Red)); // ... end at x = 100
    EXPECT_TRUE(near(image.pixel(101, 50), Blue));
    EXPECT_TRUE(near(image.pixel(70, 79), Red)); // the full height is the bounds'
    const ExtentRect widened = frameExtent({ 0, 0, 10, 10 }, QSizeF(50, 30));
    EXPECT_NEAR(widened.xMin(), -10.0 / 3, 1e-12);
    EXPECT_NEAR(widened.xMax(), 40.0 / 3, 1e-12);
    EXPECT_EQ(widened.yMin(), 0);
    EXPECT_EQ(widened.yMax(), 10);
}

TEST(PageRenderer, FrameIsClippedToItsPlace)
{
    PageFixture f;
    f.addFrame({ 10, 10, 60, 40 }, squareMap(Red, { -1000, -1000, 1000, 1000 }), { 0, 0, 10, 10 });
    const QImage image = f.render();
    EXPECT_TRUE(near(image.pixel(21, 21), Red));
    EXPECT_TRUE(near(image.pixel(118, 78), Red));
    for (const QPoint outside : { QPoint(18, 50), QPoint(122, 50), QPoint(70, 18), QPoint(70, 82) })
        EXPECT_TRUE(near(image.pixel(outside), Qt::white)) << outside.x() << "," << outside.y();
}

TEST(PageRenderer, FocusFrameIsMarkedAndOthersAreNot)
{
    PageFixture f;
    f.addFrame({ 10, 10, 40, 40 }, squareMap(Red, { 0, 0, 10, 10 }), { 0, 0, 10, 10 }, true);
    f.addFrame({ 60, 10, 90, 40 }, squareMap(Red, { 0, 0, 10, 10 }), { 0, 0, 10, 10 }, false);
    const QImage image = f.render();
    // The mark is two pixels wide, three outside the frame's edge at x = 20 and x = 120.
    EXPECT_TRUE(near(image.pixel(16, 50), FocusMarkColor, 30));
    EXPECT_TRUE(near(image.pixel(50, 16), FocusMarkColor, 30));
    EXPECT_TRUE(near(image.pixel(116, 50), Qt::white));
    EXPECT_TRUE(near(image.pixel(150, 16), Qt::white));

    // On paper there is no mark.
    const QImage paper
        = renderPage({ f.page, { 0, 0, 100, 100 }, { 200, 200 }, 1 }, { false, false })
              .convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(near(paper.pixel(16, 50), Qt::white));
}

TEST(PageRenderer, ElementsDrawInOrder)
{
    PageFixture f;
    f.addRectangle({ 0, 0, 30, 30 }, Green); // under the frame
    f.addFrame({ 10, 10, 60, 60 }, squareMap(Red, { 0, 0, 10, 10 }), { 0, 0, 10, 10 });
    f.addRectangle({ 50, 50, 80, 80 }, Green); // over it
    const QImage image = f.render();
    EXPECT_TRUE(near(image.pixel(10, 10), Green));
    EXPECT_TRUE(near(image.pixel(30, 30), Red));
    EXPECT_TRUE(near(image.pixel(110, 110), Green));
    EXPECT_TRUE(near(image.pixel(150, 150), Green));
}

TEST(PageRenderer, SurroundAndPaperEdge)
{
    PageFixture f;
    // Shown wider than the paper: surround on both sides.
    const QImage image = f.render(nullptr, { -50, 0, 150, 100 }, { 400, 200 });
    EXPECT_TRUE(near(image.pixel(200, 100), Qt::white));
    EXPECT_FALSE(near(image.pixel(20, 100), Qt::white, 20));
    EXPECT_FALSE(near(image.pixel(380, 100), Qt::white, 20));
}

TEST(PageRenderer, FrameCacheRendersAFrameOnlyWhenItMust)
{
    PageFixture f;
    f.addFrame({ 10, 10, 40, 40 }, squareMap(Red, { 0, 0, 10, 10 }, 5), { 0, 0, 10, 10 });
    f.addFrame({ 60, 10, 90, 40 }, squareMap(Green, { 0, 0, 10, 10 }, 6), { 0, 0, 10, 10 });
    FrameCache cache;
    // The frames rendered since the last look.
    std::set<qint64> kept;
    const auto rendered = [&] {
        const std::set<qint64> now = keptImages(cache, { 5, 6, 7 });
        const auto fresh = std::count_if(
            now.begin(), now.end(), [&](qint64 image) { return kept.count(image) == 0; });
        kept = now;
        return int(fresh);
    };
    const QImage first = f.render(&cache);
    EXPECT_EQ(rendered(), 2);
    const QImage second = f.render(&cache);
    EXPECT_EQ(rendered(), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, f.render());

    // A pan at the same zoom, by an awkward amount, reuses both.
    f.render(&cache, { 3.3, -7.1, 103.3, 92.9 });
    EXPECT_EQ(rendered(), 0);
    // A zoom renders the frame in view at its new size, and not the one out of view.
    f.render(&cache, { 0, 0, 50, 50 }, { 200, 200 });
    EXPECT_EQ(rendered(), 1);
    EXPECT_EQ(cache.images(5).size(), 2u);
    EXPECT_EQ(cache.images(6).size(), 1u);
    f.render(&cache);
    EXPECT_EQ(rendered(), 0); // back at the first zoom: still cached

    // A changed map renders that frame only.
    f.page.frames[1].map.revision = 7;
    f.render(&cache);
    EXPECT_EQ(rendered(), 1);
    EXPECT_EQ(cache.images(7).size(), 1u);
    // So do changed bounds.
    f.page.frames[0].bounds = { 0, 0, 20, 20 };
    f.render(&cache);
    EXPECT_EQ(rendered(), 1);
    // A redraw of one map's view drops its images only.
    cache.invalidate(7);
    EXPECT_TRUE(cache.images(7).empty());
    EXPECT_EQ(cache.images(5).size(), 3u);
    f.render(&cache);
    EXPECT_EQ(rendered(), 1);
}

TEST(PageRenderer, LargeZoomRendersOnlyNearTheView)
{
    // The frame is 40000 pixels wide at this zoom; the view is 200.
    PageFixture f;
    f.addFrame({ 0, 0, 100, 100 }, squareMap(Red, { 4, 4, 6, 6 }), { 0, 0, 10, 10 });
    FrameCache cache;
    const QImage image = f.render(&cache, { 49.5, 49.5, 50, 50 }, { 200, 200 });
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(image.pixel(100, 100), Red));
    const std::vector<QImage> kept = cache.images(1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_LT(kept[0].width(), 1000); // near the view, not the whole frame
    // A small pan stays within what was rendered.
    f.render(&cache, { 49.55, 49.5, 50.05, 50 }, { 200, 200 });
    EXPECT_EQ(keptImages(cache, { 1 }), std::set<qint64> { kept[0].cacheKey() });
}

TEST(PageRenderer, LegendMarksUnavailableLayers)
{
    PageFixture f;
    MapSnapshot map = squareMap(Red, { 0, 0, 10, 10 });
    map.layers[0].name = QStringLiteral("Roads");
    f.addFrame({ 0, 0, 10, 10 }, map, { 0, 0, 10, 10 });
    f.page.elements.push_back({ { 20, 20, 90, 60 }, 0, LegendStyle {} });
    const QImage available = f.render();
    f.page.frames[0].map.layers[0].data = nullptr;
    const QImage unavailable = f.render();
    EXPECT_NE(available.copy(40, 40, 140, 80), unavailable.copy(40, 40, 140, 80));
    // The symbol of the available layer is its fill.
    EXPECT_GT(inkCount(available.copy(40, 40, 140, 80), qRgb(255, 255, 255)), 0);
    EXPECT_EQ(inkCount(available.copy(40, 40, 140, 80), qRgb(255, 0, 0), 3)
            < inkCount(available.copy(40, 40, 140, 80), qRgb(0, 0, 0), 3),
        true);
}

TEST(PageRenderer, ScaleBarAndNorthArrowDraw)
{
    for (const ElementStyle &style :
        { ElementStyle(ScaleBarStyle {}), ElementStyle(NorthArrowStyle {}) }) {
        PageFixture f;
        MapSnapshot map = squareMap(Red, { 0, 0, 10, 10 });
        map.crs = QStringLiteral("EPSG:4326");
        f.addFrame({ 0, 0, 10, 10 }, map, { 0, 0, 10, 10 });
        f.page.elements.push_back({ { 20, 20, 90, 40 }, 0, style });
        const QImage image = f.render();
        EXPECT_GT(inkCount(image.copy(40, 40, 140, 40), qRgb(255, 255, 255)), 50)
            << int(kindOf(style));
        // Without a frame the element still draws and nothing breaks.
        f.page.elements.back().frame = -1;
        EXPECT_FALSE(f.render().isNull());
    }
}

TEST(PageRenderer, CancelledRenderReturnsNull)
{
    PageFixture f;
    f.addFrame({ 10, 10, 60, 40 }, squareMap(Red, { 0, 0, 10, 10 }), { 0, 0, 10, 10 });
    std::atomic<bool> cancel { true };
    FrameCache cache;
    EXPECT_TRUE(
        renderPage({ f.page, { 0, 0, 100, 100 }, { 200, 200 }, 1 }, &cancel, &cache).isNull());
    EXPECT_TRUE(cache.images(1).empty());
}

TEST(PageRenderer, DevicePixelRatioDoublesEveryPixel)
{
    PageFixture f;
    f.addFrame({ 10, 10, 60, 40 }, squareMap(Red, { 0, 0, 10, 10 }), { 0, 0, 10, 10 }, true);
    const QImage image = renderPage({ f.page, { 0, 0, 100, 100 }, { 200, 200 }, 2 })
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(400, 400));
    EXPECT_EQ(image.devicePixelRatio(), 2);
    EXPECT_TRUE(near(image.pixel(60, 100), Blue));
    EXPECT_TRUE(near(image.pixel(82, 100), Red)); // the bounds start at 80
    EXPECT_TRUE(near(image.pixel(198, 100), Red)); // ... and end at 200
    EXPECT_TRUE(near(image.pixel(33, 100), FocusMarkColor, 30)); // 6 device pixels outside
}
