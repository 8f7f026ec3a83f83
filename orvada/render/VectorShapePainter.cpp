#include "VectorShapePainter.h"

#include "Clipping.h"
#include "Markers.h"

#include <algorithm>

namespace orvada {

namespace {

    bool cancelled(const std::atomic<bool> *cancel)
    {
        return cancel && cancel->load(std::memory_order_relaxed);
    }

} // namespace

VectorShapePainter::VectorShapePainter(QPainter &painter, const LayerPlan &plan, double unit)
    : m_painter(painter), m_plan(plan), m_unit(unit)
{
    const LayerStyle &style = plan.layer->style;
    m_pen = plan.isOutlined()
        ? QPen(style.outline, plan.stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
        : QPen(Qt::NoPen);
    m_linePen = QPen(style.outline, plan.stroke > 0 ? plan.stroke : unit, Qt::SolidLine,
        Qt::RoundCap, Qt::RoundJoin);
    m_brush = style.fill.alpha() > 0 ? QBrush(style.fill) : QBrush(Qt::NoBrush);
    m_path.setFillRule(Qt::WindingFill);
}

bool VectorShapePainter::paint(const QRectF &target, const std::atomic<bool> *cancel)
{
    // Clipping keeps what the stroke and the antialiasing reach into the target.
    const double m = m_plan.margin + 2 * m_unit;
    const QRectF clip = target.adjusted(-m, -m, m, m);
    int done = 0;
    for (const Chunk &chunk : m_plan.chunks) {
        for (const std::uint32_t s : chunk.perTile[0]) {
            if ((++done & 63) == 0 && cancelled(cancel))
                return false;
            draw(chunk, chunk.shapes[s], clip);
        }
    }
    return true;
}

void VectorShapePainter::draw(const Shapes &shapes, const Shape &shape, const QRectF &clip)
{
    const bool inside = shape.x0 >= clip.left() && shape.x1 <= clip.right()
        && shape.y0 >= clip.top() && shape.y1 <= clip.bottom();
    switch (shape.kind) {
    case ShapeKind::Polygon:
        drawPolygon(shapes, shape, inside, clip);
        break;
    case ShapeKind::Line:
        drawLine(shapes, shape, inside, clip);
        break;
    case ShapeKind::Marker:
        m_painter.setPen(m_pen);
        m_painter.setBrush(m_brush);
        paintMarker(m_painter, m_plan.layer->style,
            shapes.points[shapes.rings[shape.ringBegin].first], m_plan.markerSize, m_unit);
        break;
    case ShapeKind::Dot:
    case ShapeKind::LineDot:
    case ShapeKind::HoleDot:
        drawDot(shapes, shape);
        break;
    }
}

void VectorShapePainter::drawPolygon(
    const Shapes &shapes, const Shape &shape, bool inside, const QRectF &clip)
{
    m_painter.setPen(m_pen);
    m_painter.setBrush(m_brush);
    if (shape.ringEnd - shape.ringBegin == 1) {
        const ShapeRing &ring = shapes.rings[shape.ringBegin];
        const std::span<const QPointF> points(shapes.points.data() + ring.first, ring.count);
        if (inside) {
            m_painter.drawPolygon(points.data(), int(points.size()), Qt::WindingFill);
            return;
        }
        clipPolygon(points, clip, m_clipped, m_scratch);
        if (m_clipped.size() >= 3)
            m_painter.drawPolygon(m_clipped.data(), int(m_clipped.size()), Qt::WindingFill);
        return;
    }
    m_path.clear();
    for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
        const ShapeRing &ring = shapes.rings[r];
        std::span<const QPointF> points(shapes.points.data() + ring.first, ring.count);
        if (!inside) {
            clipPolygon(points, clip, m_clipped, m_scratch);
            if (m_clipped.size() < 3)
                continue;
            points = m_clipped;
        }
        m_path.moveTo(points[0]);
        for (std::size_t i = 1; i < points.size(); ++i)
            m_path.lineTo(points[i]);
        m_path.closeSubpath();
    }
    if (!m_path.isEmpty())
        m_painter.drawPath(m_path);
}

void VectorShapePainter::drawLine(
    const Shapes &shapes, const Shape &shape, bool inside, const QRectF &clip)
{
    m_painter.setPen(m_linePen);
    m_painter.setBrush(Qt::NoBrush);
    const ShapeRing &ring = shapes.rings[shape.ringBegin];
    const QPointF *p = shapes.points.data() + ring.first;
    if (inside) {
        m_painter.drawPolyline(p, int(ring.count));
        return;
    }
    clipLine({ p, ring.count }, clip, m_clipped, m_runEnds);
    std::uint32_t start = 0;
    for (const std::uint32_t end : m_runEnds) {
        m_painter.drawPolyline(m_clipped.data() + start, int(end - start));
        start = end;
    }
}

void VectorShapePainter::drawDot(const Shapes &shapes, const Shape &shape)
{
    // A polygon's ink at this size is mostly its outline; a line's is its stroke.
    const LayerStyle &style = m_plan.layer->style;
    const bool outlined = m_pen.style() != Qt::NoPen;
    const QColor colour = outlined || shape.kind == ShapeKind::LineDot || style.fill.alpha() == 0
        ? style.outline
        : style.fill;
    QRectF box(shapes.points[shapes.rings[shape.ringBegin].first],
        shapes.points[shapes.rings[shape.ringBegin].first + 1]);
    if (outlined || shape.kind == ShapeKind::LineDot) {
        const double g = std::max(0.0, m_plan.stroke / 2 - 0.5 * m_unit);
        box.adjust(-g, -g, g, g);
    }
    m_painter.fillRect(box, colour);
}

} // namespace orvada
