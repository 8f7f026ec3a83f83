/*
 * Tests the page view as a holder of a layout: focus map, zoom, element cursors, and above all
 * loading a document. Most load tests put in a reader of their own, which stands for the file and
 * decides how long the read lasts or how it fails. LoadDocument blocks its caller but keeps the
 * event loop turning, so timers act during the read. When it succeeds it swaps the layout and
 * raises LayoutReplaced before returning; the draw of the new page follows later. Marks in the log
 * divide what happened inside the call from what came after.
 */
#include "WidgetTestSupport.h"
#include "components/MapFrame.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/render/ChunkPool.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

using namespace orvada;
using namespace testing_support;

namespace {

// A page with two framed maps, North (the focus) and South, as a reader would hand it over.
DocumentContent twoMapDocument()
{
    // North and South have separate bounds, so the two maps differ in more than their names.
    auto north = GeoMap::create(QStringLiteral("North"));
    auto south = GeoMap::create(QStringLiteral("South"));
    north->setVisibleBounds({ 0, 40, 20, 60 });
    south->setVisibleBounds({ 0, -60, 20, -40 });
    auto page = PageLayout::create(north);
    page->addMap(south);
    // The load test's expected extent is worked out from this size.
    page->setPageSize({ 210, 297 });
    auto first = std::make_shared<MapFrameElement>(north);
    first->setPlace({ 10, 10, 200, 140 });
    auto second = std::make_shared<MapFrameElement>(south);
    second->setPlace({ 10, 150, 200, 280 });
    page->elements()->append(first);
    page->elements()->append(second);
    // The last test looks for exactly this text, both in loadWarnings and in the log.
    return { page, { QStringLiteral("a warning the load reports") } };
}

// Adds a walk over the elements to the two-view fixture; the tests use it to see which layout the
// page holds.
struct PageView : TwoViewsTest
{
    // The names of the page's elements' maps, walked as the program walks them.
    QStringList frameMapNames()
    {
        QStringList names;
        const auto elements = page->Elements();
        // The cursor is put at its start before the walk, and a null element from Next ends it.
        elements->Reset();
        while (const ElementRef element = elements->Next()) {
            // A page may hold elements that are not map frames; they are passed over, so the names
            // come out in element order.
            if (is<MapFrame>(element))
                names << as<MapFrame>(element)->Map()->Name();
        }
        return names;
    }
};

} // namespace

TEST_F(PageView, FocusMapSwitchedIsRaisedAtOnceOnlyForAnotherMapAndTheMarkMoves)
{
    const auto second = GeoMap::create(QStringLiteral("Second"));
    page->pageLayout()->addMap(second);
    auto frame = std::make_shared<MapFrameElement>(second);
    frame->setPlace({ 20, 20, 120, 90 });
    page->pageLayout()->elements()->append(frame);
    // The new frame is drawn first, so that the image kept below already holds it and a later
    // difference comes from the focus mark.
    log.call([&] { page->View()->Redraw(); });
    ASSERT_TRUE(settle(*page));
    const QImage before = page->shownFrame().image;
    log.events.clear();

    QStringList switched;
    // The handler reads the focus map instead of trusting the signal alone, which shows that the
    // new one is in place when the signal is raised.
    QObject::connect(page, &PageLayoutWidget::FocusMapSwitched,
        [&] { switched << page->View()->FocusMap()->Name(); });
    log.call([&] { page->View()->setFocusMap(second); });
    // Checked before settle, so the signal must have come inside setFocusMap and not with the
    // draw.
    EXPECT_EQ(switched, QStringList({ "Second" }));
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(log.events, QStringList({ "page:before", "page:after" }));
    EXPECT_NE(page->shownFrame().image, before);

    log.events.clear();
    // Setting the map that already has the focus raises no signal and asks for no draw.
    log.call([&] { page->View()->setFocusMap(second); });
    EXPECT_FALSE(page->isDrawPending());
    EXPECT_EQ(switched.size(), 1);
    EXPECT_TRUE(log.events.isEmpty());
}

