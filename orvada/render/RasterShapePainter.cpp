#include "RasterShapePainter.h"

#include "Markers.h"

#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    bool cancelled(const std::atomic<bool> *cancel)
    {
        return cancel && cancel->load(std::memory_order_relaxed);
    }

} // namespace

RasterShapePainter::RasterShapePainter(
    QPainter &painter, QImage &image, QPoint origin, const LayerPlan &plan)
    : m_painter(painter), m_image(image), m_origin(origin), m_plan(plan)
{
    const LayerStyle &style = plan.layer->style;
    m_pen = plan.isOutlined()
        ? QPen(style.outline, plan.stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
        : QPen(Qt::NoPen);
    m_linePen = QPen(style.outline, plan.stroke > 0 ? plan.stroke : 1, Qt::SolidLine, Qt::RoundCap,
        Qt::RoundJoin);
    m_brush = style.fill.alpha() > 0 ? QBrush(style.fill) : QBrush(Qt::NoBrush);
}

bool RasterShapePainter::paint(int tile, const std::atomic<bool> *cancel)
{
    int done = 0;
    const Shapes none;
    for (const Chunk &chunk : m_plan.chunks) {
        const std::vector<std::uint32_t> &crossing = chunk.perTile[tile];
        const Shapes &within = chunk.withinTile.empty() ? none : chunk.withinTile[tile];
        // Two lists, each in order: merged by the features' positions.
        std::size_t i = 0, j = 0;
        while (i < crossing.size() || j < within.shapes.size()) {
            if ((++done & 63) == 0 && cancelled(cancel))
                return false;
            if (j == within.shapes.size()
                || (i < crossing.size()
                    && chunk.shapes[crossing[i]].position < within.shapes[j].position))
                draw(chunk, chunk.shapes[crossing[i++]]);
            else
                draw(within, within.shapes[j++]);
        }
    }
    return true;
}

void RasterShapePainter::draw(const Shapes &shapes, const Shape &shape)
{
    switch (shape.kind) {
    case ShapeKind::Polygon:
    case ShapeKind::Line:
        rasterise(shapes, shape);
        break;
    case ShapeKind::Marker:
        m_painter.setPen(m_pen);
        m_painter.setBrush(m_brush);
        paintMarker(m_painter, m_plan.layer->style,
            shapes.points[shapes.rings[shape.ringBegin].first], m_plan.markerSize, 1);
        break;
    case ShapeKind::Dot:
    case ShapeKind::LineDot:
    case ShapeKind::HoleDot:
        drawDot(shapes, shape);
        break;
    }
}

void RasterShapePainter::rasterise(const Shapes &shapes, const Shape &shape)
{
    const double m = m_plan.strokeMargin + 1;
    const int x0 = std::max(0, int(std::floor(shape.x0 - m)) - m_origin.x());
    const int y0 = std::max(0, int(std::floor(shape.y0 - m)) - m_origin.y());
    const int x1 = std::min(m_image.width(), int(std::ceil(shape.x1 + m)) - m_origin.x());
    const int y1 = std::min(m_image.height(), int(std::ceil(shape.y1 + m)) - m_origin.y());
    if (x1 <= x0 || y1 <= y0)
        return;
    const QPointF o(m_origin);
    const bool polygon = shape.kind == ShapeKind::Polygon;
    if (polygon && m_pen.style() != Qt::NoPen && m_pen.widthF() <= 1.5) {
        rasteriseOutlined(shapes, shape, QRect(x0, y0, x1 - x0, y1 - y0));
        return;
    }
    if (polygon && m_brush.style() != Qt::NoBrush) {
        m_coverage.reset(x0, y0, x1 - x0, y1 - y0);
        for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
            const ShapeRing &ring = shapes.rings[r];
            const QPointF *p = shapes.points.data() + ring.first;
            for (std::uint32_t i = 0, j = ring.count - 1; i < ring.count; j = i++)
                m_coverage.addEdge(p[j] - o, p[i] - o);
        }
        m_coverage.blendInto(m_image, m_brush.color());
    }
    const QPen &pen = polygon ? m_pen : m_linePen;
    if (pen.style() == Qt::NoPen)
        return;
    const double half = pen.widthF() / 2;
    m_coverage.reset(x0, y0, x1 - x0, y1 - y0);
    for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
        const ShapeRing &ring = shapes.rings[r];
        const QPointF *p = shapes.points.data() + ring.first;
        const std::uint32_t n = ring.count;
        const bool closed = polygon && n > 2;
        const std::uint32_t segments = closed ? n : n - 1;
        for (std::uint32_t i = 0; i < segments; ++i)
            m_coverage.addStroke(p[i] - o, p[(i + 1) % n] - o, half);
        // Joins where the outline turns enough to open a gap; caps at a line's ends.
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!closed && (i == 0 || i == n - 1)) {
                m_coverage.addJoin(p[i] - o, half);
                continue;
            }
            const QPointF in = p[i] - p[(i + n - 1) % n], out = p[(i + 1) % n] - p[i];
            const double dot = in.x() * out.x() + in.y() * out.y();
            const double lengths
                = (in.x() * in.x() + in.y() * in.y()) * (out.x() * out.x() + out.y() * out.y());
            if (dot <= 0 || dot * dot < 0.9 * lengths)
                m_coverage.addJoin(p[i] - o, half);
        }
    }
    m_coverage.blendInto(m_image, pen.color());
}

