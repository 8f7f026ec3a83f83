/*
 * Drives mouse gestures on a map view and a page view in one window, and checks which extents they
 * give and when the views draw. A press raises MouseDown, whose handler calls DragRectangle or
 * Pan; that call returns once the gesture has ended, and so does the press in the test. The moves
 * and the release are therefore handed to whileTracking before the press is made. The fixture's
 * log takes down draw events and the marks set around a gesture, and settle lets draws finish
 * before the log is read for them.
 */
#include "WidgetTestSupport.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

using namespace orvada;
using namespace testing_support;

namespace {

// Adds a line edit beside the two views, as a third widget that could take input while a gesture
// runs.
struct Gestures : TwoViewsTest
{
    // The window comes from the base class, so it exists before this initializer runs; as the
    // parent it also deletes the edit.
    QLineEdit *edit = new QLineEdit(&window);

    void SetUp() override
    {
        edit->setGeometry(0, 305, 100, 20);
        // Without scroll bars the viewport is the whole widget, so the pixels of the mouse events
        // are also the pixels mapPoint reckons with.
        map->setShowScrollbars(false);
        showViews(300);
    }

    // Draw events are logged as the view's name with ":before" or ":after", so plain marks such as
    // "start" do not count, and an empty list gives false.
    bool hasDrawEvent(const QStringList &events)
    {
        return std::any_of(events.begin(), events.end(), [](const QString &e) {
            return e.endsWith(QStringLiteral(":before")) || e.endsWith(QStringLiteral(":after"));
        });
    }
};

// Map units under a pixel of a map view, worked out from its extent and size alone.
QPointF mapPoint(const MapViewWidget &view, QPoint pixel)
{
    // Pixel y grows downwards and map y upwards, so x is counted from xMin but y from yMax. With
    // an extent of 0..20 by 0..10 on 400 x 200 pixels, pixel (100, 50) is x = 100 * 20 / 400 = 5
    // and y = 10 - 50 * 10 / 200 = 7.5.
    const ExtentRect e = view.Extent();
    const QSize size = view.viewport().size();
    return { e.xMin() + pixel.x() * e.width() / size.width(),
        e.yMax() - pixel.y() * e.height() / size.height() };
}

// A grabbed image is stored in device pixels while the tests think in logical ones. At a ratio of
// 2, logical (100, 50) is read at (200, 100).
QColor pixelAt(const QImage &image, QPoint logical)
{
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(logical.x() * ratio), int(logical.y() * ratio));
}

} // namespace

TEST_F(Gestures, DragRectangleFollowsTheMouseWithARubberBandAndReturnsTheRectangle)
{
    struct Row
    {
        const char *name;
        QPoint press, release;
    };
    // The same two corners in both directions: the result must be a proper rectangle whichever
    // corner the drag began at.
    const Row rows[] = {
        { "down and right", { 60, 50 }, { 200, 150 } },
        { "up and left", { 200, 150 }, { 60, 50 } },
    };
    for (const Row &row : rows) {
        log.events.clear();
        // Worked out anew for every row, because the handler of the first row leaves the map at
        // the rectangle it dragged.
        const QPointF a = mapPoint(*map, row.press);
        const QPointF b = mapPoint(*map, row.release);
        // Min and max are needed even when dragging down and right: the upper pixel has the larger
        // map y, so the press gives yMax there.
        const ExtentRect expected(std::min(a.x(), b.x()), std::min(a.y(), b.y()),
            std::max(a.x(), b.x()), std::max(a.y(), b.y()));
        ExtentRect dragged;
        // Runs inside the mousePress below. A failing ASSERT_EQ here leaves the lambda alone, not
        // the test.
        const auto connection
            = QObject::connect(map, &MapViewWidget::MouseDown, [&](qint32 button) {
                  ASSERT_EQ(button, 1);
                  log.mark(QStringLiteral("drag"));
                  dragged = log.call([&] { return map->DragRectangle(); });
                  log.mark(QStringLiteral("dragged"));
                  log.call([&] { map->setExtent(dragged); });
              });
        // Taken before the press, so it shows the middle of the rectangle without the band.
        const QImage before = map->grab().toImage();
        QColor banded;
        whileTracking([&] {
            QTest::mouseMove(map, (row.press + row.release) / 2);
            QTest::mouseMove(map, row.release);
            // The point halfway, (130, 100) in both rows, lies well inside the rectangle, so a
            // band that painted its outline alone would not change it.
            banded = pixelAt(map->grab().toImage(), (row.press + row.release) / 2);
            // Draws asked for meanwhile wait for the gesture's end: the draw's first step
            // comes and goes without beginning it.
            log.call([&] { map->Redraw(); });
            EXPECT_TRUE(deliverPosted());
            // Read inside the gesture, after posted events were delivered: the request is still
            // there, and the draw has not begun.
            EXPECT_TRUE(map->isDrawPending() && !map->isDrawing()) << row.name;
            QTest::mouseRelease(map, Qt::LeftButton, {}, row.release);
        });
        QTest::mousePress(map, Qt::LeftButton, {}, row.press);
        // The handler refers to locals of this row, so it must be gone before the next row presses
        // the mouse.
        QObject::disconnect(connection);

        EXPECT_NE(banded, pixelAt(before, (row.press + row.release) / 2)) << row.name;
        // Relative to the extent's width, since the rounding error of doubles grows with the size
        // of the numbers.
        const double tolerance = 1e-9 * map->Extent().width();
        EXPECT_NEAR(dragged.xMin(), expected.xMin(), tolerance) << row.name;
        EXPECT_NEAR(dragged.yMin(), expected.yMin(), tolerance) << row.name;
        EXPECT_NEAR(dragged.xMax(), expected.xMax(), tolerance) << row.name;
        EXPECT_NEAR(dragged.yMax(), expected.yMax(), tolerance) << row.name;
        EXPECT_TRUE(log.between("drag", "dragged").isEmpty()) << row.name;
        ASSERT_TRUE(settle(*map));
        // The Redraw asked for during the drag and the setExtent after it come to a single draw.
        EXPECT_EQ(log.after("dragged"), QStringList({ "map:before", "map:after" })) << row.name;
        // The rubber band is gone.
        EXPECT_EQ(map->grab().toImage().size(), before.size());
    }
}