TEST_F(PageView, ZoomToPageShowsTheWholePageWithASmallMargin)
{
    // Starts from a small part of the page, so that ZoomToPage has to change the extent.
    page->setExtent({ 50, 50, 60, 60 });
    log.call([&] { page->ZoomToPage(); });
    const ExtentRect paper = page->pageLayout()->pageExtent();
    const ExtentRect shown = page->Extent();
    EXPECT_NEAR(shown.centerX(), paper.centerX(), 1e-9);
    EXPECT_NEAR(shown.centerY(), paper.centerY(), 1e-9);
    EXPECT_LT(shown.xMin(), paper.xMin());
    EXPECT_LT(shown.yMin(), paper.yMin());
    EXPECT_GT(shown.xMax(), paper.xMax());
    EXPECT_GT(shown.yMax(), paper.yMax());
    // Fitting to the view's aspect adds space in one direction, so the smaller ratio is the real
    // margin. It may be at most a tenth of the page, both sides together.
    const double tightest
        = std::min(shown.width() / paper.width(), shown.height() / paper.height());
    EXPECT_LE(tightest, 1.1);
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(log.events, QStringList({ "page:before", "page:after" }));
}

TEST_F(PageView, ElementsAreNewCursorsThatElementByNameNeverMoves)
{
    ASSERT_FALSE(frameMapNames().isEmpty());
    const auto walk = page->Elements();
    walk->Reset();
    // Takes one step, so that the cursor has a position that ElementByName could disturb.
    const ElementRef first = walk->Next();
    first->setName(QStringLiteral("First"));
    EXPECT_NE(page->Elements(), walk);
    EXPECT_EQ(page->ElementByName(QStringLiteral("First")), first);
    // The name must match exactly: a different case or a trailing space finds nothing.
    EXPECT_EQ(page->ElementByName(QStringLiteral("first")), nullptr);
    EXPECT_EQ(page->ElementByName(QStringLiteral("First ")), nullptr);
    // The walk goes on where it was.
    const auto again = page->Elements();
    again->Reset();
    // A fresh cursor brought to the same place; both must now give the second element.
    again->Next();
    EXPECT_EQ(walk->Next(), again->Next());
}

TEST_F(PageView, IsDocumentValidAnswersFalseForBadFilesWithoutThrowing)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.gvd"));
    {
        // The inner block closes the file, so its text is on disk before it is read.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ this is not a document");
    }
    // A missing file, one with unreadable contents, a directory and an empty path. The loop
    // variable is a copy, so the check that the call left its argument alone can compare it with
    // the path given.
    for (QString path :
        { dir.filePath(QStringLiteral("missing.gvd")), garbage, dir.path(), QString() }) {
        const QString given = path;
        const QVariant answer = page->IsDocumentValid(path);
        // The answer comes in a QVariant, and the type is checked too, because toBool would also
        // turn other types into false.
        EXPECT_EQ(answer.typeId(), QMetaType::Bool);
        EXPECT_FALSE(answer.toBool()) << given.toStdString();
        EXPECT_EQ(path, given);
    }
}

