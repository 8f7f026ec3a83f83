/*
 * Keeps the cells as a stack of levels, full resolution first, and answers each read from one of
 * them. Overview i of the info is level i + 1, so both lists must grow together, and -1 selects
 * full resolution. A read checks its window and size, maps the window into the level's cells, then
 * fills dest band by band and row by row, with NaN for no data.
 */
#include "MemoryRaster.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvada::test {

MemoryRaster::MemoryRaster(RasterInfo info, std::vector<float> cells) : m_info(std::move(info))
{
    // An info without bands still needs one band's worth of cells: 4 × 3 wants 12.
    const std::size_t want
        = std::size_t(m_info.width) * m_info.height * std::max<std::size_t>(1, m_info.bands.size());
    if (cells.size() != want)
        throw std::invalid_argument("MemoryRaster: cells do not match the size");
    m_levels.push_back({ m_info.width, m_info.height, std::move(cells) });
}

void MemoryRaster::addOverview(int width, int height)
{
    // The source is full resolution, even when other overviews exist. This reference points into
    // m_levels, so it must not be used after the push_back below.
    const Level &full = m_levels.front();
    const std::size_t bands = m_info.bands.size();
    Level level { width, height, std::vector<float>(std::size_t(width) * height * bands) };
    for (std::size_t b = 0; b < bands; ++b) {
        const float *in = full.cells.data() + b * std::size_t(full.width) * full.height;
        float *out = level.cells.data() + b * std::size_t(width) * height;
        for (int r = 0; r < height; ++r) {
            // When shrinking, the integer bounds meet without gaps: 5 rows into 2 give rows 0 to 1
            // and 2 to 4. The max keeps one row in the block when the overview has more rows than
            // the raster.
            const int y0 = r * full.height / height,
                      y1 = std::max(y0 + 1, (r + 1) * full.height / height);
            for (int c = 0; c < width; ++c) {
                const int x0 = c * full.width / width,
                          x1 = std::max(x0 + 1, (c + 1) * full.width / width);
                double sum = 0;
                int n = 0;
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        const float v = in[std::size_t(y) * full.width + x];
                        if (!std::isnan(v)) {
                            sum += v;
                            ++n;
                        }
                    }
                }
                out[std::size_t(r) * width + c] = n ? float(sum / n) : NAN;
            }
        }
    }
    m_levels.push_back(std::move(level));
    m_info.overviews.push_back(QSize(width, height));
}

RasterRead MemoryRaster::read(std::span<const int> bands, QRect window, int overview, QSize out,
    RasterResampling resampling, const std::atomic<bool> *cancel, float *dest) const
{
    // Counted before the checks, so a read that throws counts too.
    ++reads;
    if (beforeRead)
        beforeRead();
    RasterRead result;
    if (overview < -1 || overview >= int(m_info.overviews.size()) || out.isEmpty()
        || window.isEmpty() || window.left() < 0 || window.top() < 0
        || window.right() >= m_info.width || window.bottom() >= m_info.height)
        throw std::invalid_argument("MemoryRaster: a read outside the raster");
    const Level &level = m_levels[std::size_t(overview + 1)];
    const double fx = double(level.width) / m_info.width, fy = double(level.height) / m_info.height;
    // The window in the level's cells.
    const double lx0 = window.left() * fx, ly0 = window.top() * fy;
    // Level cells per cell out: with a raster 100 wide, an overview 50 wide and a window 40 wide
    // from 20, 10 cells out give lx0 = 10 and sx = 2.
    const double sx = window.width() * fx / out.width(), sy = window.height() * fy / out.height();
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const int band = bands[k];
        if (band < 1 || band > int(m_info.bands.size()))
            throw std::invalid_argument("MemoryRaster: no such band");
        const float *in = level.cells.data() + std::size_t(band - 1) * level.width * level.height;
        // dest is packed in the order asked for, while band numbers start at 1: bands {3, 1} put
        // band 3 first.
        float *o = dest + k * std::size_t(out.width()) * out.height();
        for (int r = 0; r < out.height(); ++r) {
            // Cancelling leaves the finished rows in dest and skips both cellsRead and the
            // warning.
            if (cancel && cancel->load()) {
                result.cancelled = true;
                return result;
            }
            for (int c = 0; c < out.width(); ++c) {
                float v;
                // Averaging needs shrinking on at least one axis; otherwise the nearest cell is
                // taken. On an axis that is not shrunk, the max below still leaves one cell to
                // average.
                if (resampling == RasterResampling::Average && (sx > 1 || sy > 1)) {
                    const int x0 = int(lx0 + c * sx),
                              x1 = std::max(x0 + 1, int(lx0 + (c + 1) * sx));
                    const int y0 = int(ly0 + r * sy),
                              y1 = std::max(y0 + 1, int(ly0 + (r + 1) * sy));
                    double sum = 0;
                    int n = 0;
                    for (int y = y0; y < std::min(y1, level.height); ++y) {
                        for (int x = x0; x < std::min(x1, level.width); ++x) {
                            const float cell = in[std::size_t(y) * level.width + x];
                            if (!std::isnan(cell)) {
                                sum += cell;
                                ++n;
                            }
                        }
                    }
                    v = n ? float(sum / n) : NAN;
                } else {
                    const int x = std::clamp(int(lx0 + (c + 0.5) * sx), 0, level.width - 1);
                    const int y = std::clamp(int(ly0 + (r + 0.5) * sy), 0, level.height - 1);
                    v = in[std::size_t(y) * level.width + x];
                }
                // The cells are floats, so the no-data value is narrowed before comparing: 0.1 as
                // a double would not equal a cell holding 0.1f.
                const std::optional<double> &noData = m_info.bands[std::size_t(band - 1)].noData;
                o[std::size_t(r) * out.width() + c] = noData && v == float(*noData) ? NAN : v;
            }
            ++rowsRead;
            if (afterRow)
                afterRow();
        }
    }
    cellsRead += (long long)out.width() * out.height() * (long long)bands.size();
    if (warningOf)
        result.warning = warningOf(window, overview);
    return result;
}

RasterInfo rasterInfo(int width, int height, int bands, double x0, double y0, double x1, double y1,
    const QString &crs)
{
    RasterInfo info;
    info.width = width;
    info.height = height;
    // The origin is the top left corner and rows run downwards, hence the negative height: a box
    // of 10 by 5 from (0, 0) in 100 × 50 cells gives { 0, 0.1, 0, 5, 0, -0.1 }.
    info.geoTransform = { x0, (x1 - x0) / width, 0, y1, 0, -(y1 - y0) / height };
    info.crs = crs;
    info.bands.resize(std::size_t(bands));
    return info;
}

} // namespace orvada::test
