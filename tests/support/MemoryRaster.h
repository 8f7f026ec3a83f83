#pragma once

#include "orvada/model/RasterData.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvada::test {

// A raster held in memory, for the render tests and the raster fuzz target: its bands' cells
// at full resolution and at each overview (made by averaging blocks of cells, or given), read
// as a file's would be. read() resamples the window to the size asked for by taking, for each
// cell out, the cell of the level nearest its centre (averaging where asked), and counts what
// it reads; hooks may run before each read and after each row, where a test cancels a draw.
class MemoryRaster final : public RasterData
{
public:
    // bands × height × width cells, band after band, row after row; NaN: no data.
    MemoryRaster(RasterInfo info, std::vector<float> cells);

    // Adds an overview of width × height cells, each the mean of the cells it covers.
    void addOverview(int width, int height);

    const RasterInfo &info() const override { return m_info; }
    RasterRead read(std::span<const int> bands, QRect window, int overview, QSize out,
        RasterResampling resampling, const std::atomic<bool> *cancel, float *dest) const override;

    // Cells handed out by read(), and the reads, in all.
    mutable std::atomic<long long> cellsRead { 0 };
    mutable std::atomic<int> reads { 0 };
    mutable std::atomic<long long> rowsRead { 0 }; // rows of cells out, of any band
    std::function<void()> beforeRead;
    // Runs after each row a read hands out (where a test holds a read under way); checked for
    // cancellation before the next.
    std::function<void()> afterRow;
    // The warning a read of window (full cells) from overview gives, as a file with broken
    // blocks would say.
    std::function<QString(QRect window, int overview)> warningOf;

private:
    struct Level
    {
        int width, height;
        std::vector<float> cells;
    };
    RasterInfo m_info;
    std::vector<Level> m_levels; // full resolution first
};

// The raster's info for a band count and size over a box of the source's coordinates (north
// up): cells of (x1 - x0) / width by (y1 - y0) / height.
RasterInfo rasterInfo(int width, int height, int bands, double x0, double y0, double x1, double y1,
    const QString &crs = QStringLiteral("EPSG:4326"));

} // namespace orvada::test
