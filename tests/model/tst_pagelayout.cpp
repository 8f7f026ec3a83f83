/*
 * Checks a page's focus map, its copying, the walk over its elements and their lookup by name, and
 * a map used as a view. The page tests start from one fixture, whose elements are, from position
 * 0, the title, the frame of A, the legend and the frame of B; the tests index the list by these
 * positions. Its host writes down the calls it gets in order, so a test can tell both what the
 * page raised and that it raised nothing.
 */
#include "orvada/model/ElementList.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/model/PageLayout.h"

#include <gtest/gtest.h>

using namespace orvada;

namespace {

struct RecordingHost : PageLayoutHost
{
    std::vector<QString> calls;
    std::shared_ptr<PageLayout> page;
    void focusMapSwitched() override
    {
        // The name is read from the page during the call, so the entry names the new map only if
        // the page has moved the focus before it tells the host.
        calls.push_back(QStringLiteral("switched:") + page->focusGeoMap()->name());
    }
    void pageRedrawRequested() override { calls.push_back(QStringLiteral("redraw")); }
    void pageBoundsRequested(ExtentRect) override { calls.push_back(QStringLiteral("bounds")); }
};

struct Page
{
    std::shared_ptr<GeoMap> a = GeoMap::create(QStringLiteral("A"));
    std::shared_ptr<GeoMap> b = GeoMap::create(QStringLiteral("B"));
    // Members are initialised in the order they are declared, so the maps must stand above the
    // page made with a.
    std::shared_ptr<PageLayout> page = PageLayout::create(a);
    RecordingHost host;

    Page()
    {
        page->addMap(b);
        // Set before the page gets the host, since focusMapSwitched() reads the page through this
        // pointer.
        host.page = page;
        page->setHost(&host, nullptr);
        auto title = std::make_shared<TextElement>();
        title->setName(QStringLiteral("Title"));
        page->elements()->append(title);
        page->elements()->append(std::make_shared<MapFrameElement>(a));
        page->elements()->append(std::make_shared<LegendElement>());
        page->elements()->append(std::make_shared<MapFrameElement>(b));
    }
};

} // namespace

TEST(PageLayout, FocusSwitchIsRaisedOnlyForAnotherMapAfterItHasTheFocus)
{
    Page p;
    // The page was created with A, so A has the focus already and setting it again raises nothing.
    p.page->setFocusMap(p.a);
    EXPECT_TRUE(p.host.calls.empty());
    p.page->setFocusMap(p.b);
    EXPECT_EQ(p.host.calls, std::vector<QString> { QStringLiteral("switched:B") });
    EXPECT_EQ(p.page->FocusMap(), p.b);
}

TEST(PageLayout, FocusOnAMapOfAnotherPageIsRefused)
{
    Page p;
    try {
        p.page->setFocusMap(GeoMap::create(QStringLiteral("stranger")));
        // Reached only if the stranger was accepted; without this the test would pass when nothing
        // is thrown.
        FAIL();
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), ErrorNumber::NotInLayout);
    }
    EXPECT_EQ(p.page->FocusMap(), p.a);
}

TEST(PageLayout, ACopyHasItsOwnMapsAndElementsTiedAsInTheOriginal)
{
    Page p;
    const auto c = GeoMap::create(QStringLiteral("C")); // on the page, in no frame
    p.page->addMap(c);
    p.page->setFocusMap(p.b);
    auto frameOfB = std::dynamic_pointer_cast<MapFrameElement>(p.page->elements()->items()[3]);
    ASSERT_TRUE(frameOfB);
    // Tied to a frame that comes after it, and to a frame of another page.
    auto legend = std::dynamic_pointer_cast<LegendElement>(p.page->elements()->items()[2]);
    // The legend is at position 2 and its frame at 3, so a copy that goes down the list has no
    // copied frame to tie the legend to when it gets there.
    legend->setFrame(frameOfB);
    const auto stranger = std::make_shared<MapFrameElement>(GeoMap::create(QStringLiteral("X")));
    auto arrow = std::make_shared<NorthArrowElement>();
    // This frame is not on the page, so the copy has no counterpart for it and the copied arrow
    // must point at the very same frame.
    arrow->setFrame(stranger);
    p.page->elements()->append(arrow);

    const std::shared_ptr<PageLayout> copy = p.page->copy();
    // Changing the original afterwards leaves the copy as it was.
    p.b->setName(QStringLiteral("B changed"));
    p.page->elements()->items()[0]->setName(QStringLiteral("Title changed"));
    // Giving B the focus was recorded above. Clearing that leaves in the list only what the
    // original's host hears from here on, which must be nothing when the copy's focus moves.
    p.host.calls.clear();

    EXPECT_EQ(copy->host(), nullptr);
    ASSERT_EQ(copy->maps().size(), 3u);
    std::vector<QString> names;
    for (const auto &m : copy->maps()) {
        names.push_back(m->name());
        for (const auto &original : p.page->maps())
            EXPECT_NE(m, original);
    }
    EXPECT_EQ(names, (std::vector<QString> { "A", "B", "C" }));
    EXPECT_EQ(copy->focusGeoMap(), copy->maps()[1]);

    const auto items = copy->elements()->items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]->name(), QStringLiteral("Title"));
    const auto copiedFrameOfA = std::dynamic_pointer_cast<MapFrameElement>(items[1]);
    const auto copiedFrameOfB = std::dynamic_pointer_cast<MapFrameElement>(items[3]);
    ASSERT_TRUE(copiedFrameOfA && copiedFrameOfB);
    EXPECT_EQ(copiedFrameOfA->geoMap(), copy->maps()[0]);
    EXPECT_EQ(copiedFrameOfB->geoMap(), copy->maps()[1]);
    EXPECT_EQ(std::dynamic_pointer_cast<LegendElement>(items[2])->frame(), copiedFrameOfB);
    EXPECT_EQ(std::dynamic_pointer_cast<NorthArrowElement>(items[4])->frame(), stranger);

    copy->setFocusMap(copy->maps()[0]);
    EXPECT_TRUE(p.host.calls.empty());
    EXPECT_EQ(p.page->focusGeoMap(), p.b);
}

