#pragma once

#include "RasterColour.h"
#include "components/ExtentRect.h"
#include "orvada/model/RasterData.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

namespace orvada {

struct LayerSnapshot;
struct Mapping;

namespace raster {

    // How a raster's cells become colours, as the layer's raster member and the file decide.
    struct RasterLook
    {
        enum class Mode { Rgb, Table, Grey, Ramp, Shade };
        Mode mode = Mode::Grey;
        std::vector<int> bands; // read, from 1: three or four for Rgb, else one
        RasterResampling resampling = RasterResampling::Bilinear;
        std::vector<QRgb> table; // Table
        double lo = 0, hi = 0; // Grey
        RampColours ramp; // Ramp
        std::optional<RasterHillshade> hillshade; // Shade, or Ramp shaded
        std::optional<double> noData; // the style's, over the file's
        double opacity = 1;
    };

    // The look a style gives a raster, or why it cannot be drawn. Grey's extremes are left for
    // the caller (bandExtremes).
    std::optional<RasterLook> lookOf(
        const RasterInfo &info, const RasterStyle &style, double opacity, QString *why);

    // The smallest and largest value of a band from 1: the file's statistics, else those of
    // its smallest overview (without any, of a subsampled read) at the first call, kept while
    // the raster lives. Nothing when no cell has a value or the read was cancelled.
    std::optional<std::pair<double, double>> bandExtremes(
        const std::shared_ptr<const RasterData> &data, int band, std::optional<double> noData,
        const std::atomic<bool> *cancel);

    // The level a view reads: an overview (-1: the full resolution) and how many full cells
    // one of its cells spans each way.
    struct RasterLevel
    {
        int overview = -1;
        double factorX = 1, factorY = 1;
        int width = 0, height = 0; // cells
    };

    // The coarsest level whose cells are no larger than cellsPerPixel full cells; without
    // overviews, the full resolution read with subsampling by a power of two.
    RasterLevel levelFor(const RasterInfo &info, double cellsPerPixel);

    // One raster layer's draw in one render: what was decided once, and each tile's part,
    // drawn on any thread at once.
    class RasterLayerDraw
    {
    public:
        // On the render's thread: the look and the grey's extremes (which may read the
        // smallest overview). An empty problem() means the layer can be drawn.
        RasterLayerDraw(const LayerSnapshot &layer, const QString &mapCrs, const Mapping &m,
            const std::atomic<bool> *cancel);

        const QString &problem() const { return m_problem; }
        const RasterLook &look() const { return m_look; }

        // Blends the raster into tile (premultiplied ARGB32), whose top left pixel is origin
        // in output coordinates. Returns false when cancelled.
        bool paintTile(QImage &tile, QPoint origin, const std::atomic<bool> *cancel) const;

        // What the draw said (blocks that could not be read, a system out of reach), each
        // once while the raster lives, also logged to orvada.render as a warning with the
        // layer's name: warnings that differ only in their numbers (which block failed) are
        // one.
        QString warnings() const;

    private:
        void warn(const QString &text) const;

        std::shared_ptr<const RasterData> m_data;
        RasterLook m_look;
        QString m_mapCrs;
        QString m_layerName;
        std::array<double, 6> m_inverse {}; // source coordinates to full cells
        double m_x0, m_y1, m_sx, m_sy, m_ox, m_oy; // the render's mapping
        bool m_geographic = false; // the raster in longitudes and latitudes
        bool m_wrapsColumns = false; // its columns go once round the world: its ends meet
        QString m_problem;
        mutable std::mutex m_mutex;
        mutable QString m_warnings;
    };

    // Draws the whole of layer as one image at the device's resolution (of target on the
    // painter's device, no larger than MaxImageSide a side) into target, for a device that
    // takes images (PDF, print). Returns false when cancelled.
    bool paintRasterLayer(QPainter &painter, const LayerSnapshot &layer, const QString &mapCrs,
        const ExtentRect &extent, const QRectF &target, const std::atomic<bool> *cancel);
    inline constexpr int MaxImageSide = 8192;

} // namespace raster

} // namespace orvada