TEST_F(PageView, LoadDocumentReadsFirstThenReplacesTheLayoutAndRaisesLayoutReplacedInside)
{
    page->setDocumentReader(
        [](const QString &, const LoadProgress &progress, const std::atomic<bool> &) {
            // Five steps of 40 ms make the read last about 200 ms, time enough for a 10 ms timer
            // to fire the three times asked for below. That it can fire at all means the read does
            // not block the thread of the widgets.
            for (int done = 0; done <= 4; ++done) {
                progress(done, 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            return twoMapDocument();
        });
    const auto oldPage = page->pageLayout();
    const QImage beforeLoad = page->grab().toImage();

    // While the read runs, the event loop turns (timers, repaints) but no draw begins or ends.
    int ticks = 0;
    bool sawProgress = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        // While loading, an image that differs from the one before the load means progress was
        // painted without a draw of the page.
        if (page->isLoading() && page->grab().toImage() != beforeLoad)
            sawProgress = true;
        // Asks for a map draw at every tick, so an empty log between the marks shows that the load
        // holds draws back.
        map->Redraw();
    });
    ticker.start(10);

    bool inLoad = false;
    QStringList seen;
    // Gathers what a handler sees at that moment: whether LoadDocument is still running, the new
    // frames in order, and the new focus map.
    QObject::connect(page, &PageLayoutWidget::LayoutReplaced, [&] {
        seen << QStringLiteral("replaced inside: %1").arg(inLoad);
        seen << frameMapNames();
        seen << QStringLiteral("focus: ") + page->View()->FocusMap()->Name();
        // The handler calls back into both views, as the program's does.
        const auto frame = as<MapFrame>(page->Elements()->Next());
        page->View()->setFocusMap(frame->Map());
        map->setExtent(as<orvada::View>(page->View()->FocusMap())->Extent());
        map->Redraw();
    });
    QString path = QStringLiteral("/any/where.gvd");
    inLoad = true;
    log.mark("load");
    log.call([&] { page->LoadDocument(path); });
    log.mark("loaded");
    inLoad = false;
    ticker.stop();

    // The path is passed as a variable, and the load must leave it as it was.
    EXPECT_EQ(path, QStringLiteral("/any/where.gvd"));
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(seen, QStringList({ "replaced inside: 1", "North", "South", "focus: North" }));
    EXPECT_NE(page->pageLayout(), oldPage);
    EXPECT_TRUE(log.between("load", "loaded").isEmpty());
    ASSERT_TRUE(settle(*page, *map));
    const QStringList after = log.after("loaded");
    // The new layout, the calls from the handler and the requests of the timer come down to one
    // draw for the page and one finished draw for the map.
    EXPECT_EQ(after.count("page:before"), 1);
    EXPECT_EQ(after.count("page:after"), 1);
    EXPECT_EQ(after.count("map:after"), 1);
    // The margin is 2 percent of the page on each side: 4.2 of 210 across and 5.94 of 297 down.
    expectExtent(*page, shownExtent({ -4.2, -5.94, 214.2, 302.94 }, 1.0), "whole new page");

    // The old layout let go of its maps: a Redraw of one draws nothing.
    log.events.clear();
    // The old page is still held here, so its map is alive; what has gone is its tie to the view.
    as<orvada::View>(oldPage->FocusMap())->Redraw();
    EXPECT_FALSE(page->isDrawPending());
    EXPECT_FALSE(map->isDrawPending());
    EXPECT_TRUE(log.events.isEmpty());
}

