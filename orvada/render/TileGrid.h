#pragma once

#include "RenderShapes.h"

#include <QRectF>
#include <QSize>

namespace orvada {

// A regular grid of tiles over the region drawn, in output coordinates, and the binning of
// shapes into the tiles their ink meets. Values and pure functions; any thread.
struct TileGrid
{
    QRectF region;
    int columns = 1;
    int rows = 1;
    double tileWidth = 1;
    double tileHeight = 1;

    // One tile over the whole region.
    static TileGrid single(const QRectF &region);
    // Tiles enough that, drawn costliest first, the threads end about together, and few
    // enough that the shapes crossing their edges do not add much.
    static constexpr int TilesPerThread = 8;

    // Whole-pixel tiles over an image of that size: about tilesPerThread for each of threads,
    // and none smaller than minimumSide, so that shapes crossing tile edges do not dominate.
    static TileGrid over(
        QSize pixels, int threads, int tilesPerThread = TilesPerThread, int minimumSide = 64);

    int count() const { return columns * rows; }
    QRectF tile(int t) const;

    // The tile that holds all of box grown by reach, or -1 when it meets the edge of one.
    int soleTile(const QRectF &box, double reach) const;
    // The tiles box grown by margin meets, as columns [c0, c1] and rows [r0, r1]; false when
    // it meets none.
    bool tilesMeeting(const QRectF &box, double margin, int &c0, int &c1, int &r0, int &r1) const;
};

// Lists each shape of chunk in chunk.perTile for every tile its ink meets: a marker's reaches
// markerMargin beyond its point, any other shape's strokeMargin beyond its bounds; moves each
// of chunk's dots into the set of every tile it meets (or, without sets by tile, keeps those
// that meet the region); and guesses each tile's work in chunk.tileCost.
void binShapes(Chunk &chunk, const TileGrid &grid, double markerMargin, double strokeMargin);

// What a dot costs a tile, in the points of a ring drawn: a few cells of each row it covers.
inline constexpr double DotCost = 1;

} // namespace orvada
