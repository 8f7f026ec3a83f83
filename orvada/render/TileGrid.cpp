/*
 * Splits an output region into a regular grid and works out which cells a box touches. A position
 * is turned into tile units by subtracting the region's origin and dividing by the tile size, and
 * tiles are numbered row by row, so tile t is column t % columns of row t / columns. binShapes
 * runs this test over a chunk's dots and shapes, filling the lists by tile and the cost estimates.
 * The grids must keep at least one column and row and a tile size above zero, since these are
 * divisors throughout.
 */
#include "TileGrid.h"

#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    // A tile column or row as a double, held where it converts to int without overflow; the
    // floor without a call to the library's, since every dot of a view is binned.
    int cell(double v, int count)
    {
        // The cast truncates toward zero, so a negative fraction needs one taken off: -0.3 casts
        // to 0, which is above -0.3, and gives -1. Values beyond the grid stop at -1 or count,
        // which callers pull back to the first or last tile.
        const double held = std::clamp(v, -1.0, double(count));
        const int i = int(held);
        return i - (held < i);
    }

} // namespace

// The floor of 1 on both sizes keeps the divisions by tile size defined for an empty region.
TileGrid TileGrid::single(const QRectF &region)
{
    TileGrid grid;
    grid.region = region;
    grid.tileWidth = std::max(1.0, region.width());
    grid.tileHeight = std::max(1.0, region.height());
    return grid;
}

TileGrid TileGrid::over(QSize pixels, int threads, int tilesPerThread, int minimumSide)
{
    TileGrid grid;
    grid.region = QRectF(QPointF(0, 0), QSizeF(pixels));
    const double area = double(pixels.width()) * pixels.height();
    // For 1920 x 1080 pixels, 8 threads and 8 tiles each, the side is sqrt(2073600 / 64) = 180,
    // giving 11 columns and 6 rows; tiles then become 175 by 180 pixels.
    const double side = std::max(
        double(minimumSide), std::sqrt(area / (double(tilesPerThread) * std::max(1, threads))));
    grid.columns = std::max(1, int(std::ceil(pixels.width() / side)));
    grid.rows = std::max(1, int(std::ceil(pixels.height() / side)));
    // Whole pixels a tile, so that tiles are views onto the image; the last row and column
    // take what is left.
    grid.tileWidth = std::max(1.0, std::ceil(double(pixels.width()) / grid.columns));
    grid.tileHeight = std::max(1.0, std::ceil(double(pixels.height()) / grid.rows));
    // Rounding the tile size up can leave fewer tiles needed: 10 pixels in 6 columns gives tiles 2
    // wide, and 5 of them suffice. Without the recount the last tile would start at or past the
    // image's edge.
    grid.columns = std::max(1, int(std::ceil(pixels.width() / grid.tileWidth)));
    grid.rows = std::max(1, int(std::ceil(pixels.height() / grid.tileHeight)));
    return grid;
}