TEST_F(PageView, InputDuringALoadIsDroppedNotDeliveredAfterIt)
{
    // The read lasts until the input has been made.
    std::atomic<bool> reading { false };
    std::atomic<bool> inputMade { false };
    page->setDocumentReader([&](const QString &, const LoadProgress &, const std::atomic<bool> &) {
        // Tells the timer that the read is under way, then keeps it so until the input was sent.
        // This way the input surely falls within the load.
        reading = true;
        while (!inputMade.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return twoMapDocument();
    });
    // Declared after the fixture's window and destroyed before it, so the button takes itself off
    // its parent.
    QPushButton button(page->window());
    button.setGeometry(0, 0, 40, 20);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    int presses = 0;
    QObject::connect(page, &PageLayoutWidget::MouseDown, [&] { ++presses; });

    // A click and a press as the user would make them while the document is read.
    QTimer maker;
    QObject::connect(&maker, &QTimer::timeout, [&] {
        // Waits for the read to begin, and sends the input once though the timer goes on firing.
        if (!reading.load() || !page->isLoading() || inputMade.load())
            return;
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(page, Qt::Key_Space);
        // Sent straight to the page with the global position worked out, as a press without its
        // release.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10),
            page->mapToGlobal(QPointF(10, 10)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page, &press);
        inputMade = true;
    });
    maker.start(1);
    QString path = QStringLiteral("slow.gvd");
    page->LoadDocument(path);
    maker.stop();
    ASSERT_TRUE(inputMade.load());
    // Input held back would be delivered from the event loop now.
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(presses, 0);
    ASSERT_TRUE(settle(*page, *map));
    // Looked at again after the draws have settled, since still more events were delivered
    // meanwhile.
    EXPECT_EQ(clicks, 0);
}

TEST_F(PageView, FailedLoadRaisesAndKeepsTheOldLayout)
{
    struct Row
    {
        const char *name;
        std::function<DocumentContent()> read;
        int number;
    };
    // A RuntimeError from the reader keeps its own number. Other exceptions become
    // DocumentUnreadable, and so does a reader that returns contents without a page.
    const Row rows[] = {
        { "refused document",
            []() -> DocumentContent {
                throw RuntimeError(ErrorNumber::DocumentInvalid, QStringLiteral("bad"));
            },
            ErrorNumber::DocumentInvalid },
        { "other failure", []() -> DocumentContent { throw std::runtime_error("disk"); },
            ErrorNumber::DocumentUnreadable },
        { "no page", [] { return DocumentContent {}; }, ErrorNumber::DocumentUnreadable },
    };
    int replaced = 0;
    QObject::connect(page, &PageLayoutWidget::LayoutReplaced, [&] { ++replaced; });
    const auto oldPage = page->pageLayout();
    for (const Row &row : rows) {
        page->setDocumentReader([&row](const QString &, const LoadProgress &,
                                    const std::atomic<bool> &) { return row.read(); });
        QString path = QStringLiteral("x.gvd");
        try {
            log.call([&] { page->LoadDocument(path); });
            ADD_FAILURE() << row.name;
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), row.number) << row.name;
        }
        // The old layout must be the same object, not one equal to it, and the loading state must
        // be over although the call threw.
        EXPECT_EQ(page->pageLayout(), oldPage) << row.name;
        EXPECT_FALSE(page->isLoading());
    }
    EXPECT_EQ(replaced, 0);
    // The view goes on working.
    log.call([&] { page->ZoomToPage(); });
    ASSERT_TRUE(settle(*page));
    // The failed loads left no draw in the log; the one here belongs to ZoomToPage.
    EXPECT_EQ(log.events, QStringList({ "page:before", "page:after" }));
}

TEST_F(PageView, LoadsARealDocumentItSaysIsValid)
{
    QString path = QStringLiteral(VIEWER_SAMPLES "/world-and-europe.gvd");
    // Asked first, so the test shows that the answer agrees with the load that follows.
    ASSERT_TRUE(page->IsDocumentValid(path).toBool());
    QStringList seen;
    QObject::connect(page, &PageLayoutWidget::LayoutReplaced, [&] {
        // The first entry is the focus map at the time of the signal, and the names of the frames
        // follow.
        seen << page->View()->FocusMap()->Name();
        seen << frameMapNames();
    });
    log.call([&] { page->LoadDocument(path); });
    EXPECT_EQ(path, QStringLiteral(VIEWER_SAMPLES "/world-and-europe.gvd"));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.front(), QStringLiteral("World"));
    EXPECT_TRUE(seen.contains(QStringLiteral("Europe")));
    // Read before settle: the load returns without having drawn.
    EXPECT_TRUE(log.events.isEmpty());
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(log.events, QStringList({ "page:before", "page:after" }));

    // A redraw of one map's view renders only its frame again; a redraw of the page none. A
    // frame rendered again is kept as an image the cache did not hold before.
    const auto kept = [&](const GeoMap &map) {
        std::set<qint64> images;
        for (const QImage &image : page->frameCache().images(map.revision()))
            images.insert(image.cacheKey());
        return images;
    };
    const auto world = page->pageLayout()->focusGeoMap();
    const auto europe = page->pageLayout()->maps().back();
    ASSERT_EQ(europe->name(), QStringLiteral("Europe"));
    // Taken after the first draw, when there is one image for each of the two maps.
    const std::set<qint64> worldBefore = kept(*world), europeBefore = kept(*europe);
    ASSERT_EQ(worldBefore.size(), 1u);
    ASSERT_EQ(europeBefore.size(), 1u);
    log.call([&] { as<orvada::View>(page->View()->FocusMap())->Redraw(); });
    ASSERT_TRUE(settle(*page));
    const std::set<qint64> worldAfter = kept(*world);
    ASSERT_EQ(worldAfter.size(), 1u);
    EXPECT_NE(worldAfter, worldBefore);
    // Europe keeps its key, so the redraw of World did not touch the other frame.
    EXPECT_EQ(kept(*europe), europeBefore);
    log.call([&] { page->View()->Redraw(); });
    ASSERT_TRUE(settle(*page));
    // The whole page was drawn again, yet both frames came from the cache.
    EXPECT_EQ(kept(*world), worldAfter);
    EXPECT_EQ(kept(*europe), europeBefore);
}

