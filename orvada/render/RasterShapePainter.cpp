#include "RasterShapePainter.h"

#include "Markers.h"
#include "orvada/base/Cancel.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvada {

namespace {

    // Outlines up to this wide (pixels) are drawn as the ring grown and shrunk by half their
    // width: two rings' edges where a band per segment takes four and joins more.
    constexpr double ThinOutline = 1.5;

    // i modulo n for i below 2n: the next or previous point of a ring, without a division for
    // every point.
    inline std::size_t around(std::size_t i, std::size_t n) { return i < n ? i : i - n; }

    // Adds a ring the way that covers positively: exteriors (and markers) turn clockwise on
    // screen, which covers negatively, holes the other way.
    void addRing(CoverageRaster &raster, std::span<const QPointF> p, QPointF origin)
    {
        const std::size_t n = p.size();
        for (std::size_t i = 0, j = n - 1; i < n; j = i++)
            raster.addEdge(p[i] - origin, p[j] - origin);
    }

    // The bounds of a ring's points: its segments' boxes, which hold them, when it has them.
    QRectF ringBounds(std::span<const QPointF> p, const SegmentBox *boxes)
    {
        if (p.empty())
            return {};
        double x0 = p[0].x(), x1 = x0, y0 = p[0].y(), y1 = y0;
        if (boxes) {
            // As many as the preparer gave it: one for each start below the last point.
            const std::size_t count
                = p.size() < 2 ? 1 : (p.size() - 2) / ShapeRing::SegmentPoints + 1;
            for (std::size_t k = 0; k < count; ++k) {
                x0 = std::min(x0, double(boxes[k].x0));
                y0 = std::min(y0, double(boxes[k].y0));
                x1 = std::max(x1, double(boxes[k].x1));
                y1 = std::max(y1, double(boxes[k].y1));
            }
        } else {
            for (const QPointF &q : p) {
                x0 = std::min(x0, q.x());
                y0 = std::min(y0, q.y());
                x1 = std::max(x1, q.x());
                y1 = std::max(y1, q.y());
            }
        }
        return QRectF(QPointF(x0, y0), QPointF(x1, y1));
    }

    // The box of the segment that starts at point a of a ring with segment boxes; empty
    // without them.
    QRectF segmentBounds(const SegmentBox *boxes, std::size_t a)
    {
        if (!boxes)
            return {};
        const SegmentBox &s = boxes[a / ShapeRing::SegmentPoints];
        return QRectF(QPointF(s.x0, s.y0), QPointF(s.x1, s.y1));
    }

    const SegmentBox *segmentsOf(const Shapes &shapes, const ShapeRing &ring)
    {
        return ring.segments == ShapeRing::NoSegments ? nullptr
                                                      : shapes.segments.data() + ring.segments;
    }

    // How a segment of a ring stands to a tile.
    enum class Reach {
        Inside, // it may draw there
        Left, // wholly left of the tile, within its rows: a fill counts it, as one edge
        Away // it cannot touch the tile
    };

    // Calls visit(a, b, reach) for each segment of a ring of n points: points [a, b], the last
    // segment ending at n - 1 (for a closed ring it also holds the edge back to point 0).
    // boxes (null: the ring is one segment) are the segments' boxes in output coordinates,
    // window the tile's, and margin how far the segment's ink reaches beyond its points.
    template <typename Visit>
    void forEachSegment(
        std::size_t n, const SegmentBox *boxes, const QRectF &window, double margin, Visit visit)
    {
        if (!boxes || n < 2) {
            visit(std::size_t(0), n ? n - 1 : 0, Reach::Inside);
            return;
        }
        const std::size_t step = ShapeRing::SegmentPoints;
        for (std::size_t a = 0, k = 0; a + 1 < n; a += step, ++k) {
            const SegmentBox &s = boxes[k];
            const Reach reach = s.y1 + margin < window.top() || s.y0 - margin > window.bottom()
                    || s.x0 - margin > window.right()
                ? Reach::Away
                : s.x1 + margin < window.left() ? Reach::Left
                                                : Reach::Inside;
            visit(a, std::min(n - 1, a + step), reach);
        }
    }

