/*
 * Gathers a layer's geometry into four paths and then paints each path once. paint walks the
 * plan's chunks, add and addDot sort shapes and dots into the paths, and what is not wholly inside
 * the grown target is clipped on the way. The paths are members that paint does not empty, so one
 * object serves one call of paint. The scratch vectors are shared by the helpers and hold their
 * contents only until the next clip or marker.
 */
#include "VectorShapePainter.h"

#include "Clipping.h"
#include "Markers.h"
#include "orvada/base/Cancel.h"

#include <algorithm>

namespace orvada {

VectorShapePainter::VectorShapePainter(QPainter &painter, const LayerPlan &plan, double unit)
    : m_painter(painter), m_plan(plan), m_unit(unit)
{
    // A clear fill is left out of the paths altogether; the flag also decides which colour a cross
    // or an unoutlined polygon dot takes.
    m_fills = plan.layer->style.fill.alpha() > 0;
    m_outlines = plan.isOutlined();
    // Exteriors and holes turn opposite ways: the winding rule cuts holes and keeps overlaps.
    for (QPainterPath *path : { &m_fill, &m_ink, &m_outline, &m_lines })
        path->setFillRule(Qt::WindingFill);
}

bool VectorShapePainter::paint(const QRectF &target, const std::atomic<bool> *cancel)
{
    // Clipping keeps what the stroke and the antialiasing reach into the target.
    const double m = m_plan.margin + 2 * m_unit;
    // With a margin of 3 and a unit of 0.5 the clip lies 4 beyond the target on each side.
    const QRectF clip = target.adjusted(-m, -m, m, m);
    int done = 0;
    for (const Chunk &chunk : m_plan.chunks) {
        // Reads the first tile's list alone, and the chunk's own dots below, so the plan must have
        // been binned to a single tile without sets by tile.
        for (const std::uint32_t s : chunk.perTile[0]) {
            // Asks once in 64 items, shapes and dots counted together. Nothing has reached the
            // painter yet, so stopping here leaves the device untouched.
            if ((++done & 63) == 0 && isCancelled(cancel))
                return false;
            add(chunk, chunk.shapes[s], clip);
        }
        for (const Dot &dot : chunk.dots) {
            if ((++done & 63) == 0 && isCancelled(cancel))
                return false;
            addDot(dot);
        }
    }
    const LayerStyle &style = m_plan.layer->style;
    // The order is the stacking: fills lie lowest, and the outline colour goes over them.
    if (!m_fill.isEmpty())
        m_painter.fillPath(m_fill, style.fill);
    if (!m_ink.isEmpty())
        m_painter.fillPath(m_ink, style.outline);
    // The style's ends, corners and dashes; dashes are in points, a pen's in its widths.
    auto pen = [&style](double width) {
        const Qt::PenCapStyle cap = style.lineCap == LineCap::Butt ? Qt::FlatCap
            : style.lineCap == LineCap::Square                     ? Qt::SquareCap
                                                                   : Qt::RoundCap;
        const Qt::PenJoinStyle join = style.lineJoin == LineJoin::Miter ? Qt::MiterJoin
            : style.lineJoin == LineJoin::Bevel                         ? Qt::BevelJoin
                                                                        : Qt::RoundJoin;
        QPen p(style.outline, width, Qt::SolidLine, cap, join);
        // A dash of 6 and a gap of 3 points at an outline width of 2 become 3 and 1.5 pen widths.
        // The width is tested first because it is the divisor.
        if (!style.outlineDash.empty() && style.outlineWidth > 0) {
            QList<qreal> pattern;
            for (const double d : style.outlineDash)
                pattern << d / style.outlineWidth;
            // An odd count repeats once more, so dashes and gaps keep alternating.
            if (pattern.size() % 2) {
                const QList<qreal> once = pattern;
                pattern << once;
            }
            p.setDashPattern(pattern);
        }
        return p;
    };
    if (!m_outline.isEmpty())
        m_painter.strokePath(m_outline, pen(m_plan.stroke));
    // A line without a stroke width is still drawn, one device pixel wide.
    if (!m_lines.isEmpty())
        m_painter.strokePath(m_lines, pen(m_plan.stroke > 0 ? m_plan.stroke : m_unit));
    // A cancel that comes during the painting above also gives false, though the layer may be
    // drawn in full.
    return !isCancelled(cancel);
}

void VectorShapePainter::add(const Shapes &shapes, const Shape &shape, const QRectF &clip)
{
    // Shapes whose bounds lie wholly within the clip skip clipping and go into the paths point for
    // point.
    const bool inside = shape.x0 >= clip.left() && shape.x1 <= clip.right()
        && shape.y0 >= clip.top() && shape.y1 <= clip.bottom();
    switch (shape.kind) {
    case ShapeKind::Polygon:
        for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
            const ShapeRing &ring = shapes.rings[r];
            const std::span<const QPointF> points(shapes.points.data() + ring.first, ring.count);
            if (m_fills)
                addRing(m_fill, points, inside, clip);
            if (m_outlines)
                addRing(m_outline, points, inside, clip);
        }
        break;
    case ShapeKind::Line: {
        const ShapeRing &ring = shapes.rings[shape.ringBegin];
        addLine({ shapes.points.data() + ring.first, ring.count }, inside, clip);
        break;
    }
    case ShapeKind::Marker:
        addMarker(shapes.points[shapes.rings[shape.ringBegin].first]);
        break;
    }
}

