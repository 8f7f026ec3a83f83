// The window on the engine's two views: the document road and navigation with real mouse
// input, checked on what the views and the maps hold.

#include "FocusWalk.h"
#include "app/ComboBox.h"
#include "components/MapFrame.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/model/PageLayout.h"
#include "tests/support/EngineWindow.h"
#include "tests/widgets/LoadCancelling.h"
#include "tests/widgets/SlowDocument.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvada;

namespace {

// VIEWER_SAMPLES is a folder path set by the build. The result is absolute, and the test of a
// rejected file expects the message to begin with exactly this path.
QString sample(const char *name)
{
    return QDir(QStringLiteral(VIEWER_SAMPLES)).absoluteFilePath(QString::fromLatin1(name));
}

// Adds to the shared window the loading of a document by its path and the checks that compare the
// map view with the page. Each test makes its own, so no document or focus map carries over from
// one to the next.
struct EngineRig : window_support::EngineWindow
{
    // The view's map is taken only after the window has been shown and settled, so it is the map
    // the view starts with. Every later check of a copy compares against this object.
    EngineRig()
    {
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_TRUE(settle());
        heldMap = view->geoMap();
    }

    void load(const QString &path)
    {
        // The path is set before the click, because the button's handler gets it from the dialog
        // during the click. A failed ASSERT leaves only this function, not the test that called
        // it.
        dialog->chosen = path;
        click("cmdLoad");
        ASSERT_TRUE(settle());
    }

    ComboBox *cboMaps() const { return form->findChild<ComboBox *>(QStringLiteral("cboMaps")); }
    QStringList entries() const
    {
        QStringList list;
        for (int i = 0; i < cboMaps()->count(); ++i)
            list << cboMaps()->itemText(i);
        return list;
    }
    // Asked of the page each time and not stored, since loading a document replaces the page
    // layout and its maps with it.
    std::shared_ptr<GeoMap> focusMap() const { return page->pageLayout()->focusGeoMap(); }

    // The names of the maps of the page's frames, in element order.
    QStringList frameMaps() const
    {
        QStringList names;
        const ElementContainerRef elements = page->Elements();
        // Reset() comes before the first Next() so that the walk starts at the first element; it
        // ends at the null element. Elements other than map frames are passed over, so a page
        // without frames gives an empty list.
        elements->Reset();
        for (ElementRef element = elements->Next(); element; element = elements->Next()) {
            if (is<MapFrame>(element))
                names << as<MapFrame>(element)->Map()->Name();
        }
        return names;
    }

    // The map view holds its own map, a copy of the focus map, at the focus map's extent.
    void expectCopyOfFocusMap() const
    {
        const std::shared_ptr<GeoMap> focus = focusMap();
        // The view must keep the object it started with and must not share the focus map. A load
        // or a pick therefore changes the content of the held map and does not swap the map
        // itself.
        EXPECT_EQ(view->geoMap(), heldMap);
        EXPECT_NE(view->geoMap(), focus);
        EXPECT_EQ(heldMap->name(), focus->name());
        EXPECT_EQ(heldMap->crs(), focus->crs());
        EXPECT_EQ(heldMap->layers().size(), focus->layers().size());
        const ExtentRect bounds = focus->visibleBounds();
        const ExtentRect shown = view->Extent();
        // The tolerance grows with the size of the extent: for one of 360 by 180 it is 1e-9 * 540,
        // or 5.4e-7.
        const double tolerance = 1e-9 * (bounds.width() + bounds.height());
        EXPECT_NEAR(shown.centerX(), bounds.centerX(), tolerance);
        EXPECT_NEAR(shown.centerY(), bounds.centerY(), tolerance);
        // Widened to the view's aspect in one direction only.
        EXPECT_GE(shown.width(), bounds.width() - tolerance);
        EXPECT_GE(shown.height(), bounds.height() - tolerance);
        // At least one side must match. A square of 100 by 100 shown in a view twice as wide as
        // high becomes 200 by 100: the height matches and only the width has grown.
        EXPECT_TRUE(std::abs(shown.width() - bounds.width()) < tolerance
            || std::abs(shown.height() - bounds.height()) < tolerance);
    }

    // Holding a reference keeps the map alive, so a different map can never turn up at the same
    // address and pass for this one.
    std::shared_ptr<GeoMap> heldMap;
};

} // namespace

