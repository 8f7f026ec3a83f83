/*
 * Checks how the map view and the page view fit a given extent to their shape, which extents they
 * refuse, what they start with, and how cursor and scroll bars behave. The extent rules are
 * written once, as a template run on both views. Most checks read the extent straight after
 * setting it, as it does not wait for a draw. Where draws matter, the test settles the view first,
 * then clears or attaches a log, so that it holds nothing older.
 */
#include "WidgetTestSupport.h"
#include "orvada/model/Copier.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/Extents.h"

#include <QScrollBar>
#include <cmath>
#include <limits>

using namespace orvada;
using namespace testing_support;

namespace {

// NaN compares false with everything, so a check such as xMin > xMax alone would let it through.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Both views read and set their extent the same way; the map view at 400 x 200 pixels of map,
// the page view at 400 x 200 pixels of page.
template <class Widget> void checkExtentRules(Widget &view)
{
    // A log of its own, as this helper runs without the two-view fixture.
    DrawLog log;
    log.watch(view, QStringLiteral("view"));
    // The extent passed in and the one expected back.
    struct Row
    {
        const char *name;
        ExtentRect set;
        ExtentRect shown;
    };
    // The view is twice as wide as high, so the shorter side grows about the centre until width is
    // twice height. A 10 x 10 square centred on 5 needs width 20, hence -5..15; a 10 x 40 one
    // needs 80, hence -35..45. The flat line of width 20 gets height 10 about y = 5.
    const Row rows[] = {
        { "square widened to the wide view", { 0, 0, 10, 10 }, { -5, 0, 15, 10 } },
        { "tall widened", { 0, 0, 10, 40 }, { -35, 0, 45, 40 } },
        { "at the aspect already", { 0, 0, 20, 10 }, { 0, 0, 20, 10 } },
        { "flat line takes its height from its width", { 0, 5, 20, 5 }, { 0, 0, 20, 10 } },
        // After the row above: 20 x 10 shown, so a point keeps that scale.
        { "point keeps the scale", { 100, 100, 100, 100 }, { 90, 95, 110, 105 } },
    };
    for (const Row &row : rows) {
        log.call([&] { view.setExtent(row.set); });
        expectExtent(view, row.shown, row.name);
        // Read back and set again: nothing creeps.
        log.call([&] { view.setExtent(view.Extent()); });
        expectExtent(view, row.shown, row.name);
    }

    const ExtentRect kept = view.Extent();
    // The rows above asked for draws; they must be over before the log is cleared, or
    // isDrawPending below would tell of them.
    ASSERT_TRUE(settle(view));
    log.events.clear();
    // Covers not-a-number, both infinities and corners the wrong way round in x and in y. In the
    // last one the width would be 3.4e308, beyond the largest double of about 1.8e308.
    const ExtentRect invalid[] = {
        { NaN, 0, 1, 1 }, { 0, 0, Inf, 1 }, { -Inf, 0, 0, 1 }, { 2, 0, 1, 1 }, { 0, 3, 1, 1 },
        { -1.7e308, 0, 1.7e308, 1 }, // finite corners, infinite width
    };
    for (const ExtentRect &bad : invalid) {
        try {
            log.call([&] { view.setExtent(bad); });
            // Reached when setExtent did not throw; the printed corners tell which row it was.
            ADD_FAILURE() << "accepted " << bad.xMin() << " " << bad.yMin() << " " << bad.xMax()
                          << " " << bad.yMax();
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), ErrorNumber::InvalidExtent);
        }
        // The refusal leaves the earlier extent standing, so no part of the bad one was taken
        // over.
        expectExtent(view, kept, "refused");
    }
    EXPECT_FALSE(view.isDrawPending()) << "a refused extent asked for a draw";
    EXPECT_TRUE(log.events.isEmpty()) << "a refused extent drew";
    EXPECT_EQ(log.nestedInCall, 0);
}

} // namespace