// A release on the pixel of the press gives no rectangle, so DragRectangle answers with half the
// shown extent, centred on the click. With 0..20 shown and a click at x = 5, the answer is 0..10.
TEST_F(Gestures, ClickWithoutDragZoomsInByTwoAboutTheClick)
{
    const ExtentRect shown = map->Extent();
    const QPoint click(100, 120);
    const QPointF centre = mapPoint(*map, click);
    QObject::connect(map, &MapViewWidget::MouseDown, [&](qint32 button) {
        if (button == 1)
            log.call([&] { map->setExtent(map->DragRectangle()); });
    });
    whileTracking([&] { QTest::mouseRelease(map, Qt::LeftButton, {}, click); });
    QTest::mousePress(map, Qt::LeftButton, {}, click);
    // Half the shown width and height keep the view's aspect, so setExtent has nothing to widen
    // and the extent can be compared directly.
    expectExtent(*map,
        ExtentRect::fromCenter(centre.x(), centre.y(), shown.width() / 2, shown.height() / 2),
        "click");
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.events, QStringList({ "map:before", "map:after" }));
}

TEST_F(Gestures, PanMovesTheLastImageWithTheMouseThenDrawsAtThePannedExtent)
{
    const ExtentRect shown = map->Extent();
    // Serves for y as well, because the shown extent has the aspect of the viewport.
    const double unitsPerPixel = shown.width() / map->viewport().width();
    QObject::connect(map, &MapViewWidget::MouseDown, [&](qint32 button) {
        if (button != 2)
            return;
        // The marks fence off the time Pan runs, so that draws inside it can be told from the one
        // it leaves behind.
        log.mark(QStringLiteral("pan"));
        log.call([&] { map->Pan(); });
        log.mark(QStringLiteral("panned"));
    });
    const QImage before = map->grab().toImage();
    QImage during;
    whileTracking([&] {
        QTest::mouseMove(map, { 120, 110 });
        QTest::mouseMove(map, { 140, 120 });
        // Grabbed at the last position of the mouse; the release comes at the same point, so the
        // final shift is the one seen here.
        during = map->grab().toImage();
        // Following the mouse asks for no draw.
        EXPECT_FALSE(map->isDrawPending());
        QTest::mouseRelease(map, Qt::RightButton, {}, { 140, 120 });
    });
    QTest::mousePress(map, Qt::RightButton, {}, { 100, 100 });

    // The mouse went from (100, 100) to (140, 120), so what was at a point before is now 40 pixels
    // right and 20 down: (30, 40) is found at (70, 60).
    for (const QPoint at : { QPoint(30, 40), QPoint(100, 100), QPoint(150, 60) })
        EXPECT_EQ(pixelAt(during, at + QPoint(40, 20)), pixelAt(before, at));
    // The contents follow the mouse, so the extent goes the other way: 40 pixels to lower x, and
    // 20 to higher y because map y points up.
    expectExtent(*map,
        { shown.xMin() - 40 * unitsPerPixel, shown.yMin() + 20 * unitsPerPixel,
            shown.xMax() - 40 * unitsPerPixel, shown.yMax() + 20 * unitsPerPixel },
        "panned");
    EXPECT_TRUE(log.between("pan", "panned").isEmpty());
    ASSERT_TRUE(settle(*map));
    EXPECT_EQ(log.after("panned"), QStringList({ "map:before", "map:after" }));
}

