#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace orvada::raster {

// Moves x, y pairs in place from a block's pixels (x right, y down) to a raster's cells
// (column, row, each cell a unit square); a point without an image becomes non-finite.
using ExactTransform = std::function<void(double *xy, std::size_t points)>;

// Where each pixel centre of a width × height block falls among the source's cells, as the
// warp reads it: exact on a coarse grid of nodes, interpolated between them, and each part of
// the grid split in four until interpolation strays from the exact transform by no more than
// tolerance (cells) at the midpoints of its edges and its centre. Pixels are stored row after
// row, a column and a row each, as offsets from origin (origin + offset is the cell), so that
// floats keep their precision in large rasters. A pixel whose cell cannot be had is NaN.
struct CellMap
{
    double originX = 0, originY = 0;
    std::vector<float> offsets; // 2 a pixel
    std::size_t exactPoints = 0; // how many points went through the exact transform
};

// The coarse grid's step, pixels.
inline constexpr int CoarseStep = 32;

void approximateCells(
    const ExactTransform &exact, int width, int height, double tolerance, CellMap &out);

} // namespace orvada::raster