TEST(EngineDocument, EverySampleLoadsListsAndCopiesItsFocusMap)
{
    for (const char *name : { "world-and-europe.gvd", "continents-by-format.gvd",
             "missing-source.gvd", "no-frames.gvd" }) {
        SCOPED_TRACE(name);
        EngineRig rig;
        rig.load(sample(name));
        EXPECT_TRUE(rig.reports.isEmpty()) << rig.reports.join('\n').toStdString();
        EXPECT_TRUE(rig.messages.isEmpty());
        EXPECT_EQ(rig.entries(), rig.frameMaps());
        // Where several entries bear the focus map's name, the last is the one expected to be
        // selected. If none does, lastIndexOf() gives -1, which is also the combo box's index for
        // no selection.
        const qsizetype focusEntry = rig.entries().lastIndexOf(rig.focusMap()->name());
        EXPECT_EQ(rig.cboMaps()->currentIndex(), focusEntry);
        rig.expectCopyOfFocusMap();

        // Choosing each entry makes its map the focus map and copies it at once.
        for (int i = 0; i < rig.cboMaps()->count(); ++i) {
            // The frame is looked up by the entry's text, as the entries are the map names. The
            // cast gives the map object itself, so the check below can tell it from another map of
            // the same name.
            const auto chosen = std::dynamic_pointer_cast<GeoMap>(
                as<MapFrame>(rig.page->ElementByName(rig.entries()[i]))->Map());
            // Stored by value before the pick, since the map is live and would show any extent
            // written back to it.
            const ExtentRect before = chosen->visibleBounds();
            // Stands for a user's pick: QComboBox does not emit activated() when the index is set
            // from the program, so the signal is emitted by hand after it.
            rig.cboMaps()->setCurrentIndex(i);
            emit rig.cboMaps()->activated(i);
            ASSERT_TRUE(rig.settle());
            EXPECT_EQ(rig.focusMap(), chosen);
            rig.expectCopyOfFocusMap();
            // A copy writes nothing back.
            EXPECT_EQ(rig.focusMap()->visibleBounds(), before);
        }
        EXPECT_TRUE(rig.reports.isEmpty());
    }
}

TEST(EngineDocument, ATextALegendAndARectangleNamedLikeMapsNeverStandInForTheirFrames)
{
    // Before the frames: a text named like the focus map (its entry is selected during the
    // load), a legend whose id is a map's name (its name by default) and a rectangle named
    // like the third map.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("named-like-maps.gvd"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 200, "height": 100 },
  "maps": [
    { "name": "World", "layers": [ { "features": [ { "type": "Point", "coordinates": [0, 0] } ] } ] },
    { "name": "Europe", "layers": [ { "features": [ { "type": "Point", "coordinates": [10, 50] } ] } ] },
    { "name": "Asia", "layers": [ { "features": [ { "type": "Point", "coordinates": [100, 30] } ] } ] }
  ],
  "focusMap": "World",
  "elements": [
    { "type": "text", "name": "World", "text": "World", "place": { "x": 0, "y": 0, "width": 60, "height": 10 } },
    { "type": "legend", "id": "Europe", "frame": "europe", "place": { "x": 60, "y": 0, "width": 60, "height": 10 } },
    { "type": "rectangle", "name": "Asia", "place": { "x": 120, "y": 0, "width": 60, "height": 10 } },
    { "type": "mapFrame", "id": "world", "map": "World", "place": { "x": 0, "y": 20, "width": 60, "height": 60 } },
    { "type": "mapFrame", "id": "europe", "map": "Europe", "place": { "x": 70, "y": 20, "width": 60, "height": 60 } },
    { "type": "mapFrame", "id": "asia", "map": "Asia", "place": { "x": 140, "y": 20, "width": 60, "height": 60 } }
  ]
})");
    file.close();

    EngineRig rig;
    rig.load(path);
    ASSERT_TRUE(rig.reports.isEmpty()) << rig.reports.join('\n').toStdString();
    EXPECT_TRUE(rig.messages.isEmpty());
    // Six elements stand on the page but only the three frames give entries, in frame order. The
    // text, the legend and the rectangle add none.
    EXPECT_EQ(rig.entries(), (QStringList { "World", "Europe", "Asia" }));
    EXPECT_EQ(rig.cboMaps()->currentIndex(), 0);
    EXPECT_EQ(rig.focusMap()->name(), QStringLiteral("World"));
    rig.expectCopyOfFocusMap();

    // Picked with the arrow keys of the keyboard, down the list and back up: each pick reaches
    // its frame, whose map takes the focus and is copied.
    QApplication::setActiveWindow(rig.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.form.get()));
    // The arrow keys are sent to the window, which passes them to its focused control, so the
    // combo box must have the focus before the first one.
    rig.cboMaps()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.cboMaps()->hasFocus(); }));
    // From World at 0 the keys go to 1, 2, 1 and 0. Each of the three names is reached at least
    // once, so each is tested against the other element that bears it.
    const std::pair<Qt::Key, const char *> picks[] = { { Qt::Key_Down, "Europe" },
        { Qt::Key_Down, "Asia" }, { Qt::Key_Up, "Europe" }, { Qt::Key_Up, "World" } };
    for (const auto &[key, map] : picks) {
        SCOPED_TRACE(map);
        QTest::keyClick(rig.form->windowHandle(), key);
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(rig.reports.isEmpty()) << rig.reports.join('\n').toStdString();
        EXPECT_EQ(rig.cboMaps()->text(), QString::fromLatin1(map));
        EXPECT_EQ(rig.focusMap()->name(), QString::fromLatin1(map));
        rig.expectCopyOfFocusMap();
    }
    // The names the document gave stay where they were.
    const auto &items = rig.page->pageLayout()->elements()->items();
    // The first three items are the text, the legend and the rectangle, in the order of the file.
    // The legend was given only an id, so "Europe" is the name it got from that.
    EXPECT_EQ(items[0]->name(), QStringLiteral("World"));
    EXPECT_EQ(items[1]->name(), QStringLiteral("Europe"));
    EXPECT_EQ(items[2]->name(), QStringLiteral("Asia"));
}

