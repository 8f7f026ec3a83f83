// Navigation in both views, the two zoom buttons and the extent write-back.

#include "Rig.h"

#include <gtest/gtest.h>

using namespace fakes;

namespace {

// The end of a draw sets both pointers back to 0, the page's first. These entries come before any
// write-back in the log.
const QStringList PointersDefault = { "Sheetwell1.MousePointer=0", "Landglass1.MousePointer=0" };

// The calls one write-back makes, in order: it finds the focus map through the page, reads the map
// view's extent, stores it in the focus map and redraws that map. For "Start" and "(1 2 5 4)" the
// sixth entry is "Start.VisibleBounds=(1 2 5 4)".
QStringList writeBack(const QString &focus, const QString &extent)
{
    return { "Sheetwell1.View", "Page.FocusMap", focus + ".Display",
        focus + ".Display.Transformation", "Landglass1.Extent", focus + ".VisibleBounds=" + extent,
        focus + ".Redraw" };
}

} // namespace

// Button 1 zooms by a dragged rectangle, 2 pans, and the other codes make no call. Each runs with
// the write-back flag clear and set, to show that a press on the page neither sets nor clears it.
TEST(PageNavigation, EachButtonCode)
{
    struct Row
    {
        qint32 button;
        QStringList calls;
    };
    const Row rows[] = {
        { 1, { "Sheetwell1.DragRectangle", "Sheetwell1.Extent=(10 10 20 20)" } },
        { 2, { "Sheetwell1.Pan" } },
        { 3, {} },
        { 4, {} },
        { 0, {} },
    };
    for (const Row &row : rows) {
        for (const bool pending : { false, true }) {
            SCOPED_TRACE(testing::Message() << "button " << row.button << " pending " << pending);
            Rig rig;
            rig.push() = pending;
            rig.script.clear();
            emit rig.sheetwell->MouseDown(row.button, 0, 10, 10, 1.5, 2.5);
            EXPECT_EQ(rig.script.log, row.calls);
            EXPECT_EQ(bool(rig.push()), pending);
            EXPECT_FALSE(bool(rig.copy()));
        }
    }
}

TEST(PageNavigation, ZoomToPageTouchesNothingElse)
{
    Rig rig;
    rig.script.clear();
    rig.click("cmdZoomPage");
    EXPECT_EQ(rig.script.log, QStringList { "Sheetwell1.ZoomToPage" });
    EXPECT_FALSE(bool(rig.push()));
    EXPECT_FALSE(bool(rig.copy()));
}

// The scripted step makes the page draw while ZoomToPage is still running, and that draw must
// serve the waiting copy. The log is not cleared after the layout is replaced, so the single
// "Copy(A)" covers the replacement as well as the draw.
TEST(PageNavigation, PendingCopyIsMadeByANavigationDraw)
{
    Rig rig;
    auto a = rig.map("A", "A");
    rig.sheetwell->replaceLayout({ rig.frame("fa", a) }, a);
    rig.script.on("Sheetwell1.ZoomToPage", [&rig] { rig.sheetwell->draw(); });
    rig.click("cmdZoomPage");
    EXPECT_FALSE(bool(rig.copy()));
    EXPECT_EQ(rig.script.log.filter("Copy(A)").size(), 1);
}

TEST(MapNavigation, EachButtonCodeSetsTheFlagFirst)
{
    struct Row
    {
        // The button code, the calls expected in the log, and the extent the view ends with. A
        // pan, for instance, moves (0 0 10 10) to (5 5 15 15), while codes 3 and 4 leave it alone.
        qint32 button;
        QStringList calls;
        ExtentRect after;
    };
    // "push=" notes the flag's word as the first call on the view finds it.
    const Row rows[] = {
        { 1, { "Landglass1.DragRectangle", "push=-1", "Landglass1.Extent=(2 2 4 4)" },
            { 2, 2, 4, 4 } },
        { 2, { "Landglass1.Pan", "push=-1" }, { 5, 5, 15, 15 } },
        { 3, {}, { 0, 0, 10, 10 } },
        { 4, {}, { 0, 0, 10, 10 } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.button);
        Rig rig;
        rig.script.clear();
        const auto note
            = [&rig] { rig.script.note(QStringLiteral("push=%1").arg(rig.push().word())); };
        rig.script.on("Landglass1.DragRectangle", note);
        rig.script.on("Landglass1.Pan", note);
        emit rig.landglass->MouseDown(row.button, 0, 3, 3, 0.5, 0.5);
        EXPECT_EQ(rig.script.log, row.calls);
        // Set for every press, whatever the button.
        EXPECT_EQ(rig.push().word(), -1);
        EXPECT_EQ(rig.landglass->extent, row.after);
    }
}

// The draw inside the drag finds the flag set, writes back the extent from before the zoom, (0 0
// 10 10), and clears the flag. Only then is (2 2 4 4) assigned. The later draw therefore logs just
// four pointer changes, two to 11 and two back to 0.
TEST(MapNavigation, FlagIsSetBeforeTheDragSoADrawDuringItWritesBack)
{
    Rig rig;
    rig.script.on("Landglass1.DragRectangle", [&rig] { rig.landglass->draw(); });
    rig.script.clear();
    emit rig.landglass->MouseDown(1, 0, 3, 3, 0.5, 0.5);
    EXPECT_EQ(rig.script.log,
        (QStringList { "Landglass1.DragRectangle", "Sheetwell1.MousePointer=11",
             "Landglass1.MousePointer=11" }
            + PointersDefault + writeBack("Start", "(0 0 10 10)")
            + QStringList { "Landglass1.Extent=(2 2 4 4)" }));
    // The draw that follows the extent writes nothing more.
    EXPECT_FALSE(bool(rig.push()));
    rig.script.clear();
    rig.landglass->draw();
    EXPECT_EQ(rig.script.log.size(), 4);
}

