#pragma once

#include "CoverageRaster.h"
#include "RenderShapes.h"

#include <QPainter>
#include <atomic>

namespace orvada {

// The raster back end: draws the shapes of one layer that meet one tile into that tile's
// pixels. Polygons and lines by exact coverage, within the part of the tile their ink can
// reach; shapes smaller than a pixel as their box, blended by the share of each pixel it
// covers; markers through the painter. One per tile task; plan and the image outlive it.
class RasterShapePainter
{
public:
    // image holds the tile's pixels; origin is its top left corner in output coordinates, in
    // which painter draws on it.
    RasterShapePainter(QPainter &painter, QImage &image, QPoint origin, const LayerPlan &plan);

    // Draws the tile's shapes in the layer's order. Returns false when cancelled.
    bool paint(int tile, const std::atomic<bool> *cancel);

private:
    void draw(const Shapes &shapes, const Shape &shape);
    void rasterise(const Shapes &shapes, const Shape &shape);
    void rasteriseOutlined(const Shapes &shapes, const Shape &shape, const QRect &window);
    void drawDot(const Shapes &shapes, const Shape &shape);
    void blendBox(const QRectF &box, const QColor &colour);

    QPainter &m_painter;
    QImage &m_image;
    const QPoint m_origin;
    const LayerPlan &m_plan;
    CoverageRaster m_coverage;
    CoverageRaster m_inner;
    QPen m_pen;
    QPen m_linePen;
    QBrush m_brush;
};

} // namespace orvada
