/*
 * Checks when the two views draw and what they show meanwhile. A test makes a request inside
 * log.call, where no draw event may come, then runs the event loop with settle and compares the
 * logged events: however many requests there were, one BeforeDraw and one AfterDraw. RenderHold
 * stops a render on its worker so that a test can act in the middle of a draw; its started and
 * cancelled counts say when that point is reached. One test drives DrawScheduler alone with jobs
 * that fail.
 */
#include "WidgetTestSupport.h"
#include "orvada/model/Copier.h"
#include "orvada/model/Extents.h"

#include <QWidget>
#include <memory>

using namespace orvada;
using namespace testing_support;

namespace {

// The two views side by side in one window, as the viewer holds them.
using TwoViews = TwoViewsTest;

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
    // The draws have been pending since construction. Were they not, settle would return at once
    // and the counts below would be 0.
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
        // The name under which the view is logged. The expected events are built from it, and
        // since the whole log is compared, a draw of the other view fails the row too.
        QString view;
    };
    // Each call is made twice, so it must ask for a draw even when it changes nothing the second
    // time. The scroll bar row ends where it began, and one draw is still due.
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
                // The redraw of the focus map's own view is what asks for the draw here, and it is
                // the page that draws, as the map is shown inside it.
                focus->Redraw();
            },
            "page" },
    };
    for (const Row &row : rows) {
        log.events.clear();
        // Asked for several times in one handler, it is still one draw.
        log.call(row.call);
        log.call(row.call);
        // The event loop has not run since the calls, so an event here would have been raised
        // directly by one of them.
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
    bool painted = false;
    // Installed after repaint(), which paints before it returns, so the paint waited for is the
    // one that update() puts in the queue.
    PaintWatch watch(*map, [&] { painted = true; });
    map->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted; }));
    // No draw is asked for after the paint, so none can come.
    EXPECT_FALSE(map->isDrawPending());
    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_EQ(map->grab().toImage(), before);

    map->resize(200, 150);
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    const qreal ratio = map->devicePixelRatioF();
    // The image is measured in device pixels and the viewport in logical ones: at a ratio of 2, a
    // viewport 150 wide needs an image 300 wide.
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

    // The running render is cancelled and a new one takes the newer extent. The worker sees
    // the cancel only when it next looks: the count is read once it has.
    log.call([&] { map->setExtent({ 20, 20, 30, 30 }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.cancelled.load() == 1; }));
    // The hold is still on, so the second render waits as the first did, and the draw can be
    // checked while it is surely under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 2; }));
    EXPECT_TRUE(map->isDrawing());
    hold.release();
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    EXPECT_EQ(map->shownFrame().extent, map->Extent());
    // The middle of 20 and 30, from the second request. A frame of the first would be centred on
    // 5.
    EXPECT_DOUBLE_EQ(map->shownFrame().extent.centerX(), 25);
}

TEST_F(TwoViews, OverwriteOfTheMapViewsMapSchedulesNothing)
{
    const MapRef shown = map->Map();
    // A second reference to the same map. Overwrite gets this one, and shown stays as it was for
    // the comparison below.
    ObjectRef target = shown;
    auto copier = newObjectCopier();
    log.call([&] { copier->Overwrite(copier->Copy(page->View()->FocusMap()), target); });
    // If the overwrite had asked for a draw, the draw would have begun by the time this returns,
    // so the empty log is not just a matter of looking too early.
    ASSERT_TRUE(deliverPosted());
    EXPECT_FALSE(map->isDrawPending());
    EXPECT_FALSE(page->isDrawPending());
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
    // Read with no waiting: the destructor returns only after the worker has left the hook. The
    // hold is never released here, so it was the cancel that ended the render.
    EXPECT_EQ(hold.cancelled.load(), 1);
    // What the cancelled render posted back to the view gone is dropped.
    ASSERT_TRUE(deliverPosted());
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
    // No event loop has run since Clear, so the image was dropped by the call itself and not by a
    // later draw.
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
    // Clear counts as a request: the held render is cancelled and a second one starts, still
    // within the draw that had begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 2; }));
    hold.release();
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    // What arrived is the emptied map: its background only.
    const QImage &image = map->shownFrame().image;
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), map->geoMap()->background());
}