    // The unit normal (dy, -dx) / length of the edge from a to b, zero for an edge of no
    // length.
    inline QPointF edgeNormal(QPointF a, QPointF b)
    {
        const QPointF d = b - a;
        const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
        return length > 0 ? QPointF(d.y(), -d.x()) * (1 / length) : QPointF();
    }

    // The normals of count edges of a closed ring of n points, the first from point first
    // (below n) to the next, into out. Two at a time where SSE2 has packed square roots and
    // divisions, which are rounded as single ones are, so the same normals: a thin outline's
    // vertices then wait on the divider half as long.
    void edgeNormals(
        const QPointF *p, std::size_t n, std::size_t first, std::size_t count, QPointF *out)
    {
        auto next = [n](std::size_t j) { return j + 1 == n ? 0 : j + 1; };
        std::size_t from = first, k = 0;
#if defined(__SSE2__)
        const double *xy = reinterpret_cast<const double *>(p);
        const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1);
        const __m128d sign = _mm_set1_pd(-0.0);
        for (; k + 2 <= count; k += 2) {
            const std::size_t b = next(from), c = next(b);
            const __m128d pb = _mm_loadu_pd(xy + 2 * b);
            const __m128d d0 = _mm_sub_pd(pb, _mm_loadu_pd(xy + 2 * from));
            const __m128d d1 = _mm_sub_pd(_mm_loadu_pd(xy + 2 * c), pb);
            const __m128d dx = _mm_unpacklo_pd(d0, d1), dy = _mm_unpackhi_pd(d0, d1);
            const __m128d length = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
            const __m128d inverse = _mm_div_pd(one, length);
            const __m128d held = _mm_cmpgt_pd(length, zero);
            const __m128d nx = _mm_and_pd(_mm_mul_pd(dy, inverse), held);
            const __m128d ny = _mm_and_pd(_mm_mul_pd(_mm_xor_pd(dx, sign), inverse), held);
            double *to = reinterpret_cast<double *>(out + k);
            _mm_storeu_pd(to, _mm_unpacklo_pd(nx, ny));
            _mm_storeu_pd(to + 2, _mm_unpackhi_pd(nx, ny));
            from = c;
        }
#endif
        for (; k < count; ++k) {
            const std::size_t b = next(from);
            out[k] = edgeNormal(p[from], p[b]);
            from = b;
        }
    }

    // Kept by each thread from one tile to the next, and from one render to the next.
    CoverageRaster &threadRaster(int which)
    {
        thread_local CoverageRaster rasters[2];
        return rasters[which];
    }

} // namespace

RasterShapePainter::RasterShapePainter(QImage &image, QPoint origin)
    : m_image(image), m_origin(origin), m_originX(float(origin.x())), m_originY(float(origin.y())),
      m_first(threadRaster(0)), m_second(threadRaster(1))
{
}

