#pragma once

#include <QColor>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

namespace orvada {

enum class RasterResampling { Nearest, Bilinear, Cubic, Average };
enum class RasterRampType { Linear, Discrete };

struct RasterRampStop
{
    double value = 0;
    QColor colour;

    bool operator==(const RasterRampStop &) const = default;
};

struct RasterHillshade
{
    double azimuth = 315; // degrees clockwise from north
    double altitude = 45; // degrees above the horizon
    double zFactor = 1;

    bool operator==(const RasterHillshade &) const = default;
};

// How a raster layer is drawn, as the layer's raster member says; what it leaves out is
// decided at draw from the file (RGB(A), colour table, grey between the band's extremes).
struct RasterStyle
{
    std::vector<int> bands; // three band numbers for RGB; empty: not given
    int band = 0; // the band of values, from 1; 0: not given
    std::optional<RasterHillshade> hillshade;
    std::vector<RasterRampStop> ramp; // ascending values; empty: no ramp
    RasterRampType rampType = RasterRampType::Linear;
    std::optional<RasterResampling> resampling; // none: by the data
    std::optional<double> noData; // overrides the file's

    bool operator==(const RasterStyle &) const = default;
};

enum class RasterBandColour { Undefined, Grey, Palette, Red, Green, Blue, Alpha };

struct RasterBandInfo
{
    RasterBandColour colour = RasterBandColour::Undefined;
    bool integer = false; // the band's cells are integers (a table's index, a count, ...)
    std::optional<double> noData;
    std::vector<QRgb> colourTable; // the band's table, entry by value; empty: none
    std::optional<double> storedMinimum, storedMaximum; // the file's own statistics
};

// What the load reads of a raster: its header, never its cells.
struct RasterInfo
{
    int width = 0, height = 0; // cells of the full resolution
    // Cell (column, row) to the source's coordinates, as GDAL orders it: x = t0 + col*t1 +
    // row*t2, y = t3 + col*t4 + row*t5. Finite and invertible.
    std::array<double, 6> geoTransform { 0, 1, 0, 0, 0, 1 };
    QString crs; // a definition PROJ accepts: the file's own, else the layer's sourceCrs
    std::vector<QSize> overviews; // the file's own, largest first
    std::vector<RasterBandInfo> bands;
};

struct RasterRead
{
    bool cancelled = false;
    QString warning; // for example blocks that could not be read, drawn as nothing there
};

// A raster opened at load, shared by every copy of its layer and read by the render workers at
// once (each thread through a dataset handle of its own).
class RasterData
{
public:
    virtual ~RasterData() = default;

    virtual const RasterInfo &info() const = 0;

    // The cells of `window` (full-resolution cells, inside the raster) of each of `bands` (from
    // 1), read from `overview` (an index into info().overviews; -1: the full resolution) and
    // resampled to out.width() × out.height(): band after band, row after row, into dest.
    // No-data cells and cells of blocks that could not be read are NaN. Stops early, with
    // cancelled set, once *cancel is set.
    virtual RasterRead read(std::span<const int> bands, QRect window, int overview, QSize out,
        RasterResampling resampling, const std::atomic<bool> *cancel, float *dest) const = 0;
};

} // namespace orvada
