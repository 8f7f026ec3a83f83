// The document road: load, the map list and focus-map choice, the focus-map copy.

#include "Rig.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace fakes;

namespace {

// What a press of cmdLoad logs before the chosen path is acted on; after a cancelled dialog
// nothing follows. Setting a property is logged with its value, reading one by its name alone.
const QStringList DialogSteps = { "CommonDialog1.DialogTitle=Browse Map Document",
    "CommonDialog1.Filter=Map Documents (*.gvd)|*.gvd", "CommonDialog1.ShowOpen",
    "CommonDialog1.FileName" };

// A rig whose LoadDocument puts a page of two frames in place, B having the focus.
struct LoadRig : Rig
{
    // The handler runs inside the LoadDocument call, so the new page, and the list filling it sets
    // off, arrive before that call returns. The clear at the end drops what building the window
    // logged.
    LoadRig()
    {
        a = map("A", "A", { 0, 0, 4, 4 });
        b = map("B", "B", { 1, 1, 3, 3 });
        script.on("Sheetwell1.LoadDocument(roads.gvd)", [this] {
            // What the window shows while the document loads.
            script.note("list=" + entries().join(',') + " path=" + txbPath()->text());
            sheetwell->replaceLayout({ frame("fa", a), frame("fb", b) }, b);
        });
        script.clear();
    }
    std::shared_ptr<FakeMap> a, b;
};

// The log of one complete copy. For copier 1 and focus A the overwrite reads Copier1.Overwrite(A',
// lg), where A' is the fresh copy and lg the map view's own map. The focus map is fetched twice,
// first to be copied and then for its extent. The copier's number tells a new copier from a reused
// one.
QStringList copySteps(int copier, const QString &focus, const QString &extent)
{
    return { QStringLiteral("new ObjectCopier%1").arg(copier), "Sheetwell1.View", "Page.FocusMap",
        QStringLiteral("Copier%1.Copy(%2)").arg(copier).arg(focus), "Landglass1.Map",
        QStringLiteral("Copier%1.Overwrite(%2', lg)").arg(copier).arg(focus), "Sheetwell1.View",
        "Page.FocusMap", focus + ".Extent", "Landglass1.Extent=" + extent, "Landglass1.Redraw" };
}

} // namespace