bool RasterShapePainter::paint(const LayerPlan &plan, int tile, const std::atomic<bool> *cancel)
{
    const LayerStyle &style = plan.layer->style;
    m_style.fills = style.fill.alpha() > 0;
    m_style.outlines = plan.isOutlined();
    // A dashed outline is stroked dash by dash, over the fill.
    m_style.thinOutlines = m_style.outlines && plan.stroke <= ThinOutline && plan.dash.empty();
    m_style.stroke = plan.stroke;
    m_style.lineWidth = plan.stroke > 0 ? plan.stroke : 1;
    m_style.markerSize = plan.markerSize;
    m_style.marker = style.marker;
    m_style.cap = style.lineCap;
    m_style.join = style.lineJoin;
    m_style.dash = plan.dash.empty() ? nullptr : &plan.dash;
    // An outlined dot is grown to the outline's width, past the half pixel it has.
    m_dotGrowth = float(std::max(0.0, m_style.stroke / 2 - 0.5));
    m_lineGrowth = float(std::max(0.0, m_style.lineWidth / 2 - 0.5));
    // A classified layer's shapes carry their class's colours into the cells.
    // A colour is carried only where the classes' differ: the fill's, the outline's or both.
    const bool coloured = plan.isColoured();
    const int fills = coloured && plan.fillsDiffer ? CoverageRaster::Channels : 1;
    const int outlines = coloured && plan.outlinesDiffer ? CoverageRaster::Channels : 1;
    m_alphas = plan.alphasDiffer && coloured;
    // A pass of outlines alone gathers each thin outline's band, grown ring less shrunk, in
    // the second, so that its colour is weighed by its own ink.
    m_bands = plan.outlineOnly && m_style.thinOutlines;
    m_style.fills = m_style.fills && !plan.outlineOnly;
    const bool fillWithin = m_style.thinOutlines && !m_bands;
    m_first.reset(0, 0, m_image.width(), m_image.height(), fillWithin ? outlines : fills);
    m_second.reset(0, 0, m_image.width(), m_image.height(),
        fillWithin     ? fills
            : m_alphas ? 1
                       : outlines);
    auto useInk = [&](std::uint32_t position) {
        if (!coloured)
            return;
        const ClassInk &ink = plan.inks[plan.inkOf[position]];
        if (m_alphas) {
            // The fill's premultiplied colour, and its alpha summed apart.
            m_first.setWeights(ink.fill);
            m_second.setScale(ink.alpha);
            return;
        }
        // With thin outlines the first holds all the ink, and takes the outline's colour.
        m_first.setWeights(fillWithin ? ink.outline : ink.fill);
        m_second.setWeights(fillWithin ? ink.fill : ink.outline);
    };
    int done = 0;
    const LayerPlan &source = plan.shapesOf ? *plan.shapesOf : plan;
    if (!source.roles.empty()) {
        // Fills or outlines of a classified layer drawn as passes of their own, over shapes
        // prepared once: each pass takes those of its features and their inks.
        const std::vector<ShapeRole> &roles = source.roles;
        const bool outlinePass = plan.shapesOf != nullptr;
        auto take = [&](std::uint32_t position, bool dot) {
            const ShapeRole &role = roles[position];
            // What is smaller than a pixel is the outline's, if the feature has one.
            if (outlinePass ? role.group != plan.group
                            : !role.fills || (dot && role.group != LayerPlan::NoGroup))
                return false;
            if (coloured) {
                const ClassInk &ink = plan.inks[outlinePass ? role.outlineInk : role.fillInk];
                if (m_alphas) {
                    m_first.setWeights(ink.fill);
                    m_second.setScale(ink.alpha);
                } else {
                    m_first.setWeights(ink.fill);
                    m_second.setWeights(ink.outline);
                }
            }
            return true;
        };
        for (const Chunk &chunk : source.chunks) {
            for (const std::uint32_t s : chunk.perTile[tile]) {
                if ((++done & 63) == 0 && isCancelled(cancel))
                    return false;
                if (take(chunk.shapes[s].position, false))
                    add(chunk, chunk.shapes[s]);
            }
            if (chunk.withinTile.empty())
                continue;
            const Shapes &within = chunk.withinTile[tile];
            for (const Shape &shape : within.shapes) {
                if ((++done & 63) == 0 && isCancelled(cancel))
                    return false;
                if (take(shape.position, false))
                    add(within, shape);
            }
            if (isCancelled(cancel))
                return false;
            for (const Dot &dot : within.dots) {
                if (take(dot.position, true))
                    addDot(dot);
            }
        }
    }
    for (const Chunk &chunk : plan.chunks) {
        if (!source.roles.empty())
            break;
        for (const std::uint32_t s : chunk.perTile[tile]) {
            if ((++done & 63) == 0 && isCancelled(cancel))
                return false;
            useInk(chunk.shapes[s].position);
            add(chunk, chunk.shapes[s]);
        }
        if (chunk.withinTile.empty())
            continue;
        const Shapes &within = chunk.withinTile[tile];
        for (const Shape &shape : within.shapes) {
            if ((++done & 63) == 0 && isCancelled(cancel))
                return false;
            useInk(shape.position);
            add(within, shape);
        }
        if (isCancelled(cancel))
            return false;
        if (coloured) {
            for (const Dot &dot : within.dots) {
                useInk(dot.position);
                addDot(dot);
            }
        } else {
            for (const Dot &dot : within.dots)
                addDot(dot);
        }
    }
    // A thin outline gathers the layer's ink and its fill's share; any other, fill and outline.
    const CoverageRaster::Layering layering
        = fillWithin ? CoverageRaster::Layering::FillWithin : CoverageRaster::Layering::OutlineOver;
    if (m_alphas) {
        CoverageRaster::blendFills(m_image, m_first, m_second, style.opacity);
        m_second.setScale(1);
    } else if (coloured)
        CoverageRaster::blendColoured(
            m_image, layering, m_first, m_second, style.fill, style.outline, style.opacity);
    else
        CoverageRaster::blendLayer(
            m_image, layering, m_first, m_second, style.fill, style.outline, style.opacity);
    return true;
}

