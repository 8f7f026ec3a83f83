/*
 * Computes, for each pixel centre of a block, the source cell it falls on, while putting far fewer
 * points than pixels through the exact transform where that transform is smooth. approximateCells
 * asks for a coarse grid of nodes in one call, takes the origin from them and hands each rectangle
 * between nodes to Approximation::refine. That either fills the rectangle by bilinear
 * interpolation from its corners or splits it and calls itself. The offsets must be sized and the
 * origin fixed before the first refine, since both ways of writing a pixel index the one and
 * subtract the other.
 */
#include "RasterWarp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orvada::raster {

namespace {

    // A position in whole-raster cells; the origin is subtracted only when a pixel is written, so
    // all comparisons run in full double precision.
    struct Cell
    {
        double x, y;
        bool finite() const { return std::isfinite(x) && std::isfinite(y); }
    };

    class Approximation
    {
    public:
        Approximation(const ExactTransform &exact, int width, double tolerance, CellMap &out)
            : m_exact(exact), m_width(width), m_tolerance(tolerance), m_out(out)
        {
        }

        // Pixels [i0, i1] × [j0, j1], whose corner pixels' cells are known.
        void refine(int i0, int i1, int j0, int j1, Cell c00, Cell c10, Cell c01, Cell c11)
        {
            // The recursion ends here: each pixel left is a corner, so its exact cell is stored
            // without interpolation. A block one pixel wide or high has coinciding corners and
            // writes the same pixel twice, harmlessly.
            if (i1 - i0 <= 1 && j1 - j0 <= 1) {
                put(i0, j0, c00);
                put(i1, j0, c10);
                put(i0, j1, c01);
                put(i1, j1, c11);
                return;
            }
            // Integer halves, so the midpoint may be off centre: columns 0 to 3 give im = 1, and
            // the guess there must be weighted 1/3, not 1/2. With columns 0 to 1, im is 0 and top
            // and bottom merely repeat the left corners.
            const int im = (i0 + i1) / 2, jm = (j0 + j1) / 2;
            // The edges' midpoints and the centre; where the block is one pixel across in a
            // direction, it is split only in the other.
            std::array<double, 10> p = { double(im), double(j0), double(i0), double(jm), double(im),
                double(jm), double(i1), double(jm), double(im), double(j1) };
            exactAtCentres(p);
            const Cell top { p[0], p[1] }, left { p[2], p[3] }, centre { p[4], p[5] },
                right { p[6], p[7] }, bottom { p[8], p[9] };
            // A block with both finite and non-finite points takes neither branch below and is
            // split, so the edge of the transform's domain is followed down to single pixels.
            const bool cornersFinite = c00.finite() && c10.finite() && c01.finite() && c11.finite();
            if (cornersFinite) {
                auto share = [](int at, int from, int to) {
                    return to > from ? double(at - from) / (to - from) : 0;
                };
                const double u = share(im, i0, i1), v = share(jm, j0, j1);
                auto at = [&](double s, double t) {
                    return Cell {
                        (1 - t) * ((1 - s) * c00.x + s * c10.x) + t * ((1 - s) * c01.x + s * c11.x),
                        (1 - t) * ((1 - s) * c00.y + s * c10.y) + t * ((1 - s) * c01.y + s * c11.y)
                    };
                };
                // A little short of the tolerance: the points looked at are not always where
                // interpolation strays most.
                const double bound = 0.9 * m_tolerance;
                auto close = [bound](Cell exact, Cell guess) {
                    return exact.finite() && std::abs(exact.x - guess.x) <= bound
                        && std::abs(exact.y - guess.y) <= bound;
                };
                // These five points are tested first because a split reuses them as corners; the
                // four further ones are asked for only once these pass, and are discarded if the
                // block is split after all.
                if (close(top, at(u, 0)) && close(left, at(0, v)) && close(centre, at(u, v))
                    && close(right, at(1, v)) && close(bottom, at(u, 1))) {
                    // Where the transform bends the other way inside the block (an inflection),
                    // interpolation is right at the midpoints and strays most between them:
                    // the quarter points of the lines through the centre as well.
                    const int iq0 = i0 + (i1 - i0) / 4, iq1 = i1 - (i1 - i0) / 4;
                    const int jq0 = j0 + (j1 - j0) / 4, jq1 = j1 - (j1 - j0) / 4;
                    std::array<double, 8> q = { double(iq0), double(jm), double(iq1), double(jm),
                        double(im), double(jq0), double(im), double(jq1) };
                    exactAtCentres(q);
                    if (close({ q[0], q[1] }, at(share(iq0, i0, i1), v))
                        && close({ q[2], q[3] }, at(share(iq1, i0, i1), v))
                        && close({ q[4], q[5] }, at(u, share(jq0, j0, j1)))
                        && close({ q[6], q[7] }, at(u, share(jq1, j0, j1)))) {
                        fill(i0, i1, j0, j1, c00, c10, c01, c11);
                        return;
                    }
                }
            } else if (!c00.finite() && !c10.finite() && !c01.finite() && !c11.finite()
                && !top.finite() && !left.finite() && !centre.finite() && !right.finite()
                && !bottom.finite()) {
                // Nothing of the block has an image that nine points see: nothing is drawn,
                // rather than every pixel asked.
                fill(i0, i1, j0, j1, c00, c10, c01, c11);
                return;
            }
            // Halves share the middle column or row, so its pixels are written twice. All their
            // corners are already known exactly, so the split itself costs no call to the
            // transform.
            if (i1 - i0 <= 1) {
                refine(i0, i1, j0, jm, c00, c10, left, right);
                refine(i0, i1, jm, j1, left, right, c01, c11);
            } else if (j1 - j0 <= 1) {
                refine(i0, im, j0, j1, c00, top, c01, bottom);
                refine(im, i1, j0, j1, top, c10, bottom, c11);
            } else {
                refine(i0, im, j0, jm, c00, top, left, centre);
                refine(im, i1, j0, jm, top, c10, centre, right);
                refine(i0, im, jm, j1, left, centre, c01, bottom);
                refine(im, i1, jm, j1, centre, right, bottom, c11);
            }
        }

