/*
 * Checks how an image is cut into tiles and how shapes are matched to them. The first test sums
 * the tiles that over() makes; the other two fill the grid's fields by hand, 3 by 2 tiles of 100,
 * so every expected number can be worked out. Tiles count along a row, then down: tile 4 is column
 * 1 of row 1, 1 * 3 + 1.
 */
#include "orvada/render/TileGrid.h"

#include <gtest/gtest.h>

using namespace orvada;

TEST(TileGrid, TilesCoverTheImageInWholePixels)
{
    const struct
    {
        QSize pixels;
        int threads;
    } cases[] = { { { 1920, 1080 }, 14 }, { { 1000, 750 }, 1 }, { { 37, 5 }, 8 }, { { 1, 1 }, 4 },
        { { 3001, 17 }, 3 } };
    for (const auto &c : cases) {
        const TileGrid grid = TileGrid::over(c.pixels, c.threads);
        long area = 0;
        for (int t = 0; t < grid.count(); ++t) {
            const QRectF tile = grid.tile(t);
            // toRect() rounds, so the two are equal only when the tile's edges already lie on
            // whole pixels.
            EXPECT_EQ(tile, QRectF(tile.toRect())) << c.pixels.width();
            EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(c.pixels)).contains(tile));
            EXPECT_FALSE(tile.isEmpty());
            area += tile.toRect().width() * tile.toRect().height();
        }
        EXPECT_EQ(area, long(c.pixels.width()) * c.pixels.height()) << c.pixels.width();
        EXPECT_LE(grid.count(), TileGrid::TilesPerThread * c.threads + grid.columns + grid.rows);
    }
    EXPECT_EQ(TileGrid::single(QRectF(5, 5, 100, 50)).count(), 1);
}

TEST(TileGrid, SoleTileHoldsTheWholeReach)
{
    TileGrid grid;
    grid.region = QRectF(0, 0, 300, 200);
    grid.columns = 3;
    grid.rows = 2;
    grid.tileWidth = grid.tileHeight = 100;
    // With a reach of 2 the rectangle spans 108 to 122 both ways, inside column 1 and row 1.
    EXPECT_EQ(grid.soleTile(QRectF(110, 110, 10, 10), 2), 4);
    EXPECT_EQ(grid.soleTile(QRectF(10, 10, 80, 80), 5), 0);
    EXPECT_EQ(grid.soleTile(QRectF(95, 10, 3, 3), 3), -1); // its reach crosses into tile 1
    EXPECT_EQ(grid.soleTile(QRectF(1, 10, 3, 3), 2), -1); // ... out of the region
    // Far beyond what an int holds: a column computed from it must not be cast before its range is
    // checked.
    EXPECT_EQ(grid.soleTile(QRectF(-1e30, 0, 1, 1), 0), -1);
}

TEST(TileGrid, ShapesAreListedInEveryTileTheirInkMeets)
{
    TileGrid grid;
    grid.region = QRectF(0, 0, 300, 200);
    grid.columns = 3;
    grid.rows = 2;
    grid.tileWidth = grid.tileHeight = 100;
    auto shape = [](ShapeKind kind, float x0, float y0, float x1, float y1) {
        return Shape { kind, 0, 0, 0, x0, y0, x1, y1 };
    };
    const float huge = float(LargestCoordinate);
    Chunk chunk;
    chunk.shapes = {
        shape(ShapeKind::Polygon, 10, 10, 20, 20), // tile 0
        shape(ShapeKind::Polygon, 96, 10, 99, 20), // its stroke reaches tile 1
        shape(ShapeKind::Marker, 150, 120, 150, 120), // tile 4; its marker reaches tile 1
        shape(ShapeKind::Polygon, 400, 10, 500, 20), // outside
        shape(ShapeKind::Polygon, -huge, -huge, huge, huge), // everywhere
    };
    binShapes(chunk, grid, 30, 2);
    // One list a tile, holding indices into chunk.shapes in rising order; shape 3, outside the
    // region, is in none.
    const std::vector<std::vector<std::uint32_t>> expected
        = { { 0, 1, 4 }, { 1, 2, 4 }, { 4 }, { 4 }, { 2, 4 }, { 4 } };
    EXPECT_EQ(chunk.perTile, expected);
}
