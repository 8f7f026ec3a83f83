// Cancelling a document load from the Cancel button of its progress box: the button alone, by
// a press and a release of the left button on it; the layout there was back, as after a
// replacement; whatever the cancelled read came to dropped.

#include "LoadCancelling.h"
#include "SlowDocument.h"
#include "WidgetTestSupport.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/render/ChunkPool.h"
#include "orvada/widgets/LoadProgressBox.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <set>
#include <stdexcept>

using namespace orvada;
using namespace testing_support;

namespace {

// A page with one framed map, as a reader would hand it over.
DocumentContent oneMapDocument()
{
    auto map = GeoMap::create(QStringLiteral("Other"));
    map->setVisibleBounds({ 0, 0, 10, 10 });
    auto page = PageLayout::create(map);
    auto frame = std::make_shared<MapFrameElement>(map);
    frame->setPlace({ 10, 10, 200, 140 });
    page->elements()->append(frame);
    return { page, {} };
}

// What the layout in a view holds, to tell it is the one there was.
struct LayoutState
{
    // Shared pointers compare by address, so a new layout with the same contents would not pass
    // for the one there was. Holding them here also keeps the objects alive, so no later object
    // can take over an address and compare equal by chance.
    std::shared_ptr<PageLayout> layout;
    std::shared_ptr<GeoMap> focus;
    // Each map is kept with its bounds as they were when the state was taken. The same map object
    // with a moved extent therefore also counts as a difference.
    std::vector<std::pair<std::shared_ptr<GeoMap>, ExtentRect>> maps;
    ExtentRect shown;
    QStringList warnings;

    static LayoutState of(const PageLayoutWidget &page)
    {
        // The values follow the order of the members. The braces in the third place leave the map
        // list empty for the loop below to fill.
        LayoutState state { page.pageLayout(), page.pageLayout()->focusGeoMap(), {}, page.Extent(),
            page.loadWarnings() };
        for (const auto &map : page.pageLayout()->maps())
            state.maps.emplace_back(map, map->visibleBounds());
        return state;
    }

    // Compares every member exactly, extents without any tolerance: a layout put back must have
    // the very numbers it had, not ones worked out again.
    bool operator==(const LayoutState &) const = default;
};

// Adds a count of LayoutReplaced and a load made through the draw log. Because the load runs
// inside log.call, the base TearDown also fails a test in which a draw event came before
// LoadDocument returned.
struct Cancelling : TwoViewsTest
{
    int replaced = 0;
    // Takes the value of inLoad at the latest LayoutReplaced, so it tells whether the signal came
    // before LoadDocument returned or from the event loop afterwards.
    bool replacedInside = false;
    std::shared_ptr<GeoMap> focusInHandler;

    void SetUp() override
    {
        // This override takes the place of the base SetUp, so the views have to be shown from
        // here.
        showViews(250);
        QObject::connect(page, &PageLayoutWidget::LayoutReplaced, [this] {
            ++replaced;
            replacedInside = inLoad;
            focusInHandler = page->pageLayout()->focusGeoMap();
        });
        // Not the layout's first state: a part of the page zoomed in and a map moved.
        page->setExtent(ExtentRect::fromCenter(100, 100, 120, 120));
        // These bounds differ from the ones the map started with. A load that put back a fresh
        // copy or a default extent would show up in LayoutState.
        page->pageLayout()->focusGeoMap()->setVisibleBounds({ -40, -20, 60, 50 });
        ASSERT_TRUE(settle(*page, *map));
        // The draws caused by the two changes above are over by now. Dropping their events lets a
        // test count from nothing.
        log.events.clear();
    }

    // Loads path as the program does, inside a call; returns whether it threw.
    bool load(QString path)
    {
        // Set before the call and cleared after it, since the LayoutReplaced handler reads it
        // while LoadDocument is still running.
        inLoad = true;
        // The two marks fence the call in: between("load", "loaded") gives what was logged during
        // it, and after("loaded") what the event loop brought later.
        log.mark("load");
        bool threw = false;
        try {
            log.call([&] { page->LoadDocument(path); });
        } catch (const RuntimeError &) {
            // Only RuntimeError becomes a result. An exception of another type leaves this
            // function and fails the test, so a false result means that LoadDocument returned
            // normally.
            threw = true;
        }
        log.mark("loaded");
        inLoad = false;
        return threw;
    }

