/*
 * Checks, without any widget, the arithmetic between pixels and world units, the cursor codes and
 * the painting of an old image at a new extent. Most cases use a world of 200 x 100 on 400 x 200
 * pixels, 2 pixels to a unit, so the expected numbers can be worked out by hand. YAxis::Up stands
 * for a map and YAxis::Down for a page; ViewTransform hides that difference from the functions
 * that take one.
 */
#include "components/RuntimeError.h"
#include "orvada/widgets/MousePointer.h"
#include "orvada/widgets/ViewCanvas.h"
#include "orvada/widgets/ViewGeometry.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace orvada;

namespace {

void expectRect(const ExtentRect &got, const ExtentRect &want, const char *what)
{
    // Compared to within a few units in the last place, so rounding in the conversions does not
    // count as an error.
    EXPECT_DOUBLE_EQ(got.xMin(), want.xMin()) << what;
    EXPECT_DOUBLE_EQ(got.yMin(), want.yMin()) << what;
    EXPECT_DOUBLE_EQ(got.xMax(), want.xMax()) << what;
    EXPECT_DOUBLE_EQ(got.yMax(), want.yMax()) << what;
}

} // namespace

TEST(ViewTransform, MapYRunsUpAndPageYRunsDown)
{
    const ViewTransform map({ 0, 0, 200, 100 }, QSizeF(400, 200), YAxis::Up);
    EXPECT_EQ(map.toWorld(QPointF(0, 0)), QPointF(0, 100));
    EXPECT_EQ(map.toWorld(QPointF(400, 200)), QPointF(200, 0));
    // With y running up, 75 lies 25 below the top edge of 100, and 25 x 2 gives pixel 50. On the
    // page below, y counts from the top, so 75 x 2 gives 150.
    EXPECT_EQ(map.toPixel(QPointF(50, 75)), QPointF(100, 50));

    const ViewTransform page({ 0, 0, 200, 100 }, QSizeF(400, 200), YAxis::Down);
    EXPECT_EQ(page.toWorld(QPointF(0, 0)), QPointF(0, 0));
    EXPECT_EQ(page.toPixel(QPointF(50, 75)), QPointF(100, 150));
    EXPECT_EQ(page.toPixel(ExtentRect(0, 0, 100, 50)), QRectF(0, 0, 200, 100));
}

TEST(ViewGeometry, DraggedRectangleIsNormalisedWhicheverWayTheDragRuns)
{
    const ViewTransform view({ 0, 0, 200, 100 }, QSizeF(400, 200), YAxis::Up);
    struct Row
    {
        const char *name;
        QPoint start, end;
    };
    // The same two corners taken in four orders. Pixels 100 and 300 are x 50 and 150; pixels 40
    // and 140 are y 80 and 30, which have to be swapped to give yMin below yMax.
    const Row rows[] = {
        { "down and right", { 100, 40 }, { 300, 140 } },
        { "up and left", { 300, 140 }, { 100, 40 } },
        { "down and left", { 300, 40 }, { 100, 140 } },
        { "up and right", { 100, 140 }, { 300, 40 } },
    };
    for (const Row &row : rows)
        expectRect(draggedRectangle(view, row.start, row.end), { 50, 30, 150, 80 }, row.name);
}

TEST(ViewGeometry, ClickWithoutDragZoomsInByTwoAboutTheClick)
{
    // A click at pixel (100, 50) is the point (50, 75). Half of 200 x 100 about it is 0 to 100 in
    // x and 50 to 100 in y.
    const ViewTransform view({ 0, 0, 200, 100 }, QSizeF(400, 200), YAxis::Up);
    // Within the click tolerance the release point does not matter.
    expectRect(draggedRectangle(view, { 100, 50 }, { 100, 50 }), { 0, 50, 100, 100 }, "still");
    expectRect(draggedRectangle(view, { 100, 50 }, { 102, 48 }), { 0, 50, 100, 100 }, "jitter");
    // One step beyond it in one direction is a drag: a flat rectangle.
    const ExtentRect flat = draggedRectangle(view, { 100, 50 }, { 103, 50 });
    // Three pixels are 1.5 units wide, and there is no height. The flat rectangle is returned as
    // it is; giving it a height is left to the step that shows it.
    EXPECT_DOUBLE_EQ(flat.height(), 0);
    EXPECT_DOUBLE_EQ(flat.width(), 1.5);
}