TEST(EngineDocument, RejectedFileIsReportedAndChangesNothing)
{
    EngineRig rig;
    rig.load(sample("world-and-europe.gvd"));
    const QStringList entries = rig.entries();
    // Kept as a pointer, so the check at the end shows that the layout is the same object and not
    // an equal one loaded again.
    const std::shared_ptr<PageLayout> layout = rig.page->pageLayout();
    rig.load(sample("data/land-110m.json"));
    EXPECT_EQ(rig.messages,
        QStringList { sample("data/land-110m.json") + " is not a valid Geovell document" });
    EXPECT_EQ(rig.entries(), entries);
    EXPECT_EQ(rig.page->pageLayout(), layout);
}

TEST(EngineNavigation, MapViewZoomPanAndFullExtentAreWrittenBackToTheFocusMap)
{
    EngineRig rig;
    rig.load(sample("world-and-europe.gvd"));
    const ExtentRect start = rig.view->Extent();

    // A left drag over a box of 100 by 80 pixels zooms in to it. The exact extent depends on the
    // view's size, so only a width below half the old one is asked for.
    EngineRig::drag(rig.view, Qt::LeftButton, { 60, 60 }, { 160, 140 });
    ASSERT_TRUE(rig.settle());
    const ExtentRect zoomed = rig.view->Extent();
    EXPECT_LT(zoomed.width(), start.width() / 2);
    // Compared exactly, without a tolerance: the focus map must get the very extent the view
    // shows, not one worked out again.
    EXPECT_EQ(rig.focusMap()->visibleBounds(), zoomed);

    // A right drag pans by 40 and 30 pixels: the width stays the same but for rounding, while the
    // centre moves.
    EngineRig::drag(rig.view, Qt::RightButton, { 100, 100 }, { 140, 130 });
    ASSERT_TRUE(rig.settle());
    const ExtentRect panned = rig.view->Extent();
    EXPECT_NEAR(panned.width(), zoomed.width(), 1e-9 * zoomed.width());
    EXPECT_NE(panned.centerX(), zoomed.centerX());
    EXPECT_EQ(rig.focusMap()->visibleBounds(), panned);

    rig.form->findChild<QPushButton *>(QStringLiteral("cmdFullExtent"))->click();
    ASSERT_TRUE(rig.settle());
    const ExtentRect full = rig.view->FullDataExtent();
    const ExtentRect shown = rig.view->Extent();
    // The view may show more than the data to fill its shape, so the shown extent only has to
    // reach past both sides, with a billionth of the width allowed for rounding.
    EXPECT_LE(shown.xMin(), full.xMin() + 1e-9 * full.width());
    EXPECT_GE(shown.xMax(), full.xMax() - 1e-9 * full.width());
    EXPECT_EQ(rig.focusMap()->visibleBounds(), shown);
    EXPECT_TRUE(rig.reports.isEmpty());
}