TEST_F(Gestures, NoDrawOfEitherViewStartsOrEndsWhileAGestureRunsOnTheOther)
{
    // A gesture on one view, together with what is needed to start, hold and observe a draw of the
    // other.
    struct Row
    {
        const char *name;
        QWidget *gestureView;
        Qt::MouseButton button;
        std::function<void()> gesture;
        QString other;
        std::function<void()> otherRedraw;
        std::function<void(DrawScheduler::WorkerHook)> holdOther;
        std::function<bool()> otherDrawing;
        std::function<bool()> otherFrameWaiting;
    };
    const Row rows[] = {
        { "rectangle on the page", page, Qt::LeftButton, [&] { page->DragRectangle(); }, "map",
            [&] { map->Redraw(); }, [&](auto hook) { map->setRenderHook(hook); },
            [&] { return map->isDrawing(); }, [&] { return map->isFrameWaiting(); } },
        { "pan on the map", map, Qt::RightButton, [&] { map->Pan(); }, "page",
            [&] { page->View()->Redraw(); }, [&](auto hook) { page->setRenderHook(hook); },
            [&] { return page->isDrawing(); }, [&] { return page->isFrameWaiting(); } },
    };
    for (const Row &row : rows) {
        log.events.clear();
        // The hold is shared by the rows and was released in the one before, so it is closed and
        // its count set back to zero.
        hold.held = true;
        hold.started = 0;
        row.holdOther(hold.hook());
        // The other view's draw has begun; its render is held until the gesture runs.
        log.call(row.otherRedraw);
        // Waits until a worker has really entered the render; otherwise the gesture could begin
        // with no draw under way and the row would show nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.started.load() == 1; })) << row.name;
        const QString began = row.other + ":before";
        // The begin is logged before the gesture, so what could still slip into the gesture is the
        // matching ":after".
        EXPECT_EQ(log.events, QStringList({ began })) << row.name;

        // Two connects are needed since the signals belong to different classes; both handlers do
        // the same.
        auto connection = row.gestureView == page
            ? QObject::connect(page, &PageLayoutWidget::MouseDown,
                [&] {
                    log.mark("start");
                    log.call(row.gesture);
                    log.mark("end");
                })
            : QObject::connect(map, &MapViewWidget::MouseDown, [&] {
                  log.mark("start");
                  log.call(row.gesture);
                  log.mark("end");
              });
        bool frameCame = false;
        bool stillDrawing = false;
        whileTracking([&] {
            QTest::mouseMove(row.gestureView, { 150, 150 });
            // The render finishes meanwhile; its end waits for the gesture's.
            hold.release();
            // Waiting turns the event loop inside the gesture, which gives the finished frame
            // every chance to be taken too early.
            frameCame = QTest::qWaitFor(row.otherFrameWaiting);
            EXPECT_TRUE(deliverPosted());
            // A frame that has come while the view still counts as drawing means the end of the
            // draw was put off, not lost.
            stillDrawing = row.otherDrawing();
            QTest::mouseMove(row.gestureView, { 160, 170 });
            QTest::mouseRelease(row.gestureView, row.button, {}, { 160, 170 });
        });
        QTest::mousePress(row.gestureView, row.button, {}, { 100, 100 });
        // The handler refers to this row's values, and the other row connects its own.
        QObject::disconnect(connection);
        // An empty hook takes the hold off again, so later renders of this view run freely.
        row.holdOther({});

        // Without a frame waiting, a log free of draw events would prove nothing: the render might
        // simply not have finished.
        EXPECT_TRUE(frameCame) << row.name;
        EXPECT_TRUE(stillDrawing) << row.name;
        EXPECT_FALSE(hasDrawEvent(log.between("start", "end"))) << row.name;
        ASSERT_TRUE(settle(*page, *map)) << row.name;
        // Contains, not an exact list, because the gesture may leave a draw of its own view behind
        // as well.
        EXPECT_TRUE(log.after("end").contains(row.other + ":after")) << row.name;
    }
}