TEST(LoadDocument, OutcomesOfTheDialogAndTheCheck)
{
    struct Row
    {
        const char *name;
        QString chosen;
        QVariant validity;
        QStringList after; // the calls after the dialog's
    };
    // The check's result is read as a Boolean. An empty value, 0 and the text false, in whatever
    // blanks surround it, all mean a rejected file and lead to the message. A text such as
    // perhaps, or an object, cannot be converted: that is error 13, which is reported and ends the
    // program without a message. Blanks alone are not the empty text and so still go to the check.
    const Row rows[] = {
        { "cancelled dialog", "", true, {} },
        { "blanks only are a path", "   ", false,
            { "Sheetwell1.IsDocumentValid(   )", "MsgBox(    is not a valid Geovell document)" } },
        { "rejected file", "C:\\maps\\roads.txt", false,
            { "Sheetwell1.IsDocumentValid(C:\\maps\\roads.txt)",
                "MsgBox(C:\\maps\\roads.txt is not a valid Geovell document)" } },
        { "an empty result is false", "x.gvd", QVariant(),
            { "Sheetwell1.IsDocumentValid(x.gvd)",
                "MsgBox(x.gvd is not a valid Geovell document)" } },
        { "zero is false", "x.gvd", 0,
            { "Sheetwell1.IsDocumentValid(x.gvd)",
                "MsgBox(x.gvd is not a valid Geovell document)" } },
        { "the text False is false", "x.gvd", QStringLiteral(" false "),
            { "Sheetwell1.IsDocumentValid(x.gvd)",
                "MsgBox(x.gvd is not a valid Geovell document)" } },
        { "a result that is no Boolean", "x.gvd", QStringLiteral("perhaps"),
            { "Sheetwell1.IsDocumentValid(x.gvd)", "REPORT 13", "END" } },
        { "an object result is no Boolean", "x.gvd", QVariant(QPoint(1, 2)),
            { "Sheetwell1.IsDocumentValid(x.gvd)", "REPORT 13", "END" } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // An old entry and an old path are put in place so that clearing them too early would
        // show, also in the rows that end in an error.
        rig.cboMaps()->insertEntry("old", 0);
        rig.txbPath()->setText("old.gvd");
        rig.dialog->choices = { row.chosen };
        rig.sheetwell->validity = row.validity;
        rig.script.clear();
        rig.click("cmdLoad");
        EXPECT_EQ(rig.script.log, DialogSteps + row.after);
        // Nothing else changed.
        EXPECT_EQ(rig.entries(), QStringList { "old" });
        EXPECT_EQ(rig.txbPath()->text(), "old.gvd");
    }
}

TEST(LoadDocument, AcceptedDocumentEveryStepInOrder)
{
    LoadRig rig;
    rig.dialog->choices = { "roads.gvd" };
    rig.cboMaps()->insertEntry("old", 0);
    rig.script.clear();
    rig.click("cmdLoad");
    // The old entry is already gone and the new path already shown when LoadDocument runs, as the
    // line with the empty list proves. Both pointers are set to 11 and the map view is emptied
    // before that as well.
    const QStringList load = {
        "Sheetwell1.IsDocumentValid(roads.gvd)",
        "Sheetwell1.MousePointer=11",
        "Landglass1.MousePointer=11",
        "Landglass1.View",
        "LandglassView.Clear",
        "Landglass1.View",
        "LandglassView.Elements",
        "LandglassView.Elements.RemoveAll",
        "Landglass1.Redraw",
        "Sheetwell1.LoadDocument(roads.gvd)",
        "list= path=roads.gvd",
    };
    // Only the beginning and the last two steps are compared here; the steps that fill the list in
    // between have tests of their own below.
    EXPECT_EQ(rig.script.log.mid(0, DialogSteps.size() + load.size()), DialogSteps + load);
    EXPECT_EQ(rig.script.log.mid(rig.script.log.size() - 2),
        (QStringList { "Sheetwell1.MousePointer=0", "Landglass1.MousePointer=0" }));
    EXPECT_EQ(rig.entries(), (QStringList { "A", "B" }));
    // B has the focus in the new page and is listed second, hence 1.
    EXPECT_EQ(rig.cboMaps()->currentIndex(), 1);
    EXPECT_EQ(rig.txbPath()->text(), "roads.gvd");
    // Still pending, because the page has not been drawn since it was replaced.
    EXPECT_TRUE(bool(rig.copy()));
    EXPECT_TRUE(rig.reports.isEmpty());
}

TEST(LoadDocument, ThePathAsTheCheckLeftItIsShownLoadedAndReported)
{
    {
        LoadRig rig;
        rig.dialog->choices = { "Roads.GVD" };
        // The check can change the path it is given. Roads.GVD was chosen, but roads.gvd is what
        // must be loaded and shown.
        rig.sheetwell->pathAfterCheck = "roads.gvd";
        rig.click("cmdLoad");
        EXPECT_TRUE(rig.script.log.contains("Sheetwell1.LoadDocument(roads.gvd)"));
        EXPECT_EQ(rig.txbPath()->text(), "roads.gvd");
    }
    {
        Rig rig;
        rig.dialog->choices = { "a.txt" };
        rig.sheetwell->validity = false;
        // The same holds for a rejected file: the message names b.txt, although a.txt was chosen.
        rig.sheetwell->pathAfterCheck = "b.txt";
        rig.click("cmdLoad");
        EXPECT_EQ(rig.script.log.last(), "MsgBox(b.txt is not a valid Geovell document)");
    }
}

TEST(LoadDocument, LoadingTwiceRunsEveryStepTwice)
{
    LoadRig rig;
    // One choice for each opening of the dialog.
    rig.dialog->choices = { "roads.gvd", "roads.gvd" };
    rig.click("cmdLoad");
    const QStringList first = rig.script.log;
    rig.script.clear();
    rig.click("cmdLoad");
    // The second load empties the list before loading and fills it anew.
    EXPECT_TRUE(rig.script.log.contains("list= path=roads.gvd"));
    // Clear, Elements and Elements.RemoveAll, once each. The lines that only fetch the view begin
    // with Landglass1 and do not match.
    EXPECT_EQ(rig.script.log.filter("LandglassView.").size(), 3);
    EXPECT_EQ(rig.entries(), (QStringList { "A", "B" }));
    EXPECT_EQ(rig.script.log.size(), first.size());
}

TEST(LoadDocument, FailedLoadLeavesWhatWasDone)
{
    LoadRig rig;
    rig.dialog->choices = { "roads.gvd" };
    rig.cboMaps()->insertEntry("old", 0);
    // The failure comes after the list was emptied, the path shown and the pointers set to 11.
    // None of that is undone, so the values checked below are those from just before the load.
    rig.script.failOn("Sheetwell1.LoadDocument");
    rig.click("cmdLoad");
    EXPECT_EQ(rig.reports.size(), 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.entries(), QStringList());
    EXPECT_EQ(rig.txbPath()->text(), "roads.gvd");
    EXPECT_EQ(rig.sheetwell->pointer, 11);
    EXPECT_EQ(rig.landglass->pointer, 11);
}

TEST(LoadDocument, DrawOfTheEmptiedMapViewServesAPendingWriteBack)
{
    LoadRig rig;
    rig.dialog->choices = { "roads.gvd" };
    rig.push() = true;
    // Makes the redraw of the emptied map view draw at once, and that draw is what serves the
    // write-back flag set above.
    rig.script.on("Landglass1.Redraw", [&rig] { rig.landglass->draw(); });
    rig.script.clear();
    rig.click("cmdLoad");
    // The old focus map takes the emptied view's extent before the load begins.
    const QStringList log = rig.script.log;
    // Start is the map that has the focus before the load.
    EXPECT_LT(log.indexOf("Start.VisibleBounds=(0 0 10 10)"),
        log.indexOf("Sheetwell1.LoadDocument(roads.gvd)"));
    // indexOf gives -1 for a missing line, which would pass the comparison above, so the line's
    // presence is checked separately.
    EXPECT_GE(log.indexOf("Start.VisibleBounds=(0 0 10 10)"), 0);
}

// One page and what the list must look like after it. The page is built by a function because its
// maps and frames must record into the script of the row's own rig, which does not exist yet when
// the table is made.
struct ListCase
{
    const char *name;
    // Elements of the new page, from the rig's maps; and the focus map.
    std::function<void(Rig &, std::vector<ElementRef> &, MapRef &)> page;
    QStringList entries;
    int selected;
    QStringList chosen; // ElementByName calls, in order
};

TEST(ListMaps, PagesOfEveryShape)
{
    // An entry is selected when its map's name equals the focus map's name exactly, so letter case
    // and a trailing blank both count, and two empty names are equal. Selecting raises Click,
    // which looks the frame up by name; a page without a match therefore has index -1 and no
    // ElementByName call.
    const ListCase cases[] = {
        { "no map frames",
            [](Rig &rig, std::vector<ElementRef> &elements, MapRef &focus) {
                elements = { rig.element("text"), rig.element("legend") };
                focus = rig.map("F", "F");
            },
            {}, -1, {} },
        { "frames among other elements",
            [](Rig &rig, std::vector<ElementRef> &elements, MapRef &focus) {
                auto b = rig.map("B", "B");
                elements = { rig.element("text"), rig.frame("fa", rig.map("A", "A")),
                    rig.element("legend"), rig.frame("fb", b) };
                focus = b;
            },
            { "A", "B" }, 1, { "B" } },
        { "names differing in case",
            [](Rig &rig, std::vector<ElementRef> &elements, MapRef &focus) {
                auto upper = rig.map("R2", "Roads");
                elements = { rig.frame("f1", rig.map("R1", "roads")), rig.frame("f2", upper) };
                focus = upper;
            },
            { "roads", "Roads" }, 1, { "Roads" } },
        { "names differing by a trailing blank",
            [](Rig &rig, std::vector<ElementRef> &elements, MapRef &focus) {
                auto plain = rig.map("R1", "Roads");
                elements = { rig.frame("f1", plain), rig.frame("f2", rig.map("R2", "Roads ")) };
                focus = plain;
            },
            { "Roads", "Roads " }, 0, { "Roads" } },
        { "empty names are equal",
            [](Rig &rig, std::vector<ElementRef> &elements, MapRef &focus) {
                auto blank = rig.map("E", "");
                elements = { rig.frame("f1", blank) };
                focus = blank;
            },
            { "" }, 0, { "" } },
        { "a focus map no frame shows",
            [](Rig &rig, std::vector<ElementRef> &elements, MapRef &focus) {
                elements = { rig.frame("f1", rig.map("A", "A")) };
                focus = rig.map("Z", "Z");
            },
            { "A" }, -1, {} },
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<ElementRef> elements;
        MapRef focus;
        c.page(rig, elements, focus);
        rig.script.clear();
        // ListMaps is not called directly: the replacement raises the event on which the window
        // fills its list.
        rig.sheetwell->replaceLayout(elements, focus);
        EXPECT_EQ(rig.entries(), c.entries);
        EXPECT_EQ(rig.cboMaps()->currentIndex(), c.selected);
        QStringList chosen;
        // Cuts the name out of the logged call. The text up to and including the opening bracket
        // is 25 characters long, and one more is the closing bracket: a line of 27 characters for
        // B leaves 1, and a line of 26 leaves the empty name.
        for (const QString &entry : rig.script.log.filter("Sheetwell1.ElementByName("))
            chosen << entry.mid(25, entry.size() - 26);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_TRUE(bool(rig.copy()));
        // Only map frames are named, each after its map.
        for (const ElementRef &element : elements) {
            const auto fake = std::dynamic_pointer_cast<FakeElement>(element);
            if (auto frame = std::dynamic_pointer_cast<FakeFrame>(element))
                EXPECT_EQ(fake->name, std::dynamic_pointer_cast<FakeMap>(frame->map)->name);
            else
                EXPECT_TRUE(rig.script.log.filter(fake->id + ".Name=").isEmpty());
        }
        EXPECT_TRUE(rig.reports.isEmpty());
    }
}

TEST(ListMaps, EachStepForOneFrame)
{
    Rig rig;
    auto a = rig.map("A", "A");
    // Page and focus are set directly in the fakes, so no replacement event comes first and the
    // log holds the steps of ListMaps alone.
    rig.sheetwell->elements->elements = { rig.frame("fa", a, "before") };
    rig.sheetwell->page->focusMap = a;
    rig.script.clear();
    rig.form->ListMaps();
    // The frame's map and its name are read twice, first to name the frame and then for the
    // entry's text. After that the focus map's name is read to decide whether to select the entry.
    // The last Next finds no further element and ends the walk.
    EXPECT_EQ(rig.script.log,
        (QStringList { "Sheetwell1.Elements", "Elements.Reset", "Elements.Next", "fa.Map", "A.Name",
            "fa.Name=A", "fa.Map", "A.Name", "Sheetwell1.View", "Page.FocusMap", "A.Name",
            // The Click, at once inside ListMaps; the same map raises nothing.
            "Sheetwell1.ElementByName(A)", "Sheetwell1.View", "fa.Map", "Page.FocusMap=A",
            "Elements.Next" }));
    // Listing by itself asks for no deferred copy; the replacement event does that.
    EXPECT_FALSE(bool(rig.copy()));
}

TEST(ListMaps, TheEntryTextIsReadAgainFromTheFrame)
{
    // A map whose name changes between the two reads: the frame bears the first, the entry
    // the second.
    Rig rig;
    auto a = rig.map("A", "first");
    rig.sheetwell->elements->elements = { rig.frame("fa", a) };
    // A focus map of another name, so that no entry is selected and no Click adds a lookup in
    // between.
    rig.sheetwell->page->focusMap = rig.map("Z", "Z");
    rig.script.on("fa.Name=first", [a] { a->name = "second"; });
    rig.form->ListMaps();
    EXPECT_EQ(rig.entries(), QStringList { "second" });
}

TEST(ListMaps, TwoMapsOfOneName)
{
    Rig rig;
    auto x = rig.map("X", "Twin");
    auto y = rig.map("Y", "Twin");
    rig.script.clear();
    rig.sheetwell->replaceLayout({ rig.frame("f1", x), rig.frame("f2", y) }, y);
    EXPECT_EQ(rig.entries(), (QStringList { "Twin", "Twin" }));
    // Both entries match the focus map's name, so each is selected in its turn and the second one
    // stays.
    EXPECT_EQ(rig.cboMaps()->currentIndex(), 1);
    EXPECT_EQ(rig.script.log.filter("Sheetwell1.ElementByName(Twin)").size(), 2);
    // The page hands out the first frame of that name: its map ends with the focus, and the
    // switch copied it into the map view at once.
    EXPECT_EQ(rig.sheetwell->page->focusMap, x);
    // Only the first Click moves the focus, from Y to X. The second finds f1 again, whose map
    // already has the focus, so there is no second switch and no second copy.
    EXPECT_EQ(rig.script.log.filter("Copier1.Copy(X)").size(), 1);
    // The names are alike, so only the layers text shows which of the two maps was copied.
    EXPECT_EQ(rig.landglass->map->layers, "layers of X");
}

TEST(ListMaps, RenamedFrameIsNoLongerFoundByItsOldName)
{
    Rig rig;
    auto a = rig.map("A", "A");
    rig.sheetwell->replaceLayout({ rig.frame("fa", a, "Frame 1") }, a);
    // Listing gave the frame its map's name. A choice in the list depends on this, as it looks the
    // frame up by the entry's text.
    EXPECT_EQ(rig.sheetwell->ElementByName("Frame 1"), nullptr);
    EXPECT_NE(rig.sheetwell->ElementByName("A"), nullptr);
}

TEST(ListMaps, ListNotEmptiedKeepsOldEntriesBehind)
{
    Rig rig;
    rig.cboMaps()->insertEntry("X", 0);
    rig.cboMaps()->insertEntry("Y", 1);
    auto b = rig.map("B", "B");
    rig.sheetwell->replaceLayout({ rig.frame("fa", rig.map("A", "A")), rig.frame("fb", b) }, b);
    // New entries go in at 0 and 1 and push the old ones back: X, Y becomes A, X, Y and then A, B,
    // X, Y. ListMaps does not empty the list; loading a document does so beforehand.
    EXPECT_EQ(rig.entries(), (QStringList { "A", "B", "X", "Y" }));
    EXPECT_EQ(rig.cboMaps()->currentIndex(), 1);
}

TEST(ListMaps, CopyInsideListMapsWhenTheSameMapRaisesASwitch)
{
    Rig rig;
    auto a = rig.map("A", "A", { 1, 2, 3, 4 });
    // Makes the page report a switch even when the assigned map already has the focus, so that the
    // copy starts while the list is still being filled.
    rig.sheetwell->page->raisesSwitchForSameMap = true;
    rig.script.clear();
    rig.sheetwell->replaceLayout({ rig.frame("fa", a), rig.element("legend") }, a);
    const QStringList log = rig.script.log;
    const qsizetype click = log.indexOf("Page.FocusMap=A");
    // One copy logs 11 lines, so they stand at click + 1 to click + 11, and the walk resumes at
    // click + 12.
    EXPECT_EQ(log.mid(click + 1, 11), copySteps(1, "A", "(1 2 3 4)"));
    // The walk goes on after the nested copy.
    EXPECT_EQ(log.mid(click + 12), (QStringList { "Elements.Next", "Elements.Next" }));
    // The copy pending since the replacement is still made after the next draw.
    EXPECT_TRUE(bool(rig.copy()));
    rig.script.clear();
    rig.sheetwell->draw();
    // The copy made at once did not clear the flag, so this draw makes one more and clears it only
    // then.
    EXPECT_EQ(rig.script.log.filter("Copy(").size(), 1);
    EXPECT_FALSE(bool(rig.copy()));
}

TEST(ListMaps, PositionCounterOverflowsPastTheLast16BitPosition)
{
    Rig rig;
    std::vector<ElementRef> elements;
    auto a = rig.map("A", "A");
    // Positions 0 to 32767 take exactly 32768 frames. Counting on to 32768 no longer fits a signed
    // 16-bit number and raises error 6 before the next frame is fetched. The frames share one map,
    // as only their number matters.
    for (int i = 0; i < 32768; ++i)
        elements.push_back(rig.frame(QString(), a));
    elements.push_back(rig.frame("after", rig.map("B", "B")));
    // The focus map has a name no frame shows, so none of the many entries is selected or raises a
    // Click.
    rig.sheetwell->replaceLayout(elements, rig.map("Z", "Z"));
    EXPECT_EQ(rig.reports, QStringList { "6 Overflow" });
    // The frame at 32767 was listed; the one after it was never reached.
    EXPECT_EQ(rig.cboMaps()->count(), 32768);
    EXPECT_TRUE(rig.script.log.filter("after.").isEmpty());
}

TEST(MapChoice, UserPickMakesThatMapTheFocusAndCopiesAtOnce)
{
    Rig rig;
    auto a = rig.map("A", "A", { 0, 0, 4, 4 });
    auto b = rig.map("B", "B", { 1, 1, 3, 3 });
    rig.sheetwell->replaceLayout({ rig.frame("fa", a), rig.frame("fb", b) }, a);
    // Serves the copy left pending by the replacement. That uses up copier 1, which is why the
    // pick below works with copier 2.
    rig.sheetwell->draw();
    ASSERT_FALSE(bool(rig.copy()));
    rig.script.clear();

    rig.cboMaps()->setCurrentIndex(1);
    // Qt raises activated only for a choice made by the user, so the test moves the index first
    // and then raises it by hand.
    emit rig.cboMaps()->activated(1);
    EXPECT_EQ(rig.script.log,
        (QStringList {
             "Sheetwell1.ElementByName(B)", "Sheetwell1.View", "fb.Map", "Page.FocusMap=B" }
            + copySteps(2, "B", "(1 1 3 3)")));
    // A switch of focus copies at once and leaves nothing for the next draw.
    EXPECT_FALSE(bool(rig.copy()));
    EXPECT_EQ(rig.cboMaps()->currentIndex(), 1);
}

TEST(FocusMapCopy, CopyOverwritesTheMapViewsOwnMapInPlace)
{
    Rig rig;
    auto a = rig.map("A", "A", { 1, 2, 3, 4 });
    rig.sheetwell->page->focusMap = a;
    // Holds on to the map the view had before the copy, to show that its content is replaced while
    // the object stays the same.
    const std::shared_ptr<FakeMap> held = rig.landglass->map;
    rig.script.clear();
    rig.form->CopyAndOverwriteMap();
    EXPECT_EQ(rig.script.log, copySteps(1, "A", "(1 2 3 4)"));
    EXPECT_EQ(rig.landglass->map, held);
    EXPECT_EQ(held->name, "A");
    EXPECT_EQ(held->layers, "layers of A");
    // A new copier every time.
    rig.form->CopyAndOverwriteMap();
    EXPECT_EQ(rig.script.copiersMade, 2);
}

TEST(FocusMapCopy, PendingCopyIsServedOnceByTheNextDraw)
{
    struct Row
    {
        const char *name;
        int replacements;
    };
    // Three replacements set the same flag three times, so they too lead to a single copy.
    for (const Row row : { Row { "one replacement", 1 }, Row { "several replacements", 3 } }) {
        SCOPED_TRACE(row.name);
        Rig rig;
        auto a = rig.map("A", "A", { 1, 2, 3, 4 });
        for (int i = 0; i < row.replacements; ++i)
            rig.sheetwell->replaceLayout({ rig.frame("fa", a) }, a);
        // True is held as the word -1 and false as 0.
        EXPECT_EQ(rig.copy().word(), -1);
        rig.script.clear();
        rig.sheetwell->draw();
        // The pointers are already back at 0 when the copy starts. The replacements made no copy,
        // as their map already had the focus, so this one uses copier 1.
        EXPECT_EQ(rig.script.log,
            (QStringList { "Sheetwell1.MousePointer=11", "Landglass1.MousePointer=11",
                 "Sheetwell1.MousePointer=0", "Landglass1.MousePointer=0" }
                + copySteps(1, "A", "(1 2 3 4)")));
        EXPECT_EQ(rig.copy().word(), 0);
        rig.script.clear();
        rig.sheetwell->draw();
        // The second draw logs the four pointer steps and no copy.
        EXPECT_EQ(rig.script.log.size(), 4);
    }
}

TEST(FocusMapCopy, FailureInsideTheDeferredCopyLeavesItPending)
{
    // The three calls fail at the start of the copy, at the overwrite and at its last step. The
    // flag must survive even the last, which shows that it is cleared only after the whole copy
    // has succeeded.
    for (const char *failing : { "new ObjectCopier", "Copier1.Overwrite", "Landglass1.Redraw" }) {
        SCOPED_TRACE(failing);
        Rig rig;
        auto a = rig.map("A", "A");
        rig.sheetwell->replaceLayout({ rig.frame("fa", a) }, a);
        rig.script.failOn(failing);
        rig.sheetwell->draw();
        EXPECT_EQ(rig.reports.size(), 1);
        EXPECT_TRUE(bool(rig.copy()));
        // The pointer was reset before the copy began, so a failed copy does not leave it at 11,
        // as a failed load does.
        EXPECT_EQ(rig.sheetwell->pointer, 0);
    }
}