// A thin outline as the ring grown and shrunk by half its width, each vertex moved along
// its mitre: two rings' edges where a band per segment takes four and joins more. The
// grown ring is all the shape's ink, exact where the outline is straight; where the shrunk
// one folds over (a spike narrower than the outline) fill shows for outline, which at
// the widths this is used for is a fraction of a pixel.
void RasterShapePainter::rasteriseOutlined(
    const Shapes &shapes, const Shape &shape, const QRect &window)
{
    const double half = m_pen.widthF() / 2;
    const QPointF o(m_origin);
    // Which side is outside: exteriors were made to turn positive and holes the other
    // way, so the same side of travel is away from the fill for every ring.
    const double side = half;
    m_coverage.reset(window.x(), window.y(), window.width(), window.height());
    m_inner.reset(window.x(), window.y(), window.width(), window.height());
    for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
        const ShapeRing &ring = shapes.rings[r];
        const QPointF *p = shapes.points.data() + ring.first;
        const std::uint32_t n = ring.count;
        auto normal = [&](std::uint32_t from, std::uint32_t to) {
            const QPointF d = p[to] - p[from];
            const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
            return length > 0 ? QPointF(d.y(), -d.x()) * (1 / length) : QPointF();
        };
        QPointF previousNormal = normal(n - 1, 0);
        QPointF firstOuter, firstInner, lastOuter, lastInner;
        for (std::uint32_t i = 0; i < n; ++i) {
            const QPointF nextNormal = normal(i, i + 1 < n ? i + 1 : 0);
            const QPointF sum = previousNormal + nextNormal;
            const double cosine
                = 1 + previousNormal.x() * nextNormal.x() + previousNormal.y() * nextNormal.y();
            // The mitre up to a right angle; beyond, half a width along the bisector, near
            // where a round join reaches.
            QPointF offset;
            if (cosine >= 1) {
                offset = sum * (side / cosine);
            } else {
                const double length = std::sqrt(sum.x() * sum.x() + sum.y() * sum.y());
                offset = length > 1e-9 ? sum * (side / length) : previousNormal * side;
            }
            const QPointF outer = p[i] - o + offset, inner = p[i] - o - offset;
            if (i == 0) {
                firstOuter = outer;
                firstInner = inner;
            } else {
                m_coverage.addEdge(lastOuter, outer);
                m_inner.addEdge(lastInner, inner);
            }
            lastOuter = outer;
            lastInner = inner;
            previousNormal = nextNormal;
        }
        m_coverage.addEdge(lastOuter, firstOuter);
        m_inner.addEdge(lastInner, firstInner);
    }
    const QColor fill = m_brush.style() != Qt::NoBrush ? m_brush.color() : QColor(Qt::transparent);
    CoverageRaster::blendOutlined(m_image, m_coverage, m_inner, m_pen.color(), fill);
}

void RasterShapePainter::drawDot(const Shapes &shapes, const Shape &shape)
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
        const double g = std::max(0.0, m_plan.stroke / 2 - 0.5);
        box.adjust(-g, -g, g, g);
    }
    blendBox(box.translated(-m_origin), colour);
}

// Source-over of colour on the part of each pixel the box covers.
void RasterShapePainter::blendBox(const QRectF &box, const QColor &colour)
{
    const int w = m_image.width(), h = m_image.height();
    const int i0 = std::max(0, int(std::floor(box.left())));
    const int i1 = std::min(w, int(std::ceil(box.right())));
    const int j0 = std::max(0, int(std::floor(box.top())));
    const int j1 = std::min(h, int(std::ceil(box.bottom())));
    const double a = colour.alphaF();
    const double cr = colour.redF() * a, cg = colour.greenF() * a, cb = colour.blueF() * a;
    for (int j = j0; j < j1; ++j) {
        const double cy = std::min(box.bottom(), j + 1.0) - std::max(box.top(), double(j));
        if (cy <= 0)
            continue;
        QRgb *row = reinterpret_cast<QRgb *>(m_image.scanLine(j));
        for (int i = i0; i < i1; ++i) {
            const double cx = std::min(box.right(), i + 1.0) - std::max(box.left(), double(i));
            if (cx <= 0)
                continue;
            const double k = cx * cy;
            const double keep = 1 - a * k;
            const QRgb d = row[i];
            row[i] = qRgba(int(cr * k * 255 + qRed(d) * keep + 0.5),
                int(cg * k * 255 + qGreen(d) * keep + 0.5),
                int(cb * k * 255 + qBlue(d) * keep + 0.5),
                int(a * k * 255 + qAlpha(d) * keep + 0.5));
        }
    }
}

} // namespace orvada
