#pragma once

#include "orvada/model/RasterData.h"

#include <array>

namespace orvada::raster {

// The shape of a block's cells on the ground: a step of a column and of a row in the source's
// coordinates (x, y), and, for longitudes and latitudes, the latitude of the block's first row
// and its change a row, so that a cell's size is taken in metres where it lies.
struct CellGeometry
{
    std::array<double, 2> column { 1, 0 }, row { 0, -1 };
    bool geographic = false;
    double latitude = 0, latitudeStep = 0; // degrees, of the rows' centres
};

// The light on each cell of a block of elevations (width × height, row after row; NaN where
// there is none): 0 (turned from the light, or in its own shadow's angle) to 1 (facing it),
// from the slope of a 3 × 3 neighbourhood (Horn's weights); a neighbour that is missing or
// beyond the block counts as the cell itself. NaN where the cell has no elevation.
void hillshade(const float *elevation, int width, int height, const CellGeometry &geometry,
    const RasterHillshade &light, float *shade);

} // namespace orvada::raster