// The button assigns the full extent and leaves the flag set; the write-back itself waits for the
// next draw.
TEST(MapNavigation, FullDataExtent)
{
    Rig rig;
    rig.script.clear();
    rig.click("cmdFullExtent");
    EXPECT_EQ(rig.script.log,
        (QStringList { "Landglass1.FullDataExtent", "Landglass1.Extent=(-50 -50 50 50)" }));
    EXPECT_EQ(rig.push().word(), -1);
}

TEST(WriteBack, TheExtentTheViewReportsAfterItsDraw)
{
    Rig rig;
    // Makes the view report a wider extent than the one assigned: (2 2 4 4) becomes (1 2 5 4),
    // with the same centre (3, 3). The write-back must carry the reported one.
    rig.landglass->widens = true;
    emit rig.landglass->MouseDown(1, 0, 3, 3, 0.5, 0.5);
    rig.script.clear();
    rig.landglass->draw();
    EXPECT_EQ(rig.script.log,
        (QStringList { "Sheetwell1.MousePointer=11", "Landglass1.MousePointer=11" }
            + PointersDefault + writeBack("Start", "(1 2 5 4)")));
    EXPECT_EQ(rig.push().word(), 0);
    // The next draw only resets the pointer.
    rig.script.clear();
    emit rig.landglass->AfterDraw(0);
    EXPECT_EQ(rig.script.log, PointersDefault);
}

// The flag is no counter: zoom, pan and full extent together leave one request. The first draw
// writes the extent that the last of them set, and the second draw finds nothing to do.
TEST(WriteBack, SeveralPressesBeforeOneDrawGiveOneWriteBack)
{
    Rig rig;
    emit rig.landglass->MouseDown(1, 0, 3, 3, 0.5, 0.5);
    emit rig.landglass->MouseDown(2, 0, 3, 3, 0.5, 0.5);
    rig.click("cmdFullExtent");
    rig.script.clear();
    rig.landglass->draw();
    rig.landglass->draw();
    EXPECT_EQ(rig.script.log.filter(".VisibleBounds=").size(), 1);
    EXPECT_EQ(rig.script.log.filter("Start.VisibleBounds=(-50 -50 50 50)").size(), 1);
}

TEST(WriteBack, PressWithCodeThreeIsServedByAnUnrelatedDraw)
{
    // The redraw that ends a copy of another focus map carries the write-back, of the extent
    // the map view has just taken from that map, to that map.
    Rig rig;
    // An extent unlike the view's own, so the logged value shows that it was taken from B before
    // the write-back ran.
    auto b = rig.map("B", "B", { 7, 7, 9, 9 });
    emit rig.landglass->MouseDown(3, 0, 3, 3, 0.5, 0.5);
    rig.sheetwell->page->focusMap = b;
    rig.script.on("Landglass1.Redraw", [&rig] { rig.landglass->draw(); });
    rig.script.clear();
    emit rig.sheetwell->FocusMapSwitched();
    EXPECT_EQ(
        rig.script.log.filter(".VisibleBounds="), QStringList { "B.VisibleBounds=(7 7 9 9)" });
    EXPECT_FALSE(bool(rig.push()));
}

// After a copy the view already has A's extent, so a pending write-back stores the same (1 2 3 4)
// again and A stays as it was. Without a request the draw writes nothing.
TEST(WriteBack, CopyWithAndWithoutAPendingRequest)
{
    for (const bool pending : { false, true }) {
        SCOPED_TRACE(pending);
        Rig rig;
        auto a = rig.map("A", "A", { 1, 2, 3, 4 });
        rig.sheetwell->page->focusMap = a;
        rig.push() = pending;
        rig.form->CopyAndOverwriteMap();
        rig.script.clear();
        rig.landglass->draw();
        EXPECT_EQ(rig.script.log.filter("A.VisibleBounds=(1 2 3 4)").size(), pending ? 1 : 0);
        EXPECT_EQ(a->extent, ExtentRect(1, 2, 3, 4));
        EXPECT_FALSE(bool(rig.push()));
    }
}

// Fails the write-back at four of its steps, from the first to the last. The flag is cleared only
// once the final redraw has succeeded, so each failure leaves the request standing for a later
// draw.
TEST(WriteBack, FailureInsideLeavesTheFlagSet)
{
    for (const char *failing :
        { "Start.Display", "Landglass1.Extent", "Start.VisibleBounds", "Start.Redraw" }) {
        SCOPED_TRACE(failing);
        Rig rig;
        rig.click("cmdFullExtent");
        // Set after the click, because the click assigns Landglass1.Extent itself and would
        // otherwise meet the failure meant for the draw.
        rig.script.failOn(failing);
        rig.landglass->draw();
        EXPECT_EQ(rig.reports.size(), 1);
        EXPECT_EQ(rig.push().word(), -1);
        // The pointer is back at 0 despite the failure, since it is reset before the write-back
        // starts.
        EXPECT_EQ(rig.landglass->pointer, 0);
    }
}

TEST(WriteBack, SetsNoCopyAndTheLayoutDrawThatFollowsCopiesNothing)
{
    Rig rig;
    rig.click("cmdFullExtent");
    // Lets the page draw inside the write-back's last step. That draw must find no copy requested;
    // otherwise the focus map would be copied back over the map view that had just written to it.
    rig.script.on("Start.Redraw", [&rig] { rig.sheetwell->draw(); });
    rig.script.clear();
    rig.landglass->draw();
    EXPECT_TRUE(rig.script.log.filter("Copy(").isEmpty());
    EXPECT_FALSE(bool(rig.copy()));
}