// What the renders of a layout keep (its frames' images, the renderer's pooled buffers) and
// the layout's data go when another layout replaces it, before anything of the new one is
// drawn; the new layout's renders then keep their own.
TEST_F(PageView, ALoadLetsGoOfWhatWasKeptForTheLayoutItReplaces)
{
    // The revisions of a layout's maps, and the images the frame cache keeps of them.
    const auto revisionsOf = [](const PageLayout &layout) {
        // Plain numbers, so they can still be looked up in the cache once the layout they came
        // from is gone.
        std::vector<quint64> revisions;
        for (const auto &m : layout.maps())
            revisions.push_back(m->revision());
        return revisions;
    };
    const auto framesKept = [&](const std::vector<quint64> &revisions) {
        std::size_t images = 0;
        for (const quint64 revision : revisions)
            images += page->frameCache().images(revision).size();
        return images;
    };
    QString first = QStringLiteral(VIEWER_SAMPLES "/world-and-europe.gvd");
    page->LoadDocument(first);
    ASSERT_TRUE(settle(*page));
    const std::vector<quint64> firstMaps = revisionsOf(*page->pageLayout());
    EXPECT_GT(framesKept(firstMaps), 0u);
    EXPECT_GT(ChunkPool::shared().heldBytes(), std::size_t(0));
    // Weak pointers watch the data without keeping it alive; a shared pointer held here would make
    // the last check fail.
    std::vector<std::weak_ptr<const FeatureData>> firstData;
    for (const auto &m : page->pageLayout()->maps()) {
        for (const Layer &layer : m->layers())
            firstData.push_back(layer.data);
    }
    ASSERT_FALSE(firstData.empty());

    QString second = QStringLiteral(VIEWER_SAMPLES "/continents-by-format.gvd");
    log.events.clear();
    log.call([&] { page->LoadDocument(second); });
    EXPECT_TRUE(log.events.isEmpty());
    // These checks come before settle, so nothing of the second layout has been drawn, and the
    // zeros show that the first one's images and buffers went at the load and not with the next
    // draw.
    EXPECT_EQ(framesKept(firstMaps), 0u);
    EXPECT_EQ(framesKept(revisionsOf(*page->pageLayout())), 0u);
    EXPECT_EQ(ChunkPool::shared().heldBytes(), std::size_t(0));
    // Letting go of the data may end after LoadDocument has returned, so the test waits before
    // asking whether it expired.
    waitForReleases();
    for (const auto &data : firstData)
        EXPECT_TRUE(data.expired());

    ASSERT_TRUE(settle(*page));
    // Images and buffers are there again, so the load emptied the stores without turning them off.
    EXPECT_GT(framesKept(revisionsOf(*page->pageLayout())), 0u);
    EXPECT_GT(ChunkPool::shared().heldBytes(), std::size_t(0));
}

TEST_F(PageView, LoadDocumentRefusesAFileThatIsNoDocument)
{
    // No reader is put in here, so the view's own one meets the missing file.
    QString path = QStringLiteral("/nonexistent/missing.gvd");
    EXPECT_THROW(page->LoadDocument(path), RuntimeError);
    EXPECT_FALSE(page->isLoading());
}