    bool inLoad = false;
};

QImage areaOf(QWidget &widget, QRect area) { return widget.grab(area).toImage(); }

} // namespace

// Feeds each row's mouse events to a new box and counts how often mouseEvent returns true, which
// is how the box reports a cancel.
TEST(ProgressBox, OnlyAPressAndAReleaseOfTheLeftButtonOnThePaintedButtonCancel)
{
    QWidget widget;
    widget.resize(250, 250);
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    using T = QEvent::Type;
    struct Event
    {
        T type;
        Qt::MouseButton button;
        // Chooses the position sent: the centre of the button, or a point 5 pixels left of and
        // above its top left corner. With the corner at (95, 150) that point is (90, 145).
        bool onButton;
    };
    const Event press { T::MouseButtonPress, Qt::LeftButton, true };
    const Event release { T::MouseButtonRelease, Qt::LeftButton, true };
    const Event pressOff { T::MouseButtonPress, Qt::LeftButton, false };
    const Event releaseOff { T::MouseButtonRelease, Qt::LeftButton, false };
    const Event moveOff { T::MouseMove, Qt::NoButton, false };
    const Event moveOn { T::MouseMove, Qt::NoButton, true };
    struct Row
    {
        const char *name;
        bool painted;
        std::vector<Event> events;
        int cancels;
    };
    // A row expects one cancel at most. In the last two the first press and release already
    // cancel, and the second pair must add nothing, so the count stays at 1 however often the
    // button is hit.
    const Row rows[] = {
        { "click on it", true, { press, release }, 1 },
        { "not yet shown", false, { press, release }, 0 },
        { "released away from it", true, { press, moveOff, releaseOff }, 0 },
        { "back over it before the release", true, { press, moveOff, moveOn, release }, 1 },
        { "pressed away from it", true, { pressOff, moveOn, release }, 0 },
        { "right button", true,
            { { T::MouseButtonPress, Qt::RightButton, true },
                { T::MouseButtonRelease, Qt::RightButton, true } },
            0 },
        { "middle button", true,
            { { T::MouseButtonPress, Qt::MiddleButton, true },
                { T::MouseButtonRelease, Qt::MiddleButton, true } },
            0 },
        { "double click", true,
            { press, release, { T::MouseButtonDblClick, Qt::LeftButton, true }, release }, 1 },
        { "twice", true, { press, release, press, release }, 1 },
    };
    for (const Row &row : rows) {
        LoadProgressBox box;
        // The box learns where its button is by painting it. In the row that skips this,
        // buttonArea() stays empty and no click can count.
        if (row.painted) {
            QPainter painter(&image);
            box.paint(painter, widget, 1, 4, 0);
        }
        // The unpainted box has no area to aim at, so its events go to a fixed rectangle inside
        // the widget instead.
        const QRect button = row.painted ? box.buttonArea() : QRect(95, 150, 60, 20);
        EXPECT_EQ(box.buttonArea().isEmpty(), !row.painted) << row.name;
        int cancels = 0;
        for (const Event &e : row.events) {
            const QPoint at = e.onButton ? button.center() : button.topLeft() - QPoint(5, 5);
            cancels += box.mouseEvent(e.type, e.button, at) ? 1 : 0;
        }
        EXPECT_EQ(cancels, row.cancels) << row.name;
        EXPECT_EQ(box.isCancelling(), row.cancels > 0) << row.name;
    }
}

