/*
 * Pins down the rectangle arithmetic on extents: widening to an aspect, zooming, union,
 * intersection and the check for valid bounds.
 */
#include "components/RuntimeError.h"
#include "orvada/model/Extents.h"

#include <gtest/gtest.h>

using namespace orvada;

TEST(Extents, WidenedToAspectKeepsCentreAndGrowsOnly)
{
    struct Row
    {
        const char *name;
        ExtentRect in;
        double aspect;
        ExtentRect out;
    };
    // The aspect is width over height. A 10 by 10 box at aspect 2 needs a width of 20, so 5 is
    // added on each side and x runs from -5 to 15. At 0.5 the height grows the same way. An aspect
    // of 0 means no widening.
    const Row rows[] = {
        { "wide view widens the height", { 0, 0, 10, 10 }, 2, { -5, 0, 15, 10 } },
        { "tall view widens the width", { 0, 0, 10, 10 }, 0.5, { 0, -5, 10, 15 } },
        { "already at aspect", { 0, 0, 20, 10 }, 2, { 0, 0, 20, 10 } },
        { "flat line takes its height from the width", { 0, 5, 10, 5 }, 2, { 0, 2.5, 10, 7.5 } },
        { "point stays a point", { 3, 4, 3, 4 }, 2, { 3, 4, 3, 4 } },
        { "no aspect leaves it", { 0, 0, 1, 2 }, 0, { 0, 0, 1, 2 } },
    };
    for (const Row &row : rows) {
        const ExtentRect r = widenedToAspect(row.in, row.aspect);
        EXPECT_DOUBLE_EQ(r.xMin(), row.out.xMin()) << row.name;
        EXPECT_DOUBLE_EQ(r.yMin(), row.out.yMin()) << row.name;
        EXPECT_DOUBLE_EQ(r.xMax(), row.out.xMax()) << row.name;
        EXPECT_DOUBLE_EQ(r.yMax(), row.out.yMax()) << row.name;
    }
}

TEST(Extents, WideningTwiceChangesNothing)
{
    // A write-back of a widened extent must not creep when it is widened again.
    const ExtentRect once = widenedToAspect({ 1, 2, 7, 3 }, 515.0 / 402.0);
    EXPECT_EQ(widenedToAspect(once, 515.0 / 402.0).width(), once.width());
}

TEST(Extents, ZoomAndUnion)
{
    // The point zoomed about stays put: 10 remains 10, while 0 moves to 10 - 10 * 0.5 = 5.
    EXPECT_EQ(zoomedAbout({ 0, 0, 10, 10 }, 0.5, 10, 10), ExtentRect(5, 5, 10, 10));
    EXPECT_EQ(united({ 0, 0, 1, 1 }, { -1, 2, 0, 3 }), ExtentRect(-1, 0, 1, 3));
    // Rectangles that share only a corner count as intersecting.
    EXPECT_TRUE(intersects({ 0, 0, 1, 1 }, { 1, 1, 2, 2 }));
    EXPECT_FALSE(intersects({ 0, 0, 1, 1 }, { 1.5, 0, 2, 1 }));
}

TEST(Extents, RequireValidRefusesBadRectangles)
{
    // Zero width and height are valid. Only a minimum above its maximum is refused, as 2 against 1
    // below.
    EXPECT_NO_THROW(requireValid({ 1, 1, 1, 1 }));
    try {
        requireValid({ 2, 0, 1, 1 });
        FAIL() << "negative width accepted";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), ErrorNumber::InvalidExtent);
    }
}