TEST_F(PageView, AMapDrawAskedForBeforeALoadEndsBeforeTheReadWhileThePagesStaysHeld)
{
    struct Row
    {
        const char *name;
        bool isRendering; // the map's render already runs (held on its worker) at the load
    };
    for (const Row row : { Row { "asked for", false }, Row { "rendering", true } }) {
        SCOPED_TRACE(row.name);
        // Lets the draws left by the fixture or the row before finish, so the log starts empty.
        ASSERT_TRUE(settle(*page, *map));
        log.events.clear();
        std::atomic<bool> isReading { false };
        page->setDocumentReader(
            [&](const QString &, const LoadProgress &, const std::atomic<bool> &) {
                isReading = true;
                return twoMapDocument();
            });
        // Empty until AfterDraw is raised, so a map draw that did not end at all is told from one
        // that ended before the read.
        std::optional<bool> endedWhileReading;
        const auto connection = QObject::connect(
            map, &MapViewWidget::AfterDraw, [&] { endedWhileReading = isReading.load(); });
        // Made anew for each row, with counts at zero. It is not released in this test, so the
        // load cannot be waiting for the held render to finish by itself.
        RenderHold held;
        if (row.isRendering)
            map->setRenderHook(held.hook());
        // As the load handler does it: the map view emptied and redrawn, then the load. The
        // page has a draw of its own pending.
        log.call([&] {
            map->View()->Clear();
            map->Redraw();
        });
        if (row.isRendering) {
            // The render must have reached the worker before the load; in the other row the draw
            // is merely asked for and there is nothing to wait for.
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.started.load() == 1; }));
        }
        log.call([&] { page->View()->Redraw(); });
        // Copied before the mark is set, to show how far the map's draw had come: begun in the
        // rendering row, not yet begun in the other.
        const QStringList before = log.events;
        QString path = QStringLiteral("/any/where.gvd");
        log.mark("load");
        page->LoadDocument(path);
        log.mark("loaded");
        // Takes the hook off, as it belongs to this row's hold and the map outlives the row.
        map->setRenderHook({});
        QObject::disconnect(connection);

        EXPECT_EQ(before, row.isRendering ? QStringList({ "map:before" }) : QStringList());
        // The map's draw ended inside the call, before the read began, with an image of the
        // emptied map; the page's did not begin.
        EXPECT_EQ(log.between("load", "loaded"),
            row.isRendering ? QStringList({ "map:after" })
                            : QStringList({ "map:before", "map:after" }));
        // False means the map's draw ended with the reader not yet called; true or an empty value
        // would fail.
        EXPECT_EQ(endedWhileReading, std::optional<bool>(false));
        EXPECT_FALSE(map->shownFrame().isNull());
        EXPECT_EQ(map->shownFrame().extent, map->Extent());
        ASSERT_TRUE(settle(*page, *map));
        // The page's request from before the load and the new layout give one draw together.
        EXPECT_EQ(log.after("loaded"), QStringList({ "page:before", "page:after" }));
        if (row.isRendering) {
            // The worker sees the cancelling in its own time, so it is waited for, while the hold
            // still exists.
            EXPECT_TRUE(QTest::qWaitFor([&] { return held.cancelled.load() == 1; }));
        }
    }
}

TEST_F(PageView, ALoadReportsTheDocumentsWarningsOnceThroughTheWidgetsCategory)
{
    page->setDocumentReader([](const QString &, const LoadProgress &, const std::atomic<bool> &) {
        return twoMapDocument();
    });
    QString path = QStringLiteral("/any/where.gvd");
    QStringList logged;
    {
        // The capture is limited to this block, so it takes in what is logged by the load.
        const WidgetsLogCapture capture;
        page->LoadDocument(path);
        logged = capture.logged();
    }
    EXPECT_EQ(page->loadWarnings(), QStringList { "a warning the load reports" });
    // Compared as a whole list, so a warning logged twice would fail as much as a missing one.
    EXPECT_EQ(logged, QStringList { "a warning the load reports" });
}