// Walks the button through its looks during one load. Each step gets the button's rectangle; a
// step that moves or presses the mouse leaves it to a following step to grab what came of it.
TEST_F(Cancelling, TheButtonShowsOnlyWithTheBoxLooksPressedThenSaysItIsCancelling)
{
    // A read that goes on after it is cancelled until the box has been seen saying so.
    std::atomic<bool> sawCancel { false };
    // Handshake with the reader, which runs while the steps work the view: sawCancel tells the
    // steps that the cancel reached it, seen tells it that the last image was taken. Both are
    // atomic because they are written on one side and read on the other.
    std::atomic<bool> seen { false };
    page->setDocumentReader(
        [&](const QString &, const LoadProgress &progress, const std::atomic<bool> &cancelled) {
            progress(1, 3);
            while (!cancelled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sawCancel = true;
            // Bounded to 5000 sleeps of 2 ms, at least 10 seconds in all, so that a step that
            // never runs ends in failed expectations and not in a test that hangs.
            for (int i = 0; i < 5000 && !seen.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return oneMapDocument();
        });
    EXPECT_TRUE(page->cancelButtonArea().isEmpty());
    const LayoutState before = LayoutState::of(*page);
    QImage up, pressed, pressedOff, cancelling;
    WhenCancelShows steps(*page,
        { [&](PageLayoutWidget &p, QRect b) { up = areaOf(p, b); },
            [&](PageLayoutWidget &p, QRect b) { windowPress(p, b.center()); },
            [&](PageLayoutWidget &p, QRect b) {
                pressed = areaOf(p, b);
                // Dragged off it, the press is taken back; back on, it holds again.
                windowMove(p, b.topLeft() - QPoint(20, 20));
            },
            [&](PageLayoutWidget &p, QRect b) {
                pressedOff = areaOf(p, b);
                windowMove(p, b.center());
            },
            [&](PageLayoutWidget &p, QRect b) {
                // Being back on the button must give exactly the pressed look, and the reader must
                // not have seen a cancel yet: only the release that follows may cause one.
                EXPECT_EQ(areaOf(p, b), pressed);
                EXPECT_FALSE(sawCancel.load());
                windowRelease(p, b.center());
            },
            [&](PageLayoutWidget &p, QRect b) {
                cancelling = areaOf(p, b);
                // Set only after the image is taken, because it lets the reader return, and the
                // box goes away with the end of the load.
                seen = true;
            } });
    EXPECT_FALSE(load(QStringLiteral("/any/where.gvd")));

    EXPECT_TRUE(steps.isDone());
    EXPECT_TRUE(sawCancel.load());
    // Without a real first image the comparison of pressedOff with up could hold between two null
    // images.
    EXPECT_FALSE(up.isNull());
    EXPECT_NE(pressed, up);
    EXPECT_EQ(pressedOff, up);
    EXPECT_NE(cancelling, up);
    EXPECT_NE(cancelling, pressed);
    EXPECT_TRUE(page->cancelButtonArea().isEmpty());
    EXPECT_EQ(LayoutState::of(*page), before);
    // The signal is raised once for a cancelled load too, although the layout it announces is the
    // one that was there before.
    EXPECT_EQ(replaced, 1);
}

TEST_F(Cancelling, WhateverACancelledReadCameToIsDroppedAndTheLayoutThereWasComesBack)
{
    struct Row
    {
        const char *name;
        // Runs in the reader once the cancel has been seen, so each row ends the same cancelled
        // read in another way: with a result, with an exception or with nothing.
        std::function<DocumentContent()> finish;
    };
    const Row rows[] = {
        { "a whole document", [] { return oneMapDocument(); } },
        { "a refused document",
            []() -> DocumentContent {
                throw RuntimeError(ErrorNumber::DocumentInvalid, QStringLiteral("bad"));
            } },
        { "another failure", []() -> DocumentContent { throw std::runtime_error("disk"); } },
        { "no page", [] { return DocumentContent {}; } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // SetUp runs once for the whole test, not for each row, so the count and the events of the
        // row before have to be dropped here.
        replaced = 0;
        log.events.clear();
        page->setDocumentReader(
            [&](const QString &, const LoadProgress &, const std::atomic<bool> &cancelled) {
                while (!cancelled.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return row.finish();
            });
        const LayoutState before = LayoutState::of(*page);
        // Given no steps of its own, the watcher clicks the button. The reader waits for that
        // click, so the load could not end without it.
        WhenCancelShows click(*page);
        QString path = QStringLiteral("/any/where.gvd");
        // False for the throwing rows as well: once cancelled, neither the refusal nor the other
        // failure may come out of LoadDocument.
        EXPECT_FALSE(load(path));
        EXPECT_EQ(LayoutState::of(*page), before);
        EXPECT_EQ(replaced, 1);
        EXPECT_TRUE(replacedInside);
        EXPECT_EQ(focusInHandler, before.focus);
        // Nothing drawn inside the call; then the page draws once, as after a replacement.
        EXPECT_TRUE(log.between("load", "loaded").isEmpty());
        ASSERT_TRUE(settle(*page, *map));
        EXPECT_EQ(log.after("loaded"), QStringList({ "page:before", "page:after" }));
        // The frame drawn after the load covers the zoomed part of the page that was shown before
        // it.
        EXPECT_EQ(page->shownFrame().extent, before.shown);
    }
}

// The layout put back is the one shown: what its renders keep stays, so its frames come back
// from the cache.
TEST_F(Cancelling, ALayoutPutBackKeepsWhatItsRendersKept)
{
    page->setDocumentReader(
        [](const QString &, const LoadProgress &, const std::atomic<bool> &cancelled) {
            while (!cancelled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return oneMapDocument();
        });
    // The images the frame cache keeps of the layout's maps, each told by its own key.
    const auto framesKept = [&] {
        // An image's cache key stays the same for copies that share its data, while an image
        // rendered again gets a new one even if its pixels are equal. Equal sets therefore mean
        // that the very same images are kept.
        std::set<qint64> keys;
        for (const auto &m : page->pageLayout()->maps()) {
            for (const QImage &image : page->frameCache().images(m->revision()))
                keys.insert(image.cacheKey());
        }
        return keys;
    };
    const std::set<qint64> before = framesKept();
    // With nothing cached beforehand, the comparisons below would hold between empty sets and
    // prove nothing.
    ASSERT_FALSE(before.empty());
    const std::size_t pooled = ChunkPool::shared().heldBytes();
    WhenCancelShows click(*page);
    QString path = QStringLiteral("/any/where.gvd");
    EXPECT_FALSE(load(path));
    EXPECT_EQ(framesKept(), before);
    // Compared before the event loop runs again, so that the draw that follows the load has no
    // part in the figure.
    EXPECT_EQ(ChunkPool::shared().heldBytes(), pooled);
    ASSERT_TRUE(settle(*page, *map));
    EXPECT_EQ(log.after("loaded"), QStringList({ "page:before", "page:after" }));
    // The draw after the load added no image and replaced none, so it was served from the kept
    // frames.
    EXPECT_EQ(framesKept(), before);
}

TEST_F(Cancelling, AClickOnTheButtonStopsTheReadOfASlowSourceWhereItIsAndKeysDoNothing)
{
    const SlowDocument slow;
    ASSERT_TRUE(slow.isMade());
    QString path = slow.path();
    ASSERT_TRUE(page->IsDocumentValid(path).toBool());
    // The engine's read, as the view makes it, kept to see where it stopped.
    QString problem;
    page->setDocumentReader(
        [&](const QString &p, const LoadProgress &progress, const std::atomic<bool> &cancelled) {
            DocumentContent content = readDocument(p, progress, &cancelled);
            // The content is dropped by the cancelled load, so the layer's problem text is copied
            // out while the reader still has it.
            problem = content.page->focusGeoMap()->layers().at(0).problem;
            return content;
        });
    const LayoutState before = LayoutState::of(*page);

    // Keys reach no widget, and none of them cancels, Escape included.
    int keys = 0;
    struct KeyCounter : QObject
    {
        // Counts through a reference to the test's own variable, so the number can be read without
        // asking the filter.
        int &count;
        explicit KeyCounter(int &c) : count(c) { }
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Qt offers a key to the focus widget as ShortcutOverride before it sends KeyPress, so
            // both are counted: a key that got only that far has still reached a widget.
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
                ++count;
            return false;
        }
    } counter(keys);
    window.installEventFilter(&counter);
    page->installEventFilter(&counter);
    bool stillLoadingAfterKeys = false;
    auto key = [](Qt::Key k) {
        // Sent to the native window, not to the widget, so that the key takes the path of a real
        // one through the application. Sent straight to the widget, it would pass by whatever
        // holds keys back during a load.
        return [k](PageLayoutWidget &p, QRect) { QTest::keyClick(p.window()->windowHandle(), k); };
    };
    auto wait = [](PageLayoutWidget &, QRect) {};
    // Four keys, four steps that do nothing, then the click. The idle steps give a key's effect
    // time to show before the last step checks that the load still runs.
    WhenCancelShows steps(*page,
        { key(Qt::Key_Escape), key(Qt::Key_Return), key(Qt::Key_Space), key(Qt::Key_Q), wait, wait,
            wait, wait, [&](PageLayoutWidget &p, QRect b) {
                stillLoadingAfterKeys = p.isLoading() && p.cancelButtonArea() == b;
                windowClick(p, b.center());
            } });
    EXPECT_FALSE(load(path));

    EXPECT_TRUE(steps.isDone());
    // The read stopped where it was, inside the source's statement: its layer was not read.
    EXPECT_TRUE(problem.endsWith(QStringLiteral("the load was cancelled")))
        << problem.toStdString();
    EXPECT_TRUE(stillLoadingAfterKeys);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(path, slow.path());
    EXPECT_EQ(LayoutState::of(*page), before);
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(replacedInside);
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(log.between("load", "loaded").isEmpty());
    ASSERT_TRUE(settle(*page, *map));
    EXPECT_EQ(log.after("loaded"), QStringList({ "page:before", "page:after" }));
    EXPECT_TRUE(page->renderFailure().isEmpty());
    // Checked again after the event loop has run freely: the keys were discarded, not held back
    // and delivered once the load was over.
    EXPECT_EQ(keys, 0);
    window.removeEventFilter(&counter);
    page->removeEventFilter(&counter);
}

TEST_F(Cancelling, AClickOnTheButtonStopsWhatSQLiteTakesLongOverWithinSeconds)
{
    const struct
    {
        const char *name;
        SlowGeoPackage::Kind kind;
    } cases[] = { { "a schema of many views", SlowGeoPackage::Kind::ManyViews },
        { "rows searched through long strings", SlowGeoPackage::Kind::CostlyRows } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SlowGeoPackage slow(c.kind);
        ASSERT_TRUE(slow.isMade());
        QString problem;
        page->setDocumentReader(
            [&](const QString &p, const LoadProgress &progress, const std::atomic<bool> &cancel) {
                DocumentContent content = readDocument(p, progress, &cancel);
                problem = content.page->focusGeoMap()->layers().at(0).problem;
                return content;
            });
        const LayoutState before = LayoutState::of(*page);
        replaced = 0;
        QElapsedTimer sinceClick;
        WhenCancelShows click(*page, { [&](PageLayoutWidget &p, QRect b) {
            // Started right before the click, so the time the load took to bring up the button is
            // not counted.
            sinceClick.start();
            windowClick(p, b.center());
        } });
        QString path = slow.path();
        EXPECT_FALSE(load(path));
        // Stops the test if the click never came, since the elapsed time of a timer that was not
        // started means nothing.
        ASSERT_TRUE(click.isDone());
        // Left alone, either read takes minutes at the least; a cancel stops SQLite at its next
        // hundred steps.
        EXPECT_LT(sinceClick.elapsed(), 5000);
        EXPECT_TRUE(problem.endsWith(QStringLiteral("the load was cancelled")))
            << problem.toStdString();
        EXPECT_EQ(LayoutState::of(*page), before);
        EXPECT_EQ(replaced, 1);
        // Lets the draw of this case end before the next one records its state and loads again.
        ASSERT_TRUE(settle(*page, *map));
    }
}