QRectF TileGrid::tile(int t) const
{
    const int c = t % columns, r = t / columns;
    const double x0 = region.left() + c * tileWidth, y0 = region.top() + r * tileHeight;
    // The last tile ends at the region's edge, not a full step on: in the 1920 pixel example it
    // runs from 1750 to 1920.
    const double x1 = c == columns - 1 ? region.right() : x0 + tileWidth;
    const double y1 = r == rows - 1 ? region.bottom() : y0 + tileHeight;
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

int TileGrid::soleTile(const QRectF &box, double reach) const
{
    const double x0 = (box.left() - reach - region.left()) / tileWidth;
    const double x1 = (box.right() + reach - region.left()) / tileWidth;
    const double y0 = (box.top() - reach - region.top()) / tileHeight;
    const double y1 = (box.bottom() + reach - region.top()) / tileHeight;
    // Written as a negated conjunction so that a NaN also ends in -1. Past this test x0 and y0 are
    // not negative, so the casts below round down.
    if (!(x0 >= 0 && y0 >= 0 && x1 < columns && y1 < rows))
        return -1;
    const int c = int(x0), r = int(y0);
    return int(x1) == c && int(y1) == r ? r * columns + c : -1;
}

bool TileGrid::tilesMeeting(
    const QRectF &box, double margin, int &c0, int &c1, int &r0, int &r1) const
{
    const double x0 = (box.left() - margin - region.left()) / tileWidth;
    const double x1 = (box.right() + margin - region.left()) / tileWidth;
    const double y0 = (box.top() - margin - region.top()) / tileHeight;
    const double y1 = (box.bottom() + margin - region.top()) / tileHeight;
    // A box that only touches the left or top edge counts as meeting the grid; one that starts
    // exactly at the far end does not. A NaN coordinate meets nothing.
    if (!(x1 >= 0 && y1 >= 0 && x0 < columns && y0 < rows))
        return false;
    c0 = std::max(0, cell(x0, columns));
    c1 = std::min(columns - 1, cell(x1, columns));
    r0 = std::max(0, cell(y0, rows));
    r1 = std::min(rows - 1, cell(y1, rows));
    return true;
}

void binShapes(Chunk &chunk, const TileGrid &grid, double markerMargin, double strokeMargin)
{
    // Costs start again from zero, but resize leaves lists already in perTile as they are, and the
    // loop below appends to them.
    chunk.perTile.resize(grid.count());
    chunk.tileCost.assign(grid.count(), 0.0);
    auto meeting = [&](double x0, double y0, double x1, double y1, double margin, int &c0, int &c1,
                       int &r0, int &r1) {
        return grid.tilesMeeting(QRectF(QPointF(x0, y0), QPointF(x1, y1)), margin, c0, c1, r0, r1);
    };
    int c0, c1, r0, r1;
    if (chunk.withinTile.empty()) {
        // One set for all: the dots that meet the region.
        std::erase_if(chunk.dots, [&](const Dot &d) {
            return !meeting(d.x0, d.y0, d.x1, d.y1, strokeMargin, c0, c1, r0, r1);
        });
    } else {
        // Each tile reads the dots that meet it along with its own shapes: a dot crossing a
        // tile's edge is in each of the tiles it meets.
        for (const Dot &d : chunk.dots) {
            // When withinTile is not empty it must hold a set for each tile of this grid, as it is
            // indexed by the grid's own tile numbers.
            if (!meeting(d.x0, d.y0, d.x1, d.y1, strokeMargin, c0, c1, r0, r1))
                continue;
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c)
                    chunk.withinTile[r * grid.columns + c].dots.push_back(d);
            }
        }
        chunk.dots.clear();
    }
    for (std::size_t t = 0; t < chunk.withinTile.size() && t < chunk.tileCost.size(); ++t) {
        const Shapes &within = chunk.withinTile[t];
        chunk.tileCost[t] = double(within.points.size()) + DotCost * double(within.dots.size());
    }
    for (std::uint32_t s = 0; s < chunk.shapes.size(); ++s) {
        const Shape &shape = chunk.shapes[s];
        const double margin = shape.kind == ShapeKind::Marker ? markerMargin : strokeMargin;
        if (!meeting(shape.x0, shape.y0, shape.x1, shape.y1, margin, c0, c1, r0, r1))
            continue;
        // A shape's rings lie one after another in the points, so its total is the last ring's end
        // less the first's start: rings at 10 with 5 points and at 15 with 4 make 19 - 10 = 9.
        // Over 2 x 3 tiles each is charged 1.5.
        const double points = shape.ringEnd > shape.ringBegin
            ? double(chunk.rings[shape.ringEnd - 1].first + chunk.rings[shape.ringEnd - 1].count
                - chunk.rings[shape.ringBegin].first)
            : 0.0;
        const double share = points / double((c1 - c0 + 1) * (r1 - r0 + 1));
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                chunk.perTile[r * grid.columns + c].push_back(s);
                chunk.tileCost[r * grid.columns + c] += share;
            }
        }
    }
}

} // namespace orvada