TEST(MapViewExtent, IsWidenedAboutItsCentreReadBackAtOnceAndInvalidOnesRefused)
{
    MapViewWidget view;
    // Scroll bars would take pixels from the viewport, and its aspect would no longer be the 2 to
    // 1 the shared rows expect.
    view.setShowScrollbars(false);
    view.resize(400, 200);
    checkExtentRules(view);
    // The map keeps the rectangle as set, unwidened.
    view.setExtent({ 0, 0, 10, 10 });
    // The view shows -5..15 by 0..10 for this, yet the map holds 0..10 by 0..10. Keeping the
    // rectangle as set is what lets a later resize start from it.
    EXPECT_EQ(view.geoMap()->visibleBounds(), ExtentRect(0, 0, 10, 10));
    EXPECT_EQ(as<orvada::View>(view.Map())->Extent(), ExtentRect(0, 0, 10, 10));
}

TEST(PageViewExtent, IsWidenedAboutItsCentreReadBackAtOnceAndInvalidOnesRefused)
{
    PageLayoutWidget view;
    // The page view's aspect is that of the widget itself, so there are no scroll bars to turn
    // off.
    view.resize(400, 200);
    checkExtentRules(view);
}

TEST(MapView, ExtentFollowsTheViewsAspectOnResizeWithoutCreeping)
{
    MapViewWidget view;
    view.setShowScrollbars(false);
    view.resize(400, 200);
    view.setExtent({ 0, 0, 10, 10 });
    view.resize(200, 400);
    // At 1 to 2 the 10 x 10 square needs height 20, hence -5..15 in y. Had the widened -5..15 by
    // 0..10 been fitted instead, the height would be 40 and the extent would grow with every
    // resize.
    expectExtent(view, { 0, -5, 10, 15 }, "tall");
    view.resize(400, 200);
    expectExtent(view, { -5, 0, 15, 10 }, "wide again");
}

TEST(MapView, StartStateIsACopyOfThePagesFocusMapAndItsMapNeverChanges)
{
    MapViewWidget view;
    PageLayoutWidget page;
    // Held for the whole test, so that the last checks can compare the object itself and not just
    // what it contains.
    const auto mine = view.geoMap();
    const auto focus = as<GeoMap>(page.View()->FocusMap());
    ASSERT_TRUE(mine);
    // Equal in contents but not the same object, so a change to the view's map does not reach the
    // page.
    EXPECT_NE(mine, focus);
    EXPECT_EQ(mine->name(), focus->name());
    EXPECT_EQ(mine->crs(), focus->crs());
    EXPECT_EQ(mine->layers().size(), focus->layers().size());
    EXPECT_EQ(mine->visibleBounds(), focus->visibleBounds());
    EXPECT_TRUE(mine->hasData());
    // Its map's view is its View, and it hosts it.
    EXPECT_EQ(as<GeoMap>(view.View()), mine);
    EXPECT_EQ(mine->host() != nullptr, true);

    auto copier = newObjectCopier();
    ObjectRef target = view.Map();
    // Overwrite fills the existing map with the copy's contents, and Clear empties it; after both,
    // the view must still hand out the object it began with.
    copier->Overwrite(copier->Copy(focus), target);
    view.View()->Clear();
    EXPECT_EQ(view.Map(), mine);
    EXPECT_EQ(view.geoMap(), mine);
}

TEST(Views, EachStartsFromTheStartDocumentUnchangedByWhatAnEarlierViewDidToItsOwn)
{
    PageLayoutWidget first;
    const auto layout = first.pageLayout();
    const auto focus = layout->focusGeoMap();
    // Name, bounds and size are read before the changes below, as the values the later views must
    // start with.
    const QString name = focus->name();
    const ExtentRect bounds = focus->visibleBounds();
    const QSizeF size = layout->pageSize();
    focus->setName(QStringLiteral("renamed"));
    focus->setVisibleBounds(translated(bounds, 5, 5));
    layout->setPageSize(size * 2);
    // Leaves the first layout without elements, so a start document shared between views would
    // show up as an empty second page.
    layout->elements()->setItems({});

    PageLayoutWidget second;
    MapViewWidget view;
    EXPECT_NE(second.pageLayout(), layout);
    EXPECT_EQ(second.pageLayout()->pageSize(), size);
    EXPECT_FALSE(second.pageLayout()->elements()->items().empty());
    // The focus map of the second page and the map view's own map are held to the same values, and
    // neither may be the changed one.
    for (const auto &map : { second.pageLayout()->focusGeoMap(), view.geoMap() }) {
        EXPECT_NE(map, focus);
        EXPECT_EQ(map->name(), name);
        EXPECT_EQ(map->visibleBounds(), bounds);
    }
}