TEST(ViewGeometry, PanMovesTheWorldWithTheMouse)
{
    const ExtentRect extent { 0, 0, 200, 100 };
    // A drag of (40, 20) pixels is 20 x 10 units. On the map x falls by 20 and y rises by 10; on
    // the page, where y runs down, y falls by 10.
    const ViewTransform map(extent, QSizeF(400, 200), YAxis::Up);
    // Dragging right and down shows what lay left and above.
    expectRect(pannedExtent(extent, map, { 40, 20 }), { -20, 10, 180, 110 }, "map");
    const ViewTransform page(extent, QSizeF(400, 200), YAxis::Down);
    expectRect(pannedExtent(extent, page, { 40, 20 }), { -20, -10, 180, 90 }, "page");
}

TEST(ViewGeometry, PointKeepsTheScaleAndMovesTheCentre)
{
    const ExtentRect shown { 0, 0, 40, 20 };
    // A point has no size of its own, so it takes the 40 x 20 now shown: 5 - 20 to 5 + 20 in x and
    // 5 - 10 to 5 + 10 in y.
    expectRect(extentToKeep({ 5, 5, 5, 5 }, shown), { -15, -5, 25, 15 }, "point");
    expectRect(extentToKeep({ 0, 5, 10, 5 }, shown), { 0, 5, 10, 5 }, "flat kept as given");
    // Nothing to widen from: a unit height at the view's aspect.
    expectRect(shownExtent({ 1, 1, 1, 1 }, 2), { 0, 0.5, 2, 1.5 }, "bare point");
    expectRect(shownExtent({ 0, 0, 10, 10 }, 2), { -5, 0, 15, 10 }, "widened");
}

TEST(MousePointer, KnownCodesAndUnknownOnes)
{
    // Code 0 is known but names no shape, so it gives an empty result, while an unknown code
    // throws. The two must stay distinct.
    EXPECT_EQ(cursorShapeFor(0), std::nullopt);
    EXPECT_EQ(cursorShapeFor(11), Qt::WaitCursor);
    EXPECT_EQ(cursorShapeFor(2), Qt::CrossCursor);
    // The codes have a gap, which 4 falls in, so a check of the lowest and highest code alone
    // would not do.
    for (const qint32 unknown : { -1, 4, 16, 99, 1000 }) {
        try {
            cursorShapeFor(unknown);
            ADD_FAILURE() << "accepted " << unknown;
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), ErrorNumber::InvalidMousePointer);
        }
    }
}

TEST(ViewCanvas, OldImagePlacedWhereItsExtentNowLiesUnlessMagnifiedPastUse)
{
    // An image of the extent (0, 0)-(200, 100), its left half red and right half blue, painted
    // into a 200 x 100 view of other extents.
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    ViewCanvas canvas(Qt::gray);
    // The frame carries its extent, its background of white and its coordinate system. White is
    // what must show where the image does not reach, not the gray given to the canvas.
    canvas.setFrame({ image, { 0, 0, 200, 100 }, Qt::white, QStringLiteral("EPSG:3857") });
    const struct
    {
        const char *name;
        ExtentRect view;
        QRgb left, right; // at pixels (20, 50) and (180, 50)
    } cases[] = {
        { "as rendered", { 0, 0, 200, 100 }, qRgb(255, 0, 0), qRgb(0, 0, 255) },
        { "moved half a view", { 100, 0, 300, 100 }, qRgb(0, 0, 255), qRgb(255, 255, 255) },
        { "zoomed in twice", { 50, 25, 150, 75 }, qRgb(255, 0, 0), qRgb(0, 0, 255) },
        { "zoomed out twice", { -100, -50, 300, 150 }, qRgb(255, 255, 255), qRgb(255, 255, 255) },
        { "magnified past use", { 99, 49, 100.5, 49.75 }, qRgb(255, 255, 255),
            qRgb(255, 255, 255) },
    };
    for (const auto &c : cases) {
        QImage shown(200, 100, QImage::Format_ARGB32_Premultiplied);
        // Black appears in none of the expected colours, so a pixel the canvas failed to paint
        // would be noticed.
        shown.fill(Qt::black);
        QPainter painter(&shown);
        canvas.paint(painter, QRect(0, 0, 200, 100),
            ViewTransform(c.view, QSizeF(200, 100), YAxis::Up), QStringLiteral("EPSG:3857"));
        // Painting has to be finished before the image's pixels are read.
        painter.end();
        EXPECT_EQ(shown.pixel(20, 50), c.left) << c.name;
        EXPECT_EQ(shown.pixel(180, 50), c.right) << c.name;
    }
}