// An unclipped ring must have at least one point, as the first is read without a test.
void VectorShapePainter::addRing(
    QPainterPath &path, std::span<const QPointF> points, bool inside, const QRectF &clip)
{
    if (!inside) {
        // The edges clipping adds lie outside what is shown, so an outline along them is too.
        clipPolygon(points, clip, m_clipped, m_scratch);
        // Fewer than three points enclose no area, which is also how a ring wholly outside ends.
        if (m_clipped.size() < 3)
            return;
        points = m_clipped;
    }
    path.moveTo(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.closeSubpath();
}

void VectorShapePainter::addLine(std::span<const QPointF> line, bool inside, const QRectF &clip)
{
    auto addRun = [this](const QPointF *p, std::size_t n) {
        m_lines.moveTo(p[0]);
        for (std::size_t i = 1; i < n; ++i)
            m_lines.lineTo(p[i]);
    };
    if (inside) {
        addRun(line.data(), line.size());
        return;
    }
    // The clipped runs lie end to end in m_clipped, and m_runEnds holds the index just past each:
    // ends of 3 and 7 mean points 0 to 2 and 3 to 6. Each run starts with its own moveTo, so no
    // line joins two of them.
    clipLine(line, clip, m_clipped, m_runEnds);
    std::uint32_t start = 0;
    for (const std::uint32_t end : m_runEnds) {
        addRun(m_clipped.data() + start, end - start);
        start = end;
    }
}

void VectorShapePainter::addMarker(QPointF c)
{
    const LayerStyle &style = m_plan.layer->style;
    const double d = m_plan.markerSize;
    if (d <= 0)
        return;
    if (style.marker == MarkerShape::Cross) {
        // A cross has no inside: its arms in the fill colour, or the outline's when the fill
        // is clear.
        QPainterPath &path = m_fills ? m_fill : m_ink;
        // An arm is a fifth of the marker's size thick but at least a device pixel: a size of 10
        // gives 2 when the unit is smaller than that.
        for (const QRectF &arm : crossArms(c, d, std::max(m_unit, d / 5)))
            path.addRect(arm);
        return;
    }
    markerOutline(style.marker, c, d, m_unit, m_scratch);
    // The ring passed is m_scratch itself, which clipping would use as working space. Passing
    // inside as true avoids that, and the empty clip is then not read.
    if (m_fills)
        addRing(m_fill, m_scratch, true, {});
    if (m_outlines)
        addRing(m_outline, m_scratch, true, {});
}

// A dot becomes a plain rectangle, in the fill colour only when it is a polygon's, the layer has
// no outline and the fill is not clear.
void VectorShapePainter::addDot(const Dot &dot)
{
    // A polygon's ink at this size is mostly its outline; a line's is its stroke, and a
    // hole's is its shore.
    const bool outlined = m_outlines || dot.kind != DotKind::Polygon;
    QRectF box(QPointF(dot.x0, dot.y0), QPointF(dot.x1, dot.y1));
    if (outlined) {
        const double width
            = dot.kind == DotKind::Line && m_plan.stroke <= 0 ? m_unit : m_plan.stroke;
        // Grows the box by half the stroke less half a pixel: a stroke of 3 with a unit of 1 adds
        // 1 on each side, and a stroke of one pixel or less adds nothing.
        const double g = std::max(0.0, width / 2 - 0.5 * m_unit);
        box.adjust(-g, -g, g, g);
    }
    (outlined || !m_fills ? m_ink : m_fill).addRect(box);
}

} // namespace orvada