TEST(EngineNavigation, PageNavigationChangesNeitherTheMapViewNorAnyMap)
{
    EngineRig rig;
    rig.load(sample("world-and-europe.gvd"));
    const ExtentRect shown = rig.view->Extent();
    // The revisions are recorded next to the extents, here and for each map of the page, so a
    // change to a map can be noticed even where its extent ends up the same.
    const quint64 viewRevision = rig.heldMap->revision();
    std::vector<std::pair<ExtentRect, quint64>> maps;
    for (const auto &map : rig.page->pageLayout()->maps())
        maps.emplace_back(map->visibleBounds(), map->revision());
    const ExtentRect pageBefore = rig.page->Extent();

    EngineRig::drag(rig.page, Qt::LeftButton, { 40, 40 }, { 150, 120 });
    ASSERT_TRUE(rig.settle());
    // Shows that the drag really moved the page. Without this the checks below would also pass if
    // the mouse input had done nothing.
    EXPECT_NE(rig.page->Extent(), pageBefore);
    EngineRig::drag(rig.page, Qt::RightButton, { 100, 100 }, { 60, 80 });
    ASSERT_TRUE(rig.settle());
    rig.form->findChild<QPushButton *>(QStringLiteral("cmdZoomPage"))->click();
    ASSERT_TRUE(rig.settle());

    EXPECT_EQ(rig.view->Extent(), shown);
    EXPECT_EQ(rig.heldMap->revision(), viewRevision);
    const auto &after = rig.page->pageLayout()->maps();
    // A fatal check, because the loop below uses the old count to index the new list.
    ASSERT_EQ(after.size(), maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(after[i]->visibleBounds(), maps[i].first);
        EXPECT_EQ(after[i]->revision(), maps[i].second);
    }
    EXPECT_TRUE(rig.reports.isEmpty());
}

TEST(EngineDocument, APendingWriteBackLandsOnTheDocumentItWasAskedForNotOnTheNextOne)
{
    // What each document's focus map shows when loaded with nothing pending.
    std::vector<ExtentRect> ownBounds;
    for (const char *name : { "world-and-europe.gvd", "continents-by-format.gvd" }) {
        EngineRig fresh;
        fresh.load(sample(name));
        // Index 0 holds the bounds of the first document and index 1 those of the second, matching
        // the values of "next" in the loop below.
        ownBounds.push_back(fresh.focusMap()->visibleBounds());
    }

    for (int next = 0; next < 2; ++next) {
        SCOPED_TRACE(next == 0 ? "the same document again" : "another document");
        EngineRig rig;
        rig.load(sample("world-and-europe.gvd"));
        // Zoomed in the map view, so its extent differs from the document's.
        EngineRig::drag(rig.view, Qt::LeftButton, { 60, 60 }, { 160, 140 });
        ASSERT_TRUE(rig.settle());
        const std::shared_ptr<GeoMap> oldFocus = rig.focusMap();
        // A middle press: the write-back is asked for, and no draw follows.
        QTest::mouseClick(rig.view, Qt::MiddleButton, {}, { 100, 100 });
        // Only the events at hand are processed, without settle(), so that the load starts while
        // the write-back is still waiting.
        QApplication::processEvents();
        rig.load(sample(next == 0 ? "world-and-europe.gvd" : "continents-by-format.gvd"));
        EXPECT_TRUE(rig.reports.isEmpty()) << rig.reports.join('\n').toStdString();
        // A new map object is expected even when the same document is loaded again, so a
        // write-back meant for the old map has to be told apart by object and not by name.
        EXPECT_NE(rig.focusMap(), oldFocus);
        // Had the pending write-back reached the new map, this would be the zoomed extent and not
        // the one the document has when loaded alone.
        EXPECT_EQ(rig.focusMap()->visibleBounds(), ownBounds[next]);
        rig.expectCopyOfFocusMap();
    }
}