template <typename Add> void RasterShapePainter::addOutlineInk(Add add)
{
    if (!m_style.thinOutlines) {
        add(m_second);
        return;
    }
    // Ink of the layer's, taken from the fill's share: the outline's.
    add(m_first);
    m_second.setSubtracting(true);
    add(m_second);
    m_second.setSubtracting(false);
}

void RasterShapePainter::addFillBox(const QRectF &box)
{
    m_first.addBox(box);
    if (m_style.thinOutlines)
        m_second.addBox(box);
}

void RasterShapePainter::add(const Shapes &shapes, const Shape &shape)
{
    switch (shape.kind) {
    case ShapeKind::Polygon:
        addPolygon(shapes, shape);
        break;
    case ShapeKind::Line: {
        const ShapeRing &ring = shapes.rings[shape.ringBegin];
        addOutlineInk([&](CoverageRaster &raster) {
            addStrokes(raster, { shapes.points.data() + ring.first, ring.count }, false,
                m_style.lineWidth / 2, QPointF(m_origin), segmentsOf(shapes, ring));
        });
        break;
    }
    case ShapeKind::Marker:
        addMarker(shapes.points[shapes.rings[shape.ringBegin].first] - QPointF(m_origin));
        break;
    }
}

QRectF RasterShapePainter::window() const
{
    return QRectF(QPointF(m_origin), QSizeF(m_image.size()));
}

void RasterShapePainter::addPolygon(const Shapes &shapes, const Shape &shape)
{
    const QPointF o(m_origin);
    for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
        const ShapeRing &ring = shapes.rings[r];
        const std::span<const QPointF> points(shapes.points.data() + ring.first, ring.count);
        const SegmentBox *boxes = segmentsOf(shapes, ring);
        if (m_style.thinOutlines) {
            addThinOutlined(points, o, boxes);
            continue;
        }
        if (m_style.fills) {
            addFill(m_first, points, o, boxes);
            if (m_alphas)
                addFill(m_second, points, o, boxes);
        }
        if (m_style.outlines)
            addStrokes(m_second, points, true, m_style.stroke / 2, o, boxes);
    }
}

void RasterShapePainter::addFill(
    CoverageRaster &raster, std::span<const QPointF> p, QPointF o, const SegmentBox *boxes)
{
    const std::size_t n = p.size();
    if (n == 0)
        return;
    const QRectF bounds = ringBounds(p, boxes).translated(-o).adjusted(-1, -1, 1, 1);
    if (raster.holds(bounds)) {
        raster.addRingWithin(p, o, bounds);
        return;
    }
    forEachSegment(n, boxes, window(), 2, [&](std::size_t a, std::size_t b, Reach reach) {
        const std::size_t end = b == n - 1 ? n : b; // n: back to the first point
        if (reach == Reach::Away)
            return;
        if (reach == Reach::Left) {
            // Left of the tile a stretch covers its rows as the edge between its ends does.
            raster.addEdge(p[around(end, n)] - o, p[a] - o);
            return;
        }
        const QRectF within = segmentBounds(boxes, a).translated(-o).adjusted(-1, -1, 1, 1);
        if (boxes && raster.holds(within)) {
            raster.addEdgesWithin(p, a, end, o, within);
            return;
        }
        for (std::size_t i = a + 1; i <= end; ++i)
            raster.addEdge(p[around(i, n)] - o, p[i - 1] - o);
    });
}

