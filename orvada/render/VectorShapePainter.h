#pragma once

#include "RenderShapes.h"

#include <QPainter>
#include <QPainterPath>
#include <atomic>

namespace orvada {

// The vector back end: draws every shape of one layer through a painter onto any device (PDF
// included), clipped to what the target shows grown by the reach of the ink, so a deep zoom
// hands the device no coordinate far outside its page. unit is painter units per device
// pixel. The calling thread draws; plan outlives the painter.
class VectorShapePainter
{
public:
    VectorShapePainter(QPainter &painter, const LayerPlan &plan, double unit);

    // Draws the layer's shapes meeting target in the layer's order. Returns false when
    // cancelled.
    bool paint(const QRectF &target, const std::atomic<bool> *cancel);

private:
    void draw(const Shapes &shapes, const Shape &shape, const QRectF &clip);
    void drawPolygon(const Shapes &shapes, const Shape &shape, bool inside, const QRectF &clip);
    void drawLine(const Shapes &shapes, const Shape &shape, bool inside, const QRectF &clip);
    void drawDot(const Shapes &shapes, const Shape &shape);

    QPainter &m_painter;
    const LayerPlan &m_plan;
    const double m_unit;
    QPen m_pen;
    QPen m_linePen;
    QBrush m_brush;
    QPainterPath m_path;
    std::vector<QPointF> m_clipped;
    std::vector<QPointF> m_scratch;
    std::vector<std::uint32_t> m_runEnds;
};

} // namespace orvada
