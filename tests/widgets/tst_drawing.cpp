#include "WidgetTestSupport.h"
#include "orvada/model/Copier.h"

#include <QWidget>
#include <memory>

using namespace orvada;
using namespace testing_support;

namespace {

// The two views side by side in one window, as the viewer holds them.
struct TwoViews : ::testing::Test
{
    RenderHold hold; // outlives the views, whose workers may wait in it
    QWidget window;
    PageLayoutWidget *page = new PageLayoutWidget(&window);
    MapViewWidget *map = new MapViewWidget(&window);
    DrawLog log;

    void SetUp() override
    {
        window.resize(520, 260);
        page->setGeometry(0, 0, 250, 250);
        map->setGeometry(260, 0, 250, 250);
        log.watch(*page, QStringLiteral("page"));
        log.watch(*map, QStringLiteral("map"));
        window.show();
        ASSERT_TRUE(settle(*page, *map));
        log.events.clear();
    }

    void TearDown() override
    {
        EXPECT_EQ(log.nestedInCall, 0) << log.events.join(u' ').toStdString();
        EXPECT_TRUE(log.pairsUp(QStringLiteral("page"))) << log.events.join(u' ').toStdString();
        EXPECT_TRUE(log.pairsUp(QStringLiteral("map"))) << log.events.join(u' ').toStdString();
    }
};

} // namespace

TEST(DrawStart, ConstructionRaisesNothingAndTheFirstDrawComesFromTheEventLoop)
{
    DrawLog log;
    MapViewWidget map;
    PageLayoutWidget page;
    log.watch(map, QStringLiteral("map"));
    log.watch(page, QStringLiteral("page"));
    // Never shown: a hidden view still draws and ends its draw.
    EXPECT_TRUE(log.events.isEmpty());
    ASSERT_TRUE(settle(map, page));
    EXPECT_EQ(log.count(QStringLiteral("map:before")), 1);
    EXPECT_EQ(log.count(QStringLiteral("map:after")), 1);
    EXPECT_EQ(log.count(QStringLiteral("page:after")), 1);
    EXPECT_FALSE(map.shownFrame().isNull());
    EXPECT_FALSE(page.shownFrame().isNull());
}

TEST_F(TwoViews, EveryCallThatChangesTheViewOnlySchedulesOneDraw)
{
    struct Row
    {
        const char *name;
        std::function<void()> call;
        QString view;
    };
    const Row rows[] = {
        { "map extent",
            [&] {
                map->setExtent({ -20, -10, 20, 10 });
            },
            "map" },
        { "map redraw", [&] { map->Redraw(); }, "map" },
        { "map's own view redraw", [&] { map->View()->Redraw(); }, "map" },
        { "scroll bars", [&] { map->setShowScrollbars(!map->showsScrollbars()); }, "map" },
        { "page extent",
            [&] {
                page->setExtent({ 0, 0, 100, 100 });
            },
            "page" },
        { "zoom to page", [&] { page->ZoomToPage(); }, "page" },
        { "page redraw", [&] { page->View()->Redraw(); }, "page" },
        { "focus map's view redraw", [&] { as<orvada::View>(page->View()->FocusMap())->Redraw(); },
            "page" },
        { "focus map bounds then redraw",
            [&] {
                auto focus = as<orvada::View>(page->View()->FocusMap());
                focus->Display()->Transformation()->setVisibleBounds({ -10, -10, 10, 10 });
                focus->Redraw();
            },
            "page" },
    };
    for (const Row &row : rows) {
        log.events.clear();
        // Asked for several times in one handler, it is still one draw.
        log.call(row.call);
        log.call(row.call);
        EXPECT_TRUE(log.events.isEmpty()) << row.name;
        ASSERT_TRUE(settle(*page, *map)) << row.name;
        EXPECT_EQ(log.events, QStringList({ row.view + ":before", row.view + ":after" }))
            << row.name;
    }
}

TEST_F(TwoViews, RepaintShowsTheLastImageAndResizeDraws)
{
    const QImage before = map->grab().toImage();
    map->repaint();
    map->update();
    QTest::qWait(50);
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(map->grab().toImage(), before);

    map->resize(200, 150);
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    const qreal ratio = map->devicePixelRatioF();
    EXPECT_EQ(map->shownFrame().image.size(), map->viewport().size() * ratio);
    EXPECT_EQ(map->shownFrame().image.devicePixelRatio(), ratio);
}

TEST_F(TwoViews, RequestWhileARenderRunsRestartsItWithinTheSameDraw)
{
    map->setRenderHook(hold.hook());
    log.call([&] { map->setExtent({ 0, 0, 10, 10 }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 1; }));
    EXPECT_TRUE(map->isDrawing());
    EXPECT_EQ(log.events, QStringList({ "map:before" }));

    // The running render is cancelled and a new one takes the newer extent.
    log.call([&] { map->setExtent({ 20, 20, 30, 30 }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 2; }));
    EXPECT_EQ(hold.cancelled.load(), 1);
    hold.release();
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    EXPECT_EQ(map->shownFrame().extent, map->Extent());
    EXPECT_DOUBLE_EQ(map->shownFrame().extent.centerX(), 25);
}

TEST_F(TwoViews, OverwriteOfTheMapViewsMapSchedulesNothing)
{
    const MapRef shown = map->Map();
    ObjectRef target = shown;
    auto copier = newObjectCopier();
    log.call([&] { copier->Overwrite(copier->Copy(page->View()->FocusMap()), target); });
    QTest::qWait(50);
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(map->Map(), shown);
    // The program then sets the extent and redraws: one draw.
    log.call([&] {
        map->setExtent(as<orvada::View>(page->View()->FocusMap())->Extent());
        map->Redraw();
    });
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
}

TEST_F(TwoViews, DestroyingAViewCancelsAndWaitsForItsRender)
{
    auto *doomed = new MapViewWidget(&window);
    doomed->setRenderHook(hold.hook());
    int ended = 0;
    QObject::connect(doomed, &MapViewWidget::AfterDraw, [&] { ++ended; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 1; }));
    delete doomed;
    EXPECT_EQ(hold.cancelled.load(), 1);
    QTest::qWait(30);
    EXPECT_EQ(ended, 0);
}

TEST_F(TwoViews, ClearDropsTheShownImageAtOnceAndKeepsTheMap)
{
    const MapRef before = map->Map();
    const QImage drawn = map->grab().toImage();
    log.call([&] {
        map->View()->Elements()->RemoveAll();
        map->View()->Clear();
    });
    EXPECT_TRUE(map->shownFrame().isNull());
    EXPECT_EQ(map->Map(), before);
    const QImage empty = map->grab().toImage();
    EXPECT_NE(empty, drawn);
    EXPECT_EQ(empty.pixelColor(empty.width() / 2, empty.height() / 2), QColor(Qt::white));
    EXPECT_TRUE(log.events.isEmpty());
    log.call([&] { map->Redraw(); });
    ASSERT_TRUE(settle(*map));
    EXPECT_FALSE(map->shownFrame().isNull());
}

TEST_F(TwoViews, ClearDuringADrawRestartsItOnTheEmptiedMap)
{
    map->setRenderHook(hold.hook());
    log.call([&] { map->Redraw(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 1; }));
    log.call([&] { map->View()->Clear(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 2; }));
    hold.release();
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    // What arrived is the emptied map: its background only.
    const QImage &image = map->shownFrame().image;
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), map->geoMap()->background());
}