// A thin outline as the ring grown and shrunk by half its width, each vertex moved along its
// mitre: two rings' edges where a band per segment takes four and joins more. The grown ring
// is all the shape's ink, exact where the outline is straight, and the shrunk one the fill's
// share. Where the shrunk ring folds over (a spike narrower than the outline) fill shows for
// outline, which at these widths is a fraction of a pixel.
void RasterShapePainter::addThinOutlined(
    std::span<const QPointF> p, QPointF o, const SegmentBox *boxes)
{
    const double half = m_style.stroke / 2;
    const std::size_t n = p.size();
    // The grown ring's edges go to outer, the shrunk one's to inner: a band alone takes the
    // shrunk ring away from the grown one.
    CoverageRaster &grownInto = m_bands ? m_second : m_first;
    auto addShrunk = [this](auto add) {
        m_second.setSubtracting(m_bands);
        add(m_second);
        m_second.setSubtracting(false);
    };
    if (n == 0)
        return;
    auto normal = [&](std::size_t from, std::size_t to) { return edgeNormal(p[from], p[to]); };
    // Exteriors and holes turn opposite ways, so the same side of travel is away from the fill
    // for every ring.
    auto offset = [&](const QPointF &previousNormal, const QPointF &nextNormal) {
        const QPointF sum = previousNormal + nextNormal;
        const double cosine
            = 1 + previousNormal.x() * nextNormal.x() + previousNormal.y() * nextNormal.y();
        // The mitre up to a right angle; beyond, half a width along the bisector, near where
        // a round join reaches.
        if (cosine >= 1)
            return sum * (half / cosine);
        const double length = std::sqrt(sum.x() * sum.x() + sum.y() * sum.y());
        return length > 1e-9 ? sum * (half / length) : previousNormal * half;
    };
    auto offsetAt = [&](std::size_t i) {
        return offset(normal(around(i + n - 1, n), i), normal(i, around(i + 1, n)));
    };
    // Points a to end (n being point 0 again) of both rings, less the window's corner.
    thread_local std::vector<QPointF> outer, inner, normals;
    auto offsetPoints = [&](std::size_t a, std::size_t end) {
        outer.resize(end - a + 1);
        inner.resize(end - a + 1);
        // Of the edges into point a and out of each point from a to end.
        normals.resize(end - a + 2);
        edgeNormals(p.data(), n, around(a + n - 1, n), end - a + 2, normals.data());
        auto put = [&](std::size_t i, QPointF d) {
            const std::size_t v = around(i, n);
            outer[i - a] = p[v] - o + d;
            inner[i - a] = p[v] - o - d;
        };
        std::size_t i = a;
#if defined(__SSE2__)
        // The mitres of two points at once, their divisions packed as the normals' are; a
        // corner past a right angle takes the bisector one at a time.
        const __m128d one = _mm_set1_pd(1), halves = _mm_set1_pd(half);
        for (; i + 1 <= end; i += 2) {
            const double *m = reinterpret_cast<const double *>(normals.data() + (i - a));
            const __m128d first = _mm_loadu_pd(m), second = _mm_loadu_pd(m + 2),
                          third = _mm_loadu_pd(m + 4);
            const __m128d px = _mm_unpacklo_pd(first, second), py = _mm_unpackhi_pd(first, second);
            const __m128d nx = _mm_unpacklo_pd(second, third), ny = _mm_unpackhi_pd(second, third);
            const __m128d cosine
                = _mm_add_pd(_mm_add_pd(one, _mm_mul_pd(px, nx)), _mm_mul_pd(py, ny));
            const __m128d scale = _mm_div_pd(halves, cosine);
            double x[2], y[2];
            _mm_storeu_pd(x, _mm_mul_pd(_mm_add_pd(px, nx), scale));
            _mm_storeu_pd(y, _mm_mul_pd(_mm_add_pd(py, ny), scale));
            const int mitres = _mm_movemask_pd(_mm_cmpge_pd(cosine, one));
            for (int k = 0; k < 2; ++k) {
                const std::size_t at = i + std::size_t(k) - a;
                put(i + std::size_t(k),
                    (mitres >> k) & 1 ? QPointF(x[k], y[k]) : offset(normals[at], normals[at + 1]));
            }
        }
#endif
        for (; i <= end; ++i)
            put(i, offset(normals[i - a], normals[i - a + 1]));
    };
    // The mitre reaches half a width times the square root of two at most.
    const double margin = half * 1.5 + 2;
    const QRectF bounds
        = ringBounds(p, boxes).translated(-o).adjusted(-margin, -margin, margin, margin);
    if (m_first.holds(bounds)) {
        // Within the tile: both rings' points first, then their edges, unclipped.
        offsetPoints(0, n - 1);
        grownInto.addRingWithin(outer, {}, bounds);
        addShrunk([&](CoverageRaster &r) { r.addRingWithin(inner, {}, bounds); });
        return;
    }
    forEachSegment(n, boxes, window(), margin, [&](std::size_t a, std::size_t b, Reach reach) {
        const std::size_t end = b == n - 1 ? n : b; // n: back to the first point
        if (reach == Reach::Away)
            return;
        if (reach == Reach::Left) {
            // Both rings cover the tile's rows left of it as the edges between their ends do.
            const QPointF da = offsetAt(a), de = offsetAt(around(end, n));
            grownInto.addEdge(p[around(end, n)] - o + de, p[a] - o + da);
            addShrunk(
                [&](CoverageRaster &r) { r.addEdge(p[around(end, n)] - o - de, p[a] - o - da); });
            return;
        }
        // The segment's points of both rings first, then their edges: unclipped within the
        // tile, else clipped one by one.
        offsetPoints(a, end);
        const QRectF within
            = segmentBounds(boxes, a).translated(-o).adjusted(-margin, -margin, margin, margin);
        if (boxes && m_first.holds(within)) {
            grownInto.addEdgesWithin(outer, 0, end - a, {}, within);
            addShrunk([&](CoverageRaster &r) { r.addEdgesWithin(inner, 0, end - a, {}, within); });
            return;
        }
        // Reversed, to cover positively (see addRing).
        for (std::size_t i = 1; i <= end - a; ++i)
            grownInto.addEdge(outer[i], outer[i - 1]);
        addShrunk([&](CoverageRaster &r) {
            for (std::size_t i = 1; i <= end - a; ++i)
                r.addEdge(inner[i], inner[i - 1]);
        });
    });
}

