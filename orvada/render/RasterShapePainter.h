#pragma once

#include "CoverageRaster.h"
#include "RenderShapes.h"

#include <QImage>
#include <atomic>

namespace orvada {

// The raster back end: draws the shapes of a layer that meet one tile into that tile's pixels
// by exact coverage. The coverage of all a layer's fills is summed per pixel, and that of all
// its outlines, and the two are blended once: neighbours that share an edge leave no seam, an
// outline is never covered by a later fill of its layer, and the layer's opacity applies once
// where its shapes overlap. A classified layer's classes, drawn in the same pass, carry their
// colours into the cells, and each pixel takes its coverage-weighted mean. Dots (what is smaller
// than a pixel) add their box's coverage straight into the cells, a few a row, so their ink shows
// by its coverage at the cost of their pixels. One per tile task, used for each layer in turn; the
// image must outlive it.
class RasterShapePainter
{
public:
    // image holds the tile's pixels; origin is its top left corner in output coordinates.
    RasterShapePainter(QImage &image, QPoint origin);

    // Draws the layer's shapes that meet the tile. Returns false when cancelled.
    bool paint(const LayerPlan &plan, int tile, const std::atomic<bool> *cancel);

private:
    // What is drawn of the current layer, and how.
    struct Style
    {
        bool fills = false; // the fill colour shows
        bool outlines = false; // polygons and markers get an outline
        bool thinOutlines = false; // ... one thin enough for the two-ring path
        double stroke = 0; // outline width, pixels
        double lineWidth = 1; // a line's width, pixels
        double markerSize = 0;
        MarkerShape marker = MarkerShape::Circle;
        LineCap cap = LineCap::Round;
        LineJoin join = LineJoin::Round;
        const std::vector<double> *dash = nullptr; // pixels, an even count; null: solid
    };

    // Adds ink in the outline's colour through add(raster), and a box in the fill's.
    template <typename Add> void addOutlineInk(Add add);
    void addFillBox(const QRectF &box);
    void add(const Shapes &shapes, const Shape &shape);
    void addPolygon(const Shapes &shapes, const Shape &shape);
    // The tile in output coordinates.
    QRectF window() const;
    // Each of the calls below takes the boxes of a ring's segments (null: the ring is one), so
    // that a tile follows only the stretches of a long ring that reach it; origin is the
    // window's corner in the points' coordinates.
    // A ring's fill edges.
    void addFill(CoverageRaster &raster, std::span<const QPointF> ring, QPointF origin,
        const SegmentBox *boxes);
    // A ring with a thin outline.
    void addThinOutlined(
        std::span<const QPointF> ring, QPointF origin, const SegmentBox *boxes = nullptr);
    // Bands of the given half width along the ring's (closed) or line's segments, with joins
    // where it turns enough to open a gap and caps at a line's ends.
    void addStrokes(CoverageRaster &raster, std::span<const QPointF> points, bool closed,
        double halfWidth, QPointF origin, const SegmentBox *boxes = nullptr);
    // The same, solid.
    void addSolidStrokes(CoverageRaster &raster, std::span<const QPointF> points, bool closed,
        double halfWidth, QPointF origin, const SegmentBox *boxes);
    // The same, dashed: the dashes that reach the tile, each stroked as a line of its own.
    void addDashes(CoverageRaster &raster, std::span<const QPointF> points, bool closed,
        double halfWidth, QPointF origin);
    // The cap at end, whose segment comes from before (both in the window's coordinates).
    void addCap(CoverageRaster &raster, QPointF end, QPointF before, double halfWidth);
    // The join at b of segments a to b and b to c.
    void addCorner(CoverageRaster &raster, QPointF a, QPointF b, QPointF c, double halfWidth);
    void addMarker(QPointF centre);
    void addDot(const Dot &dot);

    QImage &m_image;
    const QPoint m_origin;
    const float m_originX, m_originY;
    Style m_style;
    float m_dotGrowth = 0, m_lineGrowth = 0; // how far an outlined dot grows, pixels
    // A pass of fills whose alphas differ: the second sums each fill's coverage times alpha.
    bool m_alphas = false;
    // A pass of thin outlines alone: the second gathers their bands, the first nothing.
    bool m_bands = false;
    // The layer's coverage: with thin outlines all its ink and the fill's share of it, else
    // the fills (and the ink under outlines) and the outlines (and lines) over them.
    // Kept by the thread from one tile to the next, so their buffers are made once.
    CoverageRaster &m_first;
    CoverageRaster &m_second;
    std::vector<QPointF> m_scratch; // a marker's outline
};

} // namespace orvada