TEST(MapView, FullDataExtentCoversTheDataOrIsTheCurrentExtentWithout)
{
    MapViewWidget view;
    view.resize(300, 200);
    const auto map = view.geoMap();
    EXPECT_EQ(view.FullDataExtent(), map->dataExtent());
    view.setExtent(view.FullDataExtent());
    const ExtentRect shown = view.Extent();
    // Compared by containment, since widening to the 300 x 200 view may show more than the data.
    EXPECT_LE(shown.xMin(), map->dataExtent().xMin());
    EXPECT_GE(shown.yMax(), map->dataExtent().yMax());

    // Clearing takes the data away, which leaves the current extent as the answer. That one is
    // valid, so a caller may set it without checking for an empty map.
    view.View()->Clear();
    view.setExtent({ 1, 2, 3, 4 });
    EXPECT_EQ(view.FullDataExtent(), view.Extent());
    EXPECT_NO_THROW(view.setExtent(view.FullDataExtent()));
}

TEST(Views, MousePointerCodesAndFocusPolicy)
{
    MapViewWidget map;
    PageLayoutWidget page;
    for (QWidget *view : { static_cast<QWidget *>(&map), static_cast<QWidget *>(&page) }) {
        // The two views have setMousePointer separately and not through QWidget, so the loop needs
        // this switch.
        auto set = [&](qint32 code) {
            if (view == &map)
                map.setMousePointer(code);
            else
                page.setMousePointer(code);
        };
        EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
        set(11);
        EXPECT_EQ(view->cursor().shape(), Qt::WaitCursor);
        // An unknown code changes nothing.
        try {
            set(77);
            ADD_FAILURE() << "accepted 77";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), ErrorNumber::InvalidMousePointer);
        }
        // The refused 77 came after 11, so the wait cursor must still be there.
        EXPECT_EQ(view->cursor().shape(), Qt::WaitCursor);
        set(0);
        EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
        set(2);
        EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
    }
}

TEST(MapView, ScrollBarsShowAndScrollTheMap)
{
    MapViewWidget view;
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(settle(view));
    auto bars = view.findChildren<QScrollBar *>();
    ASSERT_EQ(bars.size(), 2);
    // The order of the children is not relied upon; the orientation decides.
    QScrollBar *horizontal = bars[0]->orientation() == Qt::Horizontal ? bars[0] : bars[1];

    view.setShowScrollbars(false);
    EXPECT_FALSE(horizontal->isVisible());
    EXPECT_EQ(view.viewport(), view.rect());

    view.setShowScrollbars(true);
    EXPECT_TRUE(horizontal->isVisible());
    EXPECT_LT(view.viewport().width(), view.width());
    // A bar that took the focus would draw keys away from the view.
    EXPECT_EQ(horizontal->focusPolicy(), Qt::NoFocus);
    // Zoomed in, the bar can move the view across the data.
    const ExtentRect data = view.FullDataExtent();
    // A quarter of the data in both directions leaves something to scroll to. With all of the data
    // in view the bar's maximum could be 0.
    view.setExtent(ExtentRect::fromCenter(
        data.centerX(), data.centerY(), data.width() / 4, data.height() / 4));
    ASSERT_TRUE(settle(view));
    ASSERT_GT(horizontal->maximum(), 0);
    // Attached after settle, so the draws of showing and zooming are not in it.
    DrawLog log;
    log.watch(view, QStringLiteral("map"));
    const ExtentRect before = view.Extent();
    // One page step to the right: x moves while y and the width stay as they were.
    horizontal->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const ExtentRect after = view.Extent();
    EXPECT_GT(after.xMin(), before.xMin());
    EXPECT_DOUBLE_EQ(after.yMin(), before.yMin());
    EXPECT_NEAR(after.width(), before.width(), 1e-9 * before.width());
    ASSERT_TRUE(settle(view));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
}