void RasterShapePainter::addStrokes(CoverageRaster &raster, std::span<const QPointF> p, bool closed,
    double half, QPointF o, const SegmentBox *boxes)
{
    if (m_style.dash)
        addDashes(raster, p, closed, half, o);
    else
        addSolidStrokes(raster, p, closed, half, o, boxes);
}

void RasterShapePainter::addSolidStrokes(CoverageRaster &raster, std::span<const QPointF> p,
    bool closed, double half, QPointF o, const SegmentBox *boxes)
{
    const std::size_t n = p.size();
    if (n == 0)
        return;
    closed = closed && n > 2;
    const std::size_t edges = closed ? n : n - 1;
    // Bands and joins are closed shapes: away from the tile they add nothing to it.
    forEachSegment(
        n, boxes, window(), half * 1.5 + 2, [&](std::size_t a, std::size_t b, Reach reach) {
            if (reach != Reach::Inside)
                return;
            const bool last = b == n - 1;
            for (std::size_t i = a; i < (last ? edges : b); ++i)
                raster.addStroke(p[i] - o, p[around(i + 1, n)] - o, half);
            for (std::size_t i = a; i < (last ? n : b); ++i) {
                if (!closed && (i == 0 || i == n - 1)) {
                    if (n > 1)
                        addCap(raster, p[i] - o, p[i == 0 ? 1 : n - 2] - o, half);
                    else
                        raster.addJoin(p[i] - o, half);
                    continue;
                }
                const QPointF in = p[i] - p[around(i + n - 1, n)], out = p[around(i + 1, n)] - p[i];
                const double dot = in.x() * out.x() + in.y() * out.y();
                const double lengths
                    = (in.x() * in.x() + in.y() * in.y()) * (out.x() * out.x() + out.y() * out.y());
                if (dot <= 0 || dot * dot < 0.9 * lengths)
                    addCorner(raster, p[around(i + n - 1, n)] - o, p[i] - o,
                        p[around(i + 1, n)] - o, half);
            }
        });
}