TEST_F(Gestures, TrackingDropsKeysOtherButtonsAndInputToOtherWidgets)
{
    // With the focus on the edit, typed keys would normally end up in its text.
    edit->setFocus();
    int mapPresses = 0;
    int pagePresses = 0;
    QObject::connect(page, &PageLayoutWidget::MouseDown, [&] { ++pagePresses; });
    // Counts all buttons but starts a drag for the left one, so a middle press that got through
    // would show in the count without starting a second gesture.
    QObject::connect(map, &MapViewWidget::MouseDown, [&](qint32 button) {
        ++mapPresses;
        if (button == 1)
            log.call([&] { map->DragRectangle(); });
    });
    bool stillTracking = false;
    whileTracking([&] {
        QTest::keyClicks(edit, QStringLiteral("typed"));
        QTest::keyClick(map, Qt::Key_Escape);
        QTest::mouseMove(map, { 150, 150 });
        QTest::mousePress(map, Qt::MiddleButton, {}, { 150, 150 });
        QTest::mouseRelease(map, Qt::MiddleButton, {}, { 150, 150 });
        QTest::mousePress(page, Qt::RightButton, {}, { 50, 50 });
        // Had this press got through, pagePresses would be 1.
        QTest::mouseRelease(page, Qt::RightButton, {}, { 50, 50 });
        // Only the release of the button that went down ends it.
        stillTracking = QWidget::mouseGrabber() == map;
        QTest::mouseRelease(map, Qt::LeftButton, {}, { 200, 200 });
    });
    QTest::mousePress(map, Qt::LeftButton, {}, { 100, 100 });

    EXPECT_TRUE(stillTracking);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(edit->text(), QString());
    // The one press is the left one that started the drag.
    EXPECT_EQ(mapPresses, 1);
    EXPECT_EQ(pagePresses, 0);
    // Input flows again afterwards.
    QTest::keyClicks(edit, QStringLiteral("ok"));
    EXPECT_EQ(edit->text(), QStringLiteral("ok"));
    ASSERT_TRUE(settle(*page, *map));
}

TEST_F(Gestures, MouseDownCarriesButtonShiftMaskPixelsAndWorldPoint)
{
    // The arguments of one MouseDown in the order the signal passes them, so that presses on both
    // views can be kept in one list.
    struct Press
    {
        qint32 button, shift, x, y;
        double worldX, worldY;
    };
    std::vector<Press> presses;
    QObject::connect(map, &MapViewWidget::MouseDown,
        [&](qint32 b, qint32 s, qint32 x, qint32 y, double wx, double wy) {
            presses.push_back({ b, s, x, y, wx, wy });
        });
    QObject::connect(page, &PageLayoutWidget::MouseDown,
        [&](qint32 b, qint32 s, qint32 x, qint32 y, double wx, double wy) {
            presses.push_back({ b, s, x, y, wx, wy });
        });
    // The handlers start no gesture, so a whole click can be sent without whileTracking.
    QTest::mouseClick(map, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, { 30, 40 });
    QTest::mouseClick(map, Qt::MiddleButton, Qt::AltModifier, { 31, 41 });
    QTest::mouseClick(page, Qt::RightButton, {}, { 1, 1 });
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].button, 1);
    // Shift counts 1 and Control 2, together 3; Alt on the next click counts 4.
    EXPECT_EQ(presses[0].shift, 3);
    EXPECT_EQ(presses[0].x, 30);
    EXPECT_EQ(presses[0].y, 40);
    const double tolerance = 1e-9 * map->Extent().width();
    EXPECT_NEAR(presses[0].worldX, mapPoint(*map, { 30, 40 }).x(), tolerance);
    EXPECT_NEAR(presses[0].worldY, mapPoint(*map, { 30, 40 }).y(), tolerance);
    // The buttons are bit values too: left 1, right 2, middle 4.
    EXPECT_EQ(presses[1].button, 4);
    EXPECT_EQ(presses[1].shift, 4);
    // Near the page view's top left corner, in page units (y down).
    const double unitsPerPixel = page->Extent().width() / page->width();
    EXPECT_EQ(presses[2].button, 2);
    // Pixel (1, 1) is one pixel from the corner; y is added to yMin here, where mapPoint would
    // take it from yMax.
    EXPECT_NEAR(presses[2].worldX, page->Extent().xMin() + unitsPerPixel, 1e-9);
    EXPECT_NEAR(presses[2].worldY, page->Extent().yMin() + unitsPerPixel, 1e-9);
    // Clicks alone ask for no draw in either view.
    EXPECT_TRUE(log.events.isEmpty());
}