TEST(DrawScheduler, AFailedSnapshotOrRenderStillEndsTheDrawThatBeganAndKeepsItsReason)
{
    struct Row
    {
        const char *name;
        DrawScheduler::JobFactory makeJob;
        // What failure() must return afterwards. It is empty for the render that gives a null
        // image: no frame comes of it, but no exception gave a reason either.
        QString failure;
    };
    const Row rows[] = {
        { "snapshot throws", []() -> RenderJob { throw std::runtime_error("no snapshot"); },
            "no snapshot" },
        { "render throws",
            [] {
                RenderJob job;
                // The return type has to be written out. From a body that only throws, the
                // compiler would deduce void, which does not fit a function returning an image.
                job.render = [](const std::atomic<bool> &) -> QImage {
                    throw std::runtime_error("no render");
                };
                return job;
            },
            "no render" },
        { "render runs out of memory",
            [] {
                RenderJob job;
                job.render = [](const std::atomic<bool> &) -> QImage { throw std::bad_alloc(); };
                return job;
            },
            "out of memory" },
        { "render gives nothing",
            [] {
                RenderJob job;
                job.render = [](const std::atomic<bool> &) { return QImage(); };
                return job;
            },
            "" },
    };
    for (const Row &row : rows) {
        DrawScheduler draws(row.makeJob);
        QStringList events;
        QObject::connect(&draws, &DrawScheduler::began, [&] { events << "began"; });
        QObject::connect(&draws, &DrawScheduler::frameReady, [&] { events << "frame"; });
        QObject::connect(&draws, &DrawScheduler::ended, [&] { events << "ended"; });
        draws.request();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !draws.isBusy(); })) << row.name;
        // The list has no "frame" in it: a failed job delivers no image, yet the draw that began
        // is ended, so whoever waits for the end is not left waiting.
        EXPECT_EQ(events, QStringList({ "began", "ended" })) << row.name;
        EXPECT_EQ(draws.failure(), row.failure) << row.name;
    }
}

TEST_F(TwoViews, TheLastImageIsMovedWithItsExtentOrKeptWhenItsSystemChanged)
{
    // What the map shows, without the scroll bars, which follow the extent at once.
    auto shown = [&] { return map->grab(map->viewport()).toImage(); };
    map->setRenderHook(hold.hook());

    // Within one system the last image is moved to where its extent now lies.
    const QImage drawn = shown();
    // Moves the extent by a quarter of its width: one from -20 to 20 becomes -10 to 30, and the
    // old image has to shift by a quarter of its width the other way.
    log.call([&] { map->setExtent(translated(map->Extent(), map->Extent().width() / 4, 0)); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 1; }));
    EXPECT_NE(shown(), drawn);
    hold.release();
    ASSERT_TRUE(settle(*map));

    // Overwritten by a map in another system, it stays as it was until the new image comes.
    hold.held = true;
    const QImage before = shown();
    auto other = map->geoMap()->cloneContent();
    other->setCrs(QStringLiteral("EPSG:4326"));
    other->setVisibleBounds({ -10, 40, 30, 60 });
    ObjectRef target = map->Map();
    log.call([&] {
        newObjectCopier()->Overwrite(other, target);
        map->setExtent(other->visibleBounds());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 2; }));
    // The extent has changed here as well, but its numbers are in another system, so no shift of
    // the old image would put it in the right place.
    EXPECT_EQ(shown(), before);
    hold.release();
    ASSERT_TRUE(settle(*map));
    EXPECT_NE(shown(), before);
}

TEST_F(TwoViews, AFailedRenderKeepsTheLastImageWithItsReasonReadableAndLogged)
{
    const ShownFrame kept = map->shownFrame();
    ASSERT_FALSE(kept.isNull());
    map->setRenderHook(
        [](const std::atomic<bool> &) { throw std::runtime_error("no room for the image"); });
    QStringList logged;
    {
        // Lives only for this block: its destructor puts the previous message handler back, so the
        // lines are copied out before that.
        const WidgetsLogCapture capture;
        log.call([&] { map->setExtent(translated(map->Extent(), 5, 0)); });
        ASSERT_TRUE(settle(*map));
        logged = capture.logged();
    }
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
    EXPECT_EQ(map->shownFrame().image.cacheKey(), kept.image.cacheKey());
    // The extent stays that of the kept image, not the one asked for, so image and extent still
    // belong together after the failure.
    EXPECT_EQ(map->shownFrame().extent, kept.extent);
    EXPECT_EQ(map->renderFailure(), "no room for the image");
    // Stops the test here if nothing was logged, as the next line reads the first entry.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("no room for the image")) << logged[0].toStdString();

    // The next render that succeeds clears it.
    map->setRenderHook({});
    log.call([&] { map->Redraw(); });
    ASSERT_TRUE(settle(*map));
    EXPECT_TRUE(map->renderFailure().isEmpty());
    EXPECT_EQ(map->shownFrame().extent, map->Extent());
}