void RasterShapePainter::addDashes(
    CoverageRaster &raster, std::span<const QPointF> p, bool closed, double half, QPointF o)
{
    const std::vector<double> &pattern = *m_style.dash;
    const std::size_t n = p.size();
    if (n < 2)
        return;
    closed = closed && n > 2;
    double period = 0;
    for (const double d : pattern)
        period += d;
    // Where along the pattern the walk is: in dash or gap k, with left of it to go.
    std::size_t k = 0;
    double left = pattern[0];
    auto advance = [&](double length) {
        length = std::fmod(std::max(0.0, length), period);
        while (length >= left) {
            length -= left;
            k = (k + 1) % pattern.size();
            left = pattern[k];
        }
        left -= length;
    };
    // The tile grown by what a dash's ink reaches: dashes beyond it are only counted.
    const double margin = half * 1.5 + 2;
    const QRectF shown
        = QRectF(QPointF(0, 0), QSizeF(m_image.size())).adjusted(-margin, -margin, margin, margin);
    thread_local std::vector<QPointF> piece;
    piece.clear();
    auto stroke = [&] {
        if (piece.size() > 1)
            addSolidStrokes(raster, piece, false, half, {}, nullptr);
        piece.clear();
    };
    const std::size_t edges = closed ? n : n - 1;
    for (std::size_t i = 0; i < edges; ++i) {
        const QPointF a = p[i] - o, b = p[around(i + 1, n)] - o;
        const QPointF d = b - a;
        const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
        // The part of the edge within reach of the tile, [t0, t1] of it: only there are its
        // dashes cut, so that an edge far longer than the view costs what its part in view
        // does. A dash that leaves it ends out of sight.
        double t0 = 0, t1 = 1;
        auto within = [&t0, &t1](double along, double room) {
            if (along == 0)
                return room >= 0;
            const double t = room / along;
            if (along < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            return t0 <= t1;
        };
        if (!(length > 0))
            continue; // a point repeated: the dash goes on
        if (!std::isfinite(length)) {
            stroke(); // too far apart to measure: the pattern starts again after
            continue;
        }
        if (!within(-d.x(), a.x() - shown.left()) || !within(d.x(), shown.right() - a.x())
            || !within(-d.y(), a.y() - shown.top()) || !within(d.y(), shown.bottom() - a.y())) {
            stroke();
            advance(length);
            continue;
        }
        if (t0 > 0) {
            stroke();
            advance(t0 * length);
        }
        // The dashes are cut along the part in reach, measured from its start: along the
        // whole edge a length far past the view would take up no step of a dash.
        const QPointF from = a + d * t0, to = a + d * t1;
        const QPointF span = to - from;
        const double run = std::sqrt(span.x() * span.x() + span.y() * span.y());
        if (!(run <= 2 * (shown.width() + shown.height()))) {
            // Coordinates too large for their digits to place the part: nothing is drawn.
            stroke();
            advance((1 - t0) * length);
            continue;
        }
        double t = 0;
        if (k % 2 == 0 && piece.empty())
            piece.push_back(from);
        // Each pattern takes a pixel or more, so the cuts are as many as the part's pixels.
        while (run - t > left) {
            t += left;
            piece.push_back(from + span * (t / run));
            if (k % 2 == 0)
                stroke(); // a dash ends; else a gap does, and the next dash starts here
            k = (k + 1) % pattern.size();
            left = pattern[k];
        }
        left -= run - t;
        if (k % 2 == 0)
            piece.push_back(to);
        if (t1 < 1) {
            stroke();
            advance((1 - t1) * length);
        }
    }
    stroke();
}

void RasterShapePainter::addCap(CoverageRaster &raster, QPointF end, QPointF before, double half)
{
    switch (m_style.cap) {
    case LineCap::Round:
        raster.addJoin(end, half);
        break;
    case LineCap::Square: {
        const QPointF d = end - before;
        const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
        if (length > 0)
            raster.addStroke(end, end + d * (half / length), half);
        break;
    }
    case LineCap::Butt:
        break;
    }
}

void RasterShapePainter::addCorner(
    CoverageRaster &raster, QPointF a, QPointF b, QPointF c, double half)
{
    if (m_style.join == LineJoin::Round) {
        raster.addJoin(b, half);
        return;
    }
    const QPointF in = b - a, out = c - b;
    const double lin = std::sqrt(in.x() * in.x() + in.y() * in.y());
    const double lout = std::sqrt(out.x() * out.x() + out.y() * out.y());
    if (lin <= 0 || lout <= 0)
        return;
    // The bands' corners on the outer side of the turn, and the wedge between them.
    const double turn = in.x() * out.y() - in.y() * out.x();
    const double side = turn > 0 ? -1 : 1;
    const QPointF nin = QPointF(-in.y(), in.x()) * (side * half / lin);
    const QPointF nout = QPointF(-out.y(), out.x()) * (side * half / lout);
    QPointF wedge[4] = { b, b + nin, b + nout, b };
    int count = 3;
    if (m_style.join == LineJoin::Miter) {
        // A mitre reaching up to twice the width from the corner, as a painter's pen's by
        // default; past it, bevelled. It reaches half the width over the cosine of half the
        // turn.
        const double cosine = (nin.x() * nout.x() + nin.y() * nout.y()) / (half * half);
        if (1 + cosine > 0.125) {
            const QPointF tip = b + (nin + nout) * (1 / (1 + cosine));
            wedge[2] = tip;
            wedge[3] = b + nout;
            count = 4;
        }
    }
    // Turned as the bands turn (a negative shoelace sum), so that their coverage adds.
    double area = 0;
    for (int i = 0; i < count; ++i) {
        const QPointF &u = wedge[i], &v = wedge[(i + 1) % count];
        area += u.x() * v.y() - v.x() * u.y();
    }
    for (int i = 0; i < count; ++i) {
        const int j = (i + 1) % count;
        if (area <= 0)
            raster.addEdge(wedge[i], wedge[j]);
        else
            raster.addEdge(wedge[j], wedge[i]);
    }
}

void RasterShapePainter::addMarker(QPointF c)
{
    const double d = m_style.markerSize;
    if (d <= 0)
        return;
    if (m_style.marker == MarkerShape::Cross) {
        // A cross has no inside: its arms are drawn in the fill colour, or the outline's
        // when the fill is clear.
        for (const QRectF &arm : crossArms(c, d, std::max(1.0, d / 5))) {
            if (m_style.fills)
                addFillBox(arm);
            else
                addOutlineInk([&](CoverageRaster &raster) { raster.addBox(arm); });
        }
        return;
    }
    markerOutline(m_style.marker, c, d, 1, m_scratch);
    if (m_style.thinOutlines) {
        addThinOutlined(m_scratch, {});
        return;
    }
    if (m_style.fills)
        addRing(m_first, m_scratch, {});
    if (m_style.outlines)
        addStrokes(m_second, m_scratch, true, m_style.stroke / 2, {});
}

void RasterShapePainter::addDot(const Dot &dot)
{
    // A polygon's ink at this size is mostly its outline; a line's is its stroke, and a
    // hole's is its shore.
    const bool outlined = m_style.outlines || dot.kind != DotKind::Polygon;
    const bool outline = outlined || !m_style.fills; // a clear fill takes the outline's colour
    const float g = outlined ? (dot.kind == DotKind::Line ? m_lineGrowth : m_dotGrowth) : 0;
    // Its coverage straight into the cells, worked out once for both rasters, which share
    // the tile's window.
    const CoverageRaster::BoxCoverage coverage = m_first.boxCoverage(dot.x0 - m_originX - g,
        dot.y0 - m_originY - g, dot.x1 - m_originX + g, dot.y1 - m_originY + g);
    if (m_bands) {
        m_second.add(coverage, 1); // all of it outline
    } else if (m_alphas) {
        // A hole's shore takes its fill away, as an outline clear of ink would.
        const float sign = dot.kind == DotKind::Hole ? -1.0f : 1.0f;
        m_first.add(coverage, sign);
        m_second.add(coverage, sign * m_second.scale());
    } else if (outline && m_style.thinOutlines) {
        // Ink of the layer's, taken from the fill's share: the outline's.
        m_first.add(coverage, 1);
        m_second.add(coverage, -1);
    } else if (outline) {
        m_second.add(coverage, 1);
    } else {
        m_first.add(coverage, 1);
        if (m_style.thinOutlines)
            m_second.add(coverage, 1);
    }
}

} // namespace orvada