TEST_F(Gestures, PageDragAndPanWorkInPageUnitsWithYDown)
{
    const ExtentRect shown = page->Extent();
    const double perPixel = shown.width() / page->width();
    ExtentRect dragged;
    // One handler serves both gestures. The dragged rectangle is not set as the extent, so the pan
    // below still starts from the extent first read.
    QObject::connect(page, &PageLayoutWidget::MouseDown, [&](qint32 button) {
        if (button == 1)
            dragged = log.call([&] { return page->DragRectangle(); });
        else
            log.call([&] { page->Pan(); });
    });
    whileTracking([&] { QTest::mouseRelease(page, Qt::LeftButton, {}, { 40, 30 }); });
    // Dragged up and left, from (140, 90) to (40, 30). At 0.5 units a pixel and a corner at 0, 0
    // the result would be 20..70 by 15..45, with no flip of y.
    QTest::mousePress(page, Qt::LeftButton, {}, { 140, 90 });
    const double tolerance = 1e-9 * shown.width();
    EXPECT_NEAR(dragged.xMin(), shown.xMin() + 40 * perPixel, tolerance);
    EXPECT_NEAR(dragged.yMin(), shown.yMin() + 30 * perPixel, tolerance);
    EXPECT_NEAR(dragged.xMax(), shown.xMin() + 140 * perPixel, tolerance);
    EXPECT_NEAR(dragged.yMax(), shown.yMin() + 90 * perPixel, tolerance);

    // Dragging the page down and right shows what lay above and left of it.
    whileTracking([&] {
        QTest::mouseMove(page, { 130, 120 });
        QTest::mouseRelease(page, Qt::RightButton, {}, { 130, 120 });
    });
    QTest::mousePress(page, Qt::RightButton, {}, { 100, 100 });
    // The mouse goes 30 pixels right and 20 down, and both are subtracted: on the map the y part
    // would be added.
    expectExtent(*page,
        { shown.xMin() - 30 * perPixel, shown.yMin() - 20 * perPixel, shown.xMax() - 30 * perPixel,
            shown.yMax() - 20 * perPixel },
        "page panned");
    ASSERT_TRUE(settle(*page));
    // One draw in all, for the pan; the rectangle drag asked for none.
    EXPECT_EQ(log.events, QStringList({ "page:before", "page:after" }));
}

TEST_F(Gestures, AModalWindowOpenedDuringADragEndsItAndTakesTheInput)
{
    // As the error report does when a handler fails while the user drags: it opens over the
    // window, and a click on its button through its window closes it.
    bool clickedThrough = false;
    bool closedByForce = false;
    ExtentRect dragged;
    const auto connection = QObject::connect(map, &MapViewWidget::MouseDown,
        [&] { dragged = log.call([&] { return map->DragRectangle(); }); });
    whileTracking([&] {
        QTest::mouseMove(map, { 120, 110 });
        QMessageBox box(QMessageBox::Critical, QString(), QStringLiteral("Run-time error"),
            QMessageBox::Ok, &window);
        // Fires from the event loop that exec runs. The box is the context object, so the timer is
        // dropped if the box goes first.
        QTimer::singleShot(0, &box, [&] {
            if (!QTest::qWaitForWindowExposed(&box))
                return;
            QWidget *ok = box.button(QMessageBox::Ok);
            // Sent to the box's window rather than to the button, so the click takes Qt's way from
            // window to widget, where a mouse grab still held by the map would catch it.
            QTest::mouseClick(
                box.windowHandle(), Qt::LeftButton, {}, ok->mapTo(&box, ok->rect().center()));
        });
        // Should the click not get through, the box is closed anyway, so the test ends.
        QTimer::singleShot(3000, &box, [&] {
            closedByForce = true;
            box.done(QMessageBox::Ok);
        });
        // A forced close also gives Ok, so the flag is what tells the two apart.
        clickedThrough = box.exec() == QMessageBox::Ok && !closedByForce;
    });
    // No release is sent anywhere in this test; the press returns because the box ended the drag.
    QTest::mousePress(map, Qt::LeftButton, {}, { 60, 60 });
    QObject::disconnect(connection);
    EXPECT_TRUE(clickedThrough);
    EXPECT_FALSE(closedByForce);
    // The drag ended where the pointer was when the box opened.
    EXPECT_GT(dragged.width(), 0);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}