TEST(ElementContainer, EachHandedOutContainerHasItsOwnCursor)
{
    Page p;
    const auto walk = p.page->Elements();
    walk->Reset();
    const auto first = walk->Next();
    // Another container read, a lookup by name and naming an element leave this walk alone.
    const auto other = p.page->Elements();
    other->Reset();
    other->Next();
    other->Next();
    EXPECT_EQ(p.page->elementByName(QStringLiteral("Title")), first);
    // This is element 1, the frame of A, although the other container has moved past it: the
    // cursor belongs to the container, not to the page.
    as<MapFrame>(walk->Next())->setName(QStringLiteral("A"));
    EXPECT_TRUE(is<LegendElement>(walk->Next()));
    EXPECT_TRUE(is<MapFrame>(walk->Next()));
    EXPECT_EQ(walk->Next(), nullptr);
    // The end is stable: a further call gives null again until Reset().
    EXPECT_EQ(walk->Next(), nullptr);
    walk->Reset();
    EXPECT_EQ(walk->Next(), first);
}

TEST(ElementContainer, ElementByNameTakesTheFirstFrameThatBearsTheNameElseTheFirstElement)
{
    // The page: text "Title", frame of A, legend, frame of B; each row names some of them.
    struct Row
    {
        const char *what;
        std::vector<int> named; // positions in the page's order that bear "X"
        int expected; // position returned, -1 for none
    };
    const Row rows[] = {
        { "a text before the frame", { 0, 3 }, 3 },
        { "a legend before the frame", { 2, 3 }, 3 },
        { "text and legend around the first frame", { 0, 1, 2 }, 1 },
        { "two frames: the first", { 1, 3 }, 1 },
        { "text, legend and both frames: the first frame", { 0, 1, 2, 3 }, 1 },
        { "no frame: the first other element", { 0, 2 }, 0 },
        { "only a legend", { 2 }, 2 },
        { "none", {}, -1 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new page for each row, so names given for one do not linger in the next.
        Page p;
        const auto &items = p.page->elements()->items();
        for (int i : row.named)
            items[i]->setName(QStringLiteral("X"));
        const ElementRef found = p.page->elementByName(QStringLiteral("X"));
        EXPECT_EQ(found, row.expected < 0 ? nullptr : ElementRef(items[row.expected]));
    }
}

TEST(ElementContainer, ElementByNameComparesExactly)
{
    // The fixture names the title alone. The three other elements bear the empty name, and the
    // first of them is a frame.
    Page p;
    EXPECT_TRUE(is<TextElement>(p.page->elementByName(QStringLiteral("Title"))));
    EXPECT_EQ(p.page->elementByName(QStringLiteral("title")), nullptr);
    EXPECT_EQ(p.page->elementByName(QStringLiteral("Title ")), nullptr);
    EXPECT_EQ(p.page->elementByName(QStringLiteral("Titl")), nullptr);
    // Unnamed elements bear the empty name.
    EXPECT_TRUE(is<MapFrame>(p.page->elementByName(QString())));
}

TEST(ElementContainer, RemoveAllEmptiesTheSharedList)
{
    Page p;
    p.page->Elements()->RemoveAll();
    const auto walk = p.page->Elements();
    walk->Reset();
    EXPECT_EQ(walk->Next(), nullptr);
}

TEST(MapAsView, ReportsItsStoredBoundsAndWritesThroughItsTransformation)
{
    const auto map = GeoMap::create(QStringLiteral("M"));
    map->setVisibleBounds({ 0, 0, 10, 2 });
    // The same map seen through its View interface, so it is its own focus map, and bounds set
    // through the display land in it.
    const auto view = as<View>(MapRef(map));
    EXPECT_EQ(view->Extent(), ExtentRect(0, 0, 10, 2));
    EXPECT_EQ(view->FocusMap(), map);
    view->Display()->Transformation()->setVisibleBounds({ 1, 1, 3, 3 });
    EXPECT_EQ(map->visibleBounds(), ExtentRect(1, 1, 3, 3));
    // Here the least x, 3, exceeds the greatest, 1. The call throws and leaves the bounds set
    // before it in place.
    EXPECT_THROW(view->Display()->Transformation()->setVisibleBounds({ 3, 1, 1, 3 }), RuntimeError);
    EXPECT_EQ(map->visibleBounds(), ExtentRect(1, 1, 3, 3));
}