TEST(EngineDocument, ACancelledLoadShowsTheDocumentThereWasAgain)
{
    EngineRig rig;
    rig.load(sample("world-and-europe.gvd"));
    // Not as loaded: another focus map, zoomed in the map view and written back.
    rig.cboMaps()->setCurrentIndex(1);
    emit rig.cboMaps()->activated(1);
    ASSERT_TRUE(rig.settle());
    EngineRig::drag(rig.view, Qt::LeftButton, { 60, 60 }, { 160, 140 });
    ASSERT_TRUE(rig.settle());
    const QStringList entries = rig.entries();
    const int index = rig.cboMaps()->currentIndex();
    const std::shared_ptr<PageLayout> layout = rig.page->pageLayout();
    const std::shared_ptr<GeoMap> focus = rig.focusMap();
    const ExtentRect bounds = focus->visibleBounds();
    const ExtentRect shown = rig.view->Extent();
    // Connected after the first load, so it counts only what the cancelled load causes. Giving up
    // and putting the old layout back must together raise the signal once.
    int replaced = 0;
    QObject::connect(rig.page, &PageLayoutWidget::LayoutReplaced, [&] { ++replaced; });
    // Draws begun and ended, first for the page and then for the map view. The pairs are compared
    // at the end, so a draw that was cut short without its AfterDraw would show.
    int draws[4] = {};
    QObject::connect(rig.page, &PageLayoutWidget::BeforeDraw, [&] { ++draws[0]; });
    QObject::connect(rig.page, &PageLayoutWidget::AfterDraw, [&] { ++draws[1]; });
    QObject::connect(rig.view, &MapViewWidget::BeforeDraw, [&] { ++draws[2]; });
    QObject::connect(rig.view, &MapViewWidget::AfterDraw, [&] { ++draws[3]; });
    bool viewEmptiedMeanwhile = false;
    const testing_support::SlowDocument slow;
    ASSERT_TRUE(slow.isMade());

    // Set up before the load, because load() returns only after the window has settled, and the
    // button has to be clicked while the load is running.
    const testing_support::WhenCancelShows cancel(
        *rig.page, { [&](PageLayoutWidget &page, QRect button) {
            // Notes that the old document was already off the window when the cancel came: no
            // layers in the view's map and no entries in the list. The checks after the load then
            // show a real restoration and not a window that never changed.
            viewEmptiedMeanwhile = rig.heldMap->layers().empty() && rig.entries().isEmpty();
            testing_support::windowClick(page, button.center());
        } });
    rig.load(slow.path());

    // Guards the rest of the test: the load must have been interrupted by the click and not have
    // run to its end.
    EXPECT_TRUE(cancel.isDone());
    EXPECT_TRUE(viewEmptiedMeanwhile);
    EXPECT_TRUE(rig.reports.isEmpty()) << rig.reports.join('\n').toStdString();
    EXPECT_TRUE(rig.messages.isEmpty());
    EXPECT_EQ(replaced, 1);
    // The path box keeps the path of the load that was cancelled; the rest is as it was.
    EXPECT_EQ(rig.form->findChild<QLineEdit *>(QStringLiteral("txbPath"))->text(), slow.path());
    EXPECT_EQ(rig.entries(), entries);
    EXPECT_EQ(rig.cboMaps()->currentIndex(), index);
    // The same layout and focus map objects have to come back, with the zoomed extent from before
    // the load. Reading the old document again would give new objects at the document's own
    // extent.
    EXPECT_EQ(rig.page->pageLayout(), layout);
    EXPECT_EQ(rig.focusMap(), focus);
    EXPECT_EQ(focus->visibleBounds(), bounds);
    rig.expectCopyOfFocusMap();
    EXPECT_EQ(rig.view->Extent(), shown);
    EXPECT_FALSE(rig.view->shownFrame().isNull());
    // The picture on screen must belong to the restored extent, so the view has to have drawn
    // again and not just been given its old values.
    EXPECT_EQ(rig.view->shownFrame().extent, shown);
    EXPECT_EQ(draws[0], draws[1]);
    EXPECT_EQ(draws[2], draws[3]);
    EXPECT_GE(draws[1], 1);
    // Both cursors must be the plain arrow again, so that no busy cursor outlives the cancelled
    // load.
    EXPECT_EQ(rig.page->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(rig.view->cursor().shape(), Qt::ArrowCursor);
}

TEST(EngineWindow, StartStateFocusOrderAndNoScrollbars)
{
    EngineRig rig;
    EXPECT_FALSE(rig.view->showsScrollbars());
    // The map view's map and the page's focus map: separate objects of the same content.
    EXPECT_NE(rig.view->geoMap(), rig.focusMap());
    EXPECT_EQ(rig.view->geoMap()->name(), rig.focusMap()->name());
    EXPECT_TRUE(rig.entries().isEmpty());

    // The focus widget is known only while one of the program's windows is active, so the window
    // is activated before the focus is read and before any Tab is sent.
    QApplication::setActiveWindow(rig.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.form.get()));
    EXPECT_EQ(QApplication::focusWidget(), rig.page);
    // Six presses have to give six different names, so the walk passes through every control
    // listed without stopping at one twice.
    const QStringList visited = tabOrder(6);
    EXPECT_EQ(visited,
        (QStringList {
            "Landglass1", "cmdFullExtent", "cmdLoad", "cboMaps", "cmdZoomPage", "Sheetwell1" }));
    EXPECT_TRUE(rig.reports.isEmpty());
}