    private:
        // The exact cells of the pixels whose column and row are given, in pairs, in place.
        template <std::size_t N> void exactAtCentres(std::array<double, N> &p)
        {
            // Pixel 16 is asked for at 16.5, its centre, matching the half added to the grid's
            // nodes.
            for (double &c : p)
                c += 0.5;
            m_exact(p.data(), N / 2);
            m_out.exactPoints += N / 2;
        }

        // Subtracting in double before narrowing matters: near cell 200000 a float steps by 1/64
        // of a cell, while an offset of 10.3 keeps about a millionth.
        void put(int i, int j, Cell c)
        {
            float *o = m_out.offsets.data() + 2 * (std::size_t(j) * m_width + i);
            o[0] = float(c.x - m_out.originX);
            o[1] = float(c.y - m_out.originY);
        }

        // A non-finite corner spreads over the whole block, since zero times NaN or infinity is
        // NaN. Corners must therefore be all finite, or the block must be meant to stay empty.
        void fill(int i0, int i1, int j0, int j1, Cell c00, Cell c10, Cell c01, Cell c11)
        {
            const double du = i1 > i0 ? 1.0 / (i1 - i0) : 0, dv = j1 > j0 ? 1.0 / (j1 - j0) : 0;
            const double ox = m_out.originX, oy = m_out.originY;
            for (int j = j0; j <= j1; ++j) {
                const double t = (j - j0) * dv;
                // The row's ends, then steps along it.
                const double ax = (1 - t) * c00.x + t * c01.x - ox,
                             ay = (1 - t) * c00.y + t * c01.y - oy;
                const double bx = (1 - t) * c10.x + t * c11.x - ox,
                             by = (1 - t) * c10.y + t * c11.y - oy;
                float *o = m_out.offsets.data() + 2 * (std::size_t(j) * m_width + i0);
                for (int i = i0; i <= i1; ++i, o += 2) {
                    const double s = (i - i0) * du;
                    o[0] = float(ax + (bx - ax) * s);
                    o[1] = float(ay + (by - ay) * s);
                }
            }
        }

        const ExactTransform &m_exact;
        const int m_width;
        const double m_tolerance;
        CellMap &m_out;
    };

} // namespace

void approximateCells(
    const ExactTransform &exact, int width, int height, double tolerance, CellMap &out)
{
    out.exactPoints = 0;
    out.originX = out.originY = 0;
    if (width <= 0 || height <= 0) {
        out.offsets.clear();
        return;
    }
    out.offsets.assign(2 * std::size_t(width) * height, std::numeric_limits<float>::quiet_NaN());
    // Written as a negation so that NaN is caught along with negative values. At zero, only blocks
    // whose tested points match interpolation exactly are filled; the others are split down to
    // neighbouring pixels.
    if (!(tolerance > 0))
        tolerance = 0;
    // The nodes of the coarse grid: every CoarseStep pixels, and the last pixel of each way.
    auto nodesOf = [](int n) {
        // A length of 100 gives 0, 32, 64, 96 and 99; a length of 1 gives just 0.
        std::vector<int> nodes;
        for (int i = 0; i < n - 1; i += CoarseStep)
            nodes.push_back(i);
        nodes.push_back(n - 1);
        return nodes;
    };
    const std::vector<int> xs = nodesOf(width), ys = nodesOf(height);
    std::vector<double> grid;
    grid.reserve(2 * xs.size() * ys.size());
    for (const int j : ys) {
        for (const int i : xs) {
            grid.push_back(i + 0.5);
            grid.push_back(j + 0.5);
        }
    }
    exact(grid.data(), xs.size() * ys.size());
    out.exactPoints += xs.size() * ys.size();
    for (std::size_t k = 0; k < grid.size(); k += 2) {
        // The first node with a cell decides; if none has one, the origin stays 0, 0. Floor also
        // suits negative cells: -0.3 gives origin -1 and offset 0.7.
        if (std::isfinite(grid[k]) && std::isfinite(grid[k + 1])) {
            // Whole cells, so that an offset's fraction is the cell's own.
            out.originX = std::floor(grid[k]);
            out.originY = std::floor(grid[k + 1]);
            break;
        }
    }
    auto node = [&](std::size_t c, std::size_t r) {
        const std::size_t k = 2 * (r * xs.size() + c);
        return Cell { grid[k], grid[k + 1] };
    };
    Approximation approximation(exact, width, tolerance, out);
    if (xs.size() == 1 && ys.size() == 1) {
        const Cell c = node(0, 0);
        approximation.refine(0, 0, 0, 0, c, c, c, c);
        return;
    }
    for (std::size_t r = 0; r < ys.size(); ++r) {
        const std::size_t r1 = std::min(r + 1, ys.size() - 1);
        for (std::size_t c = 0; c < xs.size(); ++c) {
            const std::size_t c1 = std::min(c + 1, xs.size() - 1);
            // The last node only closes the block before it and starts none. A single column or
            // row has no such neighbour, so it is kept as a block of zero width or height.
            if ((c1 == c && xs.size() > 1) || (r1 == r && ys.size() > 1))
                continue;
            approximation.refine(
                xs[c], xs[c1], ys[r], ys[r1], node(c, r), node(c1, r), node(c, r1), node(c1, r1));
        }
    }
}

} // namespace orvada::raster
