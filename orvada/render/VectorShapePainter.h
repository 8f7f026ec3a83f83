#pragma once

#include "RenderShapes.h"

#include <QPainter>
#include <QPainterPath>
#include <atomic>

namespace orvada {

// The vector back end: draws every shape of one layer through a painter onto any device (PDF
// included). A layer has one style, so its fills go to the device as one path and its
// outlines as another over them: neighbours sharing an edge leave no seam where the device
// antialiases, overlapping shapes take the layer's opacity once, and no fill covers an
// outline of its layer. What crosses the target is clipped to it grown by the reach of the
// ink, so a deep zoom hands the device no coordinate far outside its page. unit is painter
// units per device pixel. The calling thread draws; plan outlives the painter.
class VectorShapePainter
{
public:
    VectorShapePainter(QPainter &painter, const LayerPlan &plan, double unit);

    // Draws the layer's shapes meeting target. Returns false when cancelled.
    bool paint(const QRectF &target, const std::atomic<bool> *cancel);

private:
    void add(const Shapes &shapes, const Shape &shape, const QRectF &clip);
    void addRing(
        QPainterPath &path, std::span<const QPointF> ring, bool inside, const QRectF &clip);
    void addLine(std::span<const QPointF> line, bool inside, const QRectF &clip);
    void addMarker(QPointF centre);
    void addDot(const Dot &dot);

    QPainter &m_painter;
    const LayerPlan &m_plan;
    const double m_unit;
    bool m_fills = false;
    bool m_outlines = false;
    QPainterPath m_fill; // fills, and cross arms in the fill colour
    QPainterPath m_ink; // areas in the outline colour: shapes smaller than a pixel
    QPainterPath m_outline; // polygons' and markers' outlines
    QPainterPath m_lines;
    std::vector<QPointF> m_clipped;
    std::vector<QPointF> m_scratch;
    std::vector<std::uint32_t> m_runEnds;
};

} // namespace orvada
