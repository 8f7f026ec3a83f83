#include "MapRenderer.h"

#include "CoverageRaster.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/FeatureIndex.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace orvada {

// How a map is drawn fast: the features that meet the region are found through the index and
// transformed to output coordinates once, in parallel chunks, merging each vertex that falls
// within a fraction of a pixel of the last kept one. Features (or polygon parts) smaller than
// a pixel become their box grown by half a pixel, drawn antialiased so their ink is blended by
// coverage. Every shape is sorted into the small tiles its box meets; tiles are painted in
// parallel, each into its own part of the image, and a shape that crosses a tile's edge is
// clipped to the tile (grown by its stroke) first, so a big polygon costs each tile only its
// own piece. A feature whose ink lies within one tile goes into that tile's own buffer of the
// chunk: a tile's task then reads its shapes in a few sweeps, where a million small shapes
// listed by tile would each be fetched from a different place in memory.

namespace {

    // Vertices closer than this (device pixels) to the last kept one are merged: at half a pixel
    // the outline moves by less than its antialiasing shows, and small rings keep few vertices.
    constexpr double MergeTolerance = 0.5;
    // A preparation chunk holds up to this many features or, when they are large, vertices, so
    // a few big polygons still spread over the threads; more in a large layer, so that there
    // are about this many chunks for each thread.
    constexpr std::size_t ChunkFeatures = 2048;
    constexpr std::size_t ChunkVertices = 16384;
    constexpr std::size_t ChunksPerThread = 8;

    bool cancelled(const std::atomic<bool> *cancel)
    {
        return cancel && cancel->load(std::memory_order_relaxed);
    }

    enum class ShapeKind : std::uint8_t { Polygon, Line, Marker, Dot, LineDot };

    struct Ring
    {
        std::uint32_t first;
        std::uint32_t count;
    };

    // A drawable unit: a polygon part (exterior then holes), a line, one marker, or the box of a
    // feature smaller than a pixel (one ring of two corners).
    struct Shape
    {
        ShapeKind kind;
        std::uint32_t position; // of its feature in the layer's list: the drawing order
        std::uint32_t ringBegin;
        std::uint32_t ringEnd;
        float x0, y0, x1, y1; // bounds in output coordinates, without the stroke
    };

    // A regular grid over the region in output coordinates.
    struct TileGrid
    {
        QRectF region;
        int columns = 1;
        int rows = 1;
        double tileWidth = 1;
        double tileHeight = 1;

        int count() const { return columns * rows; }
        QRectF tile(int t) const
        {
            const int c = t % columns, r = t / columns;
            const double x0 = region.left() + c * tileWidth, y0 = region.top() + r * tileHeight;
            const double x1 = c == columns - 1 ? region.right() : x0 + tileWidth;
            const double y1 = r == rows - 1 ? region.bottom() : y0 + tileHeight;
            return QRectF(QPointF(x0, y0), QPointF(x1, y1));
        }
    };

    // Prepared shapes, in drawing order.
    struct Shapes
    {
        std::vector<QPointF> points;
        std::vector<Ring> rings;
        std::vector<Shape> shapes;
    };

    // The shapes of a run of features: those whose ink crosses a tile's edge, with the list of
    // those meeting each tile, and apart, for each tile, those drawn wholly within it, which
    // its task then reads in one sweep.
    struct Chunk : Shapes
    {
        std::vector<std::vector<std::uint32_t>> perTile;
        std::vector<Shapes> withinTile; // empty when everything is in the first set
    };

    // Chunks handed from one render to the next with their buffers: a render of many features
    // fills a few hundred megabytes, and memory new to the process costs a page fault a page,
    // which many threads taking at once contend for in the kernel.
    class ChunkPool
    {
    public:
        Chunk take()
        {
            std::lock_guard lock(m_mutex);
            if (m_free.empty())
                return {};
            Chunk chunk = std::move(m_free.back());
            m_free.pop_back();
            m_bytes -= bytesOf(chunk);
            return chunk;
        }

        void give(std::vector<Chunk> &chunks)
        {
            for (Chunk &chunk : chunks) {
                clear(chunk);
                const std::size_t bytes = bytesOf(chunk);
                std::lock_guard lock(m_mutex);
                if (m_bytes + bytes > MaxBytes)
                    continue;
                m_bytes += bytes;
                m_free.push_back(std::move(chunk));
            }
            chunks.clear();
        }

    private:
        // Enough for every chunk of a million small polygons drawn at once.
        static constexpr std::size_t MaxBytes = std::size_t(384) << 20;

        static void clear(Shapes &s)
        {
            s.points.clear();
            s.rings.clear();
            s.shapes.clear();
        }

        static void clear(Chunk &chunk)
        {
            clear(static_cast<Shapes &>(chunk));
            for (auto &list : chunk.perTile)
                list.clear();
            for (Shapes &s : chunk.withinTile)
                clear(s);
        }

        static std::size_t capacityBytes(const Shapes &s)
        {
            return s.points.capacity() * sizeof(QPointF) + s.rings.capacity() * sizeof(Ring)
                + s.shapes.capacity() * sizeof(Shape);
        }

        static std::size_t bytesOf(const Chunk &chunk)
        {
            std::size_t bytes = capacityBytes(chunk);
            for (const auto &list : chunk.perTile)
                bytes += list.capacity() * sizeof(std::uint32_t);
            for (const Shapes &s : chunk.withinTile)
                bytes += capacityBytes(s);
            return bytes;
        }

        std::mutex m_mutex;
        std::vector<Chunk> m_free;
        std::size_t m_bytes = 0;
    };

    ChunkPool &chunkPool()
    {
        static ChunkPool pool;
        return pool;
    }

    // From map coordinates to output coordinates: out = ((x - x0) * sx + ox, (y1 - y) * sy + oy).
    struct Mapping
    {
        double x0, y1, sx, sy, ox, oy;
        double unit; // output units per device pixel

        QPointF map(double x, double y) const { return { (x - x0) * sx + ox, (y1 - y) * sy + oy }; }
    };

    struct LayerPlan
    {
        const LayerSnapshot *layer = nullptr;
        double stroke = 0; // outline width, output units; 0 draws none
        double markerSize = 0; // output units
        double margin = 0; // how far ink reaches beyond any shape's bounds
        double strokeMargin = 0; // ... beyond a polygon's or a line's
        std::vector<std::uint32_t> ids; // the features that meet the region, in drawing order
        std::vector<Chunk> chunks; // runs of ids
    };

    double signedArea(const QPointF *p, std::uint32_t n)
    {
        double a = 0;
        for (std::uint32_t i = 0, j = n - 1; i < n; j = i++)
            a += (p[j].x() - p[i].x()) * (p[j].y() + p[i].y());
        return a / 2;
    }

    // Transforms ring vertices [begin, end) and keeps those that move beyond the tolerance;
    // returns the kept count and the ring's bounds.
    std::uint32_t decimate(const double *xy, std::uint32_t begin, std::uint32_t end,
        const Mapping &m, double tolerance, bool closed, std::vector<QPointF> &out, QRectF &box)
    {
        const std::size_t start = out.size();
        QPointF last = m.map(xy[2 * begin], xy[2 * begin + 1]);
        out.push_back(last);
        double bx0 = last.x(), bx1 = last.x(), by0 = last.y(), by1 = last.y();
        QPointF p = last;
        bool lastKept = true;
        for (std::uint32_t v = begin + 1; v < end; ++v) {
            p = m.map(xy[2 * v], xy[2 * v + 1]);
            bx0 = std::min(bx0, p.x());
            bx1 = std::max(bx1, p.x());
            by0 = std::min(by0, p.y());
            by1 = std::max(by1, p.y());
            const double dx = p.x() - last.x(), dy = p.y() - last.y();
            if (dx * dx + dy * dy > tolerance * tolerance) {
                out.push_back(p);
                last = p;
                lastKept = true;
            } else {
                lastKept = false;
            }
        }
        if (!closed && !lastKept && end - begin > 1)
            out.back() = p; // a line ends where it ends
        if (closed) {
            // The closing vertex, or one next to it, repeats the first.
            while (out.size() - start > 1) {
                const QPointF d = out.back() - out[start];
                if (d.x() * d.x() + d.y() * d.y() > tolerance * tolerance)
                    break;
                out.pop_back();
            }
        }
        box = QRectF(QPointF(bx0, by0), QPointF(bx1, by1));
        return static_cast<std::uint32_t>(out.size() - start);
    }

    class Preparer
    {
    public:
        Preparer(const LayerPlan &plan, const Mapping &mapping, const TileGrid &grid)
            : m_plan(plan), m_m(mapping), m_grid(grid), m_tolerance(MergeTolerance * mapping.unit)
        {
        }

        // Prepares the features at positions [begin, end) of the layer's list into chunk; with
        // byTile, those drawn within one tile into that tile's set.
        void run(std::uint32_t begin, std::uint32_t end, Chunk &chunk, bool byTile,
            const std::atomic<bool> *cancel) const
        {
            if (byTile)
                chunk.withinTile.resize(m_grid.count());
            else
                chunk.withinTile.clear();
            for (std::uint32_t position = begin; position < end; ++position) {
                if (((position - begin) & 255) == 0 && cancelled(cancel))
                    return;
                const QRectF box = featureBox(m_plan.ids[position]);
                if (!visible(box))
                    continue;
                const int tile = byTile ? soleTile(box) : -1;
                feature(position, box, tile >= 0 ? chunk.withinTile[tile] : chunk);
            }
            bin(chunk);
        }

    private:
        QRectF featureBox(std::uint32_t f) const
        {
            const ExtentRect &fb = m_plan.layer->data->featureBounds(f);
            return QRectF(m_m.map(fb.xMin(), fb.yMax()), m_m.map(fb.xMax(), fb.yMin()));
        }

        // How far a feature's ink and antialiasing may reach beyond its bounds.
        double reach() const { return m_plan.margin + 2 * m_m.unit; }

        bool visible(const QRectF &box) const
        {
            const double g = reach();
            const QRectF &region = m_grid.region;
            return box.right() + g >= region.left() && box.left() - g <= region.right()
                && box.bottom() + g >= region.top() && box.top() - g <= region.bottom();
        }

        // The tile that holds all of a feature's ink, or -1.
        int soleTile(const QRectF &box) const
        {
            const double g = reach();
            const double x0 = (box.left() - g - m_grid.region.left()) / m_grid.tileWidth;
            const double x1 = (box.right() + g - m_grid.region.left()) / m_grid.tileWidth;
            const double y0 = (box.top() - g - m_grid.region.top()) / m_grid.tileHeight;
            const double y1 = (box.bottom() + g - m_grid.region.top()) / m_grid.tileHeight;
            if (x0 < 0 || y0 < 0 || x1 >= m_grid.columns || y1 >= m_grid.rows)
                return -1;
            const int c = int(x0), r = int(y0);
            return int(x1) == c && int(y1) == r ? r * m_grid.columns + c : -1;
        }

        void addShape(Shapes &chunk, ShapeKind kind, std::uint32_t position,
            std::uint32_t ringBegin, const QRectF &box) const
        {
            chunk.shapes.push_back(
                { kind, position, ringBegin, static_cast<std::uint32_t>(chunk.rings.size()),
                    float(box.left()), float(box.top()), float(box.right()), float(box.bottom()) });
        }

        void addDot(Shapes &chunk, std::uint32_t position, const QRectF &box, ShapeKind kind) const
        {
            // The box grown by half a pixel: a sliver keeps its ink, blended by its coverage.
            const double g = 0.5 * m_m.unit;
            const auto ringBegin = static_cast<std::uint32_t>(chunk.rings.size());
            chunk.rings.push_back({ static_cast<std::uint32_t>(chunk.points.size()), 2 });
            const QRectF grownBox = box.adjusted(-g, -g, g, g);
            chunk.points.push_back(grownBox.topLeft());
            chunk.points.push_back(grownBox.bottomRight());
            addShape(chunk, kind, position, ringBegin, grownBox);
        }

        bool isTiny(const QRectF &box) const
        {
            return box.width() < m_m.unit && box.height() < m_m.unit;
        }

        void feature(std::uint32_t position, const QRectF &featureBox, Shapes &chunk) const
        {
            const FeatureData &data = *m_plan.layer->data;
            const std::uint32_t f = m_plan.ids[position];
            const double *xy = data.coordinates().data();
            const bool tiny = isTiny(featureBox);
            bool featureDotted = false;
            for (auto p = data.featurePartStart(f); p < data.featurePartStart(f + 1); ++p) {
                const PartKind kind = data.partKind(p);
                const auto r0 = data.partRingStart(p), r1 = data.partRingStart(p + 1);
                if (kind == PartKind::Points) {
                    for (auto r = r0; r < r1; ++r) {
                        for (auto v = data.ringStart(r); v < data.ringStart(r + 1); ++v) {
                            const QPointF c = m_m.map(xy[2 * v], xy[2 * v + 1]);
                            const auto ringBegin = static_cast<std::uint32_t>(chunk.rings.size());
                            chunk.rings.push_back(
                                { static_cast<std::uint32_t>(chunk.points.size()), 1 });
                            chunk.points.push_back(c);
                            addShape(chunk, ShapeKind::Marker, position, ringBegin, QRectF(c, c));
                        }
                    }
                    continue;
                }
                const bool polygon = kind == PartKind::Polygon;
                const ShapeKind dotKind = polygon ? ShapeKind::Dot : ShapeKind::LineDot;
                if (tiny) {
                    if (!featureDotted)
                        addDot(chunk, position, featureBox, dotKind);
                    featureDotted = true;
                    continue;
                }
                const auto ringBegin = static_cast<std::uint32_t>(chunk.rings.size());
                QRectF shapeBox;
                bool dotted = false;
                for (auto r = r0; r < r1; ++r) {
                    const auto first = static_cast<std::uint32_t>(chunk.points.size());
                    QRectF box;
                    std::uint32_t kept = decimate(xy, data.ringStart(r), data.ringStart(r + 1), m_m,
                        m_tolerance, polygon, chunk.points, box);
                    if (r == r0)
                        shapeBox = box;
                    if (r == r0 && isTiny(box)) {
                        // A part smaller than a pixel: its box, and none of its holes.
                        chunk.points.resize(first);
                        addDot(chunk, position, box, dotKind);
                        dotted = true;
                        break;
                    }
                    if (r == r0 && kept < (polygon ? 3u : 2u)) {
                        // Long but thinner than the tolerance (a sliver): every vertex, so it
                        // shows as faint as it is, not as a box a pixel thick.
                        chunk.points.resize(first);
                        kept = decimate(xy, data.ringStart(r), data.ringStart(r + 1), m_m, 0,
                            polygon, chunk.points, box);
                        if (kept < (polygon ? 3u : 2u)) {
                            chunk.points.resize(first);
                            break;
                        }
                    }
                    if (kept < (polygon ? 3u : 2u)) {
                        chunk.points.resize(first); // a hole smaller than the tolerance
                        continue;
                    }
                    if (polygon) {
                        // Exterior and holes turn opposite ways, so a winding fill cuts the holes
                        // whatever orientation the source used, and overlapping parts stay filled.
                        QPointF *pts = chunk.points.data() + first;
                        const bool exterior = r == r0;
                        if ((signedArea(pts, kept) > 0) != exterior)
                            std::reverse(pts, pts + kept);
                    }
                    chunk.rings.push_back({ first, kept });
                }
                if (!dotted && chunk.rings.size() > ringBegin)
                    addShape(chunk, polygon ? ShapeKind::Polygon : ShapeKind::Line, position,
                        ringBegin, shapeBox);
            }
        }

        void bin(Chunk &chunk) const
        {
            chunk.perTile.resize(m_grid.count());
            for (std::uint32_t s = 0; s < chunk.shapes.size(); ++s) {
                const Shape &shape = chunk.shapes[s];
                const double m
                    = shape.kind == ShapeKind::Marker ? m_plan.margin : m_plan.strokeMargin;
                const double x0 = (shape.x0 - m - m_grid.region.left()) / m_grid.tileWidth;
                const double x1 = (shape.x1 + m - m_grid.region.left()) / m_grid.tileWidth;
                const double y0 = (shape.y0 - m - m_grid.region.top()) / m_grid.tileHeight;
                const double y1 = (shape.y1 + m - m_grid.region.top()) / m_grid.tileHeight;
                if (x1 < 0 || y1 < 0 || x0 >= m_grid.columns || y0 >= m_grid.rows)
                    continue;
                const int c0 = std::max(0, int(std::floor(x0)));
                const int c1 = std::min(m_grid.columns - 1, int(std::floor(x1)));
                const int r0 = std::max(0, int(std::floor(y0)));
                const int r1 = std::min(m_grid.rows - 1, int(std::floor(y1)));
                for (int r = r0; r <= r1; ++r)
                    for (int c = c0; c <= c1; ++c)
                        chunk.perTile[r * m_grid.columns + c].push_back(s);
            }
        }

        const LayerPlan &m_plan;
        const Mapping m_m;
        const TileGrid &m_grid;
        const double m_tolerance;
    };

    // Sutherland-Hodgman against each edge of the rectangle in turn; keeps the ring's
    // orientation, and the edges it adds lie on the rectangle, outside what the tile shows.
    void clipPolygon(const QPointF *p, std::uint32_t n, const QRectF &r, std::vector<QPointF> &out,
        std::vector<QPointF> &scratch)
    {
        out.assign(p, p + n);
        for (int edge = 0; edge < 4 && !out.empty(); ++edge) {
            auto inside = [&](const QPointF &q) {
                switch (edge) {
                case 0:
                    return q.x() >= r.left();
                case 1:
                    return q.x() <= r.right();
                case 2:
                    return q.y() >= r.top();
                default:
                    return q.y() <= r.bottom();
                }
            };
            auto cross = [&](const QPointF &a, const QPointF &b) {
                double t;
                switch (edge) {
                case 0:
                    t = (r.left() - a.x()) / (b.x() - a.x());
                    return QPointF(r.left(), a.y() + t * (b.y() - a.y()));
                case 1:
                    t = (r.right() - a.x()) / (b.x() - a.x());
                    return QPointF(r.right(), a.y() + t * (b.y() - a.y()));
                case 2:
                    t = (r.top() - a.y()) / (b.y() - a.y());
                    return QPointF(a.x() + t * (b.x() - a.x()), r.top());
                default:
                    t = (r.bottom() - a.y()) / (b.y() - a.y());
                    return QPointF(a.x() + t * (b.x() - a.x()), r.bottom());
                }
            };
            scratch.clear();
            QPointF prev = out.back();
            bool prevIn = inside(prev);
            for (const QPointF &cur : out) {
                const bool curIn = inside(cur);
                if (curIn != prevIn)
                    scratch.push_back(cross(prev, cur));
                if (curIn)
                    scratch.push_back(cur);
                prev = cur;
                prevIn = curIn;
            }
            out.swap(scratch);
        }
    }

    // Liang-Barsky on each segment; calls flush for every visible run of the line.
    template <typename Emit>
    void clipLine(
        const QPointF *p, std::uint32_t n, const QRectF &r, std::vector<QPointF> &run, Emit flush)
    {
        run.clear();
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            const QPointF a = p[i], b = p[i + 1];
            const double dx = b.x() - a.x(), dy = b.y() - a.y();
            double t0 = 0, t1 = 1;
            const double pq[4][2] = { { -dx, a.x() - r.left() }, { dx, r.right() - a.x() },
                { -dy, a.y() - r.top() }, { dy, r.bottom() - a.y() } };
            bool visible = true;
            for (const auto &e : pq) {
                if (e[0] == 0) {
                    if (e[1] < 0)
                        visible = false;
                } else {
                    const double t = e[1] / e[0];
                    if (e[0] < 0)
                        t0 = std::max(t0, t);
                    else
                        t1 = std::min(t1, t);
                }
            }
            if (!visible || t0 > t1) {
                if (run.size() > 1)
                    flush(run);
                run.clear();
                continue;
            }
            const QPointF s(a.x() + t0 * dx, a.y() + t0 * dy), e(a.x() + t1 * dx, a.y() + t1 * dy);
            if (run.empty() || run.back() != s) {
                if (run.size() > 1)
                    flush(run);
                run.clear();
                run.push_back(s);
            }
            run.push_back(e);
            if (t1 < 1) {
                flush(run);
                run.clear();
            }
        }
        if (run.size() > 1)
            flush(run);
    }

    // Draws the shapes of one layer that meet one tile (or, for vector output, everything).
    class ShapePainter
    {
    public:
        // raster, when given, is the image the painter draws on, origin its top left corner in
        // output coordinates: slivers are then blended into its pixels directly.
        ShapePainter(QPainter &painter, const LayerPlan &plan, double unit,
            QImage *raster = nullptr, QPoint origin = {})
            : m_painter(painter), m_plan(plan), m_unit(unit), m_raster(raster), m_origin(origin)
        {
            const LayerStyle &style = plan.layer->style;
            m_pen = plan.stroke > 0 && style.outline.alpha() > 0
                ? QPen(style.outline, plan.stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                : QPen(Qt::NoPen);
            m_linePen = QPen(style.outline, plan.stroke > 0 ? plan.stroke : unit, Qt::SolidLine,
                Qt::RoundCap, Qt::RoundJoin);
            m_brush = style.fill.alpha() > 0 ? QBrush(style.fill) : QBrush(Qt::NoBrush);
            m_path.setFillRule(Qt::WindingFill);
        }

        // Draws the tile's shapes in the layer's order. Returns false when cancelled.
        bool paint(int tile, const QRectF &tileRect, const std::atomic<bool> *cancel)
        {
            // Clipping keeps what the stroke and the antialiasing reach into the tile.
            const double m = m_plan.margin + 2 * m_unit;
            const QRectF clip = tileRect.adjusted(-m, -m, m, m);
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
                        draw(chunk, chunk.shapes[crossing[i++]], clip);
                    else
                        draw(within, within.shapes[j++], clip);
                }
            }
            return true;
        }

    private:
        void draw(const Shapes &chunk, const Shape &shape, const QRectF &clip)
        {
            const bool inside = shape.x0 >= clip.left() && shape.x1 <= clip.right()
                && shape.y0 >= clip.top() && shape.y1 <= clip.bottom();
            if (m_raster && (shape.kind == ShapeKind::Polygon || shape.kind == ShapeKind::Line)) {
                rasterise(chunk, shape);
                return;
            }
            switch (shape.kind) {
            case ShapeKind::Polygon:
                drawPolygon(chunk, shape, inside, clip);
                break;
            case ShapeKind::Line:
                drawLine(chunk, shape, inside, clip);
                break;
            case ShapeKind::Marker:
                drawMarker(chunk.points[chunk.rings[shape.ringBegin].first]);
                break;
            case ShapeKind::Dot:
            case ShapeKind::LineDot:
                drawDot(chunk, shape);
                break;
            }
        }

        // Fill, then outline, by exact coverage within the part of the raster the shape's ink
        // can reach. Edges outside that window cost a test each, so no clipping is needed.
        void rasterise(const Shapes &chunk, const Shape &shape)
        {
            const double m = m_plan.strokeMargin + 1;
            const int x0 = std::max(0, int(std::floor(shape.x0 - m)) - m_origin.x());
            const int y0 = std::max(0, int(std::floor(shape.y0 - m)) - m_origin.y());
            const int x1 = std::min(m_raster->width(), int(std::ceil(shape.x1 + m)) - m_origin.x());
            const int y1
                = std::min(m_raster->height(), int(std::ceil(shape.y1 + m)) - m_origin.y());
            if (x1 <= x0 || y1 <= y0)
                return;
            const QPointF o(m_origin);
            const bool polygon = shape.kind == ShapeKind::Polygon;
            if (polygon && m_pen.style() != Qt::NoPen && m_pen.widthF() <= 1.5 * m_unit) {
                rasteriseOutlined(chunk, shape, QRect(x0, y0, x1 - x0, y1 - y0));
                return;
            }
            if (polygon && m_brush.style() != Qt::NoBrush) {
                m_coverage.reset(x0, y0, x1 - x0, y1 - y0);
                for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
                    const Ring &ring = chunk.rings[r];
                    const QPointF *p = chunk.points.data() + ring.first;
                    for (std::uint32_t i = 0, j = ring.count - 1; i < ring.count; j = i++)
                        m_coverage.addEdge(p[j] - o, p[i] - o);
                }
                m_coverage.blendInto(*m_raster, m_brush.color());
            }
            const QPen &pen = polygon ? m_pen : m_linePen;
            if (pen.style() == Qt::NoPen)
                return;
            const double half = pen.widthF() / 2;
            m_coverage.reset(x0, y0, x1 - x0, y1 - y0);
            for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
                const Ring &ring = chunk.rings[r];
                const QPointF *p = chunk.points.data() + ring.first;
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
                    const double lengths = (in.x() * in.x() + in.y() * in.y())
                        * (out.x() * out.x() + out.y() * out.y());
                    if (dot <= 0 || dot * dot < 0.9 * lengths)
                        m_coverage.addJoin(p[i] - o, half);
                }
            }
            m_coverage.blendInto(*m_raster, pen.color());
        }

        // A thin outline as the ring grown and shrunk by half its width, each vertex moved along
        // its mitre: two rings' edges where a band per segment takes four and joins more. The
        // grown ring is all the shape's ink, exact where the outline is straight; where the shrunk
        // one folds over (a spike narrower than the outline) fill shows for outline, which at
        // the widths this is used for is a fraction of a pixel.
        void rasteriseOutlined(const Shapes &chunk, const Shape &shape, const QRect &window)
        {
            const double half = m_pen.widthF() / 2;
            const QPointF o(m_origin);
            // Which side is outside: exteriors were made to turn positive and holes the other
            // way, so the same side of travel is away from the fill for every ring.
            const double side = half;
            m_coverage.reset(window.x(), window.y(), window.width(), window.height());
            m_inner.reset(window.x(), window.y(), window.width(), window.height());
            for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
                const Ring &ring = chunk.rings[r];
                const QPointF *p = chunk.points.data() + ring.first;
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
                    const double cosine = 1 + previousNormal.x() * nextNormal.x()
                        + previousNormal.y() * nextNormal.y();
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
            const QColor fill
                = m_brush.style() != Qt::NoBrush ? m_brush.color() : QColor(Qt::transparent);
            CoverageRaster::blendOutlined(*m_raster, m_coverage, m_inner, m_pen.color(), fill);
        }

        void drawPolygon(const Shapes &chunk, const Shape &shape, bool inside, const QRectF &clip)
        {
            m_painter.setPen(m_pen);
            m_painter.setBrush(m_brush);
            if (shape.ringEnd - shape.ringBegin == 1) {
                const Ring &ring = chunk.rings[shape.ringBegin];
                if (inside) {
                    m_painter.drawPolygon(
                        chunk.points.data() + ring.first, int(ring.count), Qt::WindingFill);
                    return;
                }
                clipPolygon(
                    chunk.points.data() + ring.first, ring.count, clip, m_clipped, m_scratch);
                if (m_clipped.size() >= 3)
                    m_painter.drawPolygon(m_clipped.data(), int(m_clipped.size()), Qt::WindingFill);
                return;
            }
            m_path.clear();
            for (auto r = shape.ringBegin; r < shape.ringEnd; ++r) {
                const Ring &ring = chunk.rings[r];
                const QPointF *p = chunk.points.data() + ring.first;
                std::uint32_t n = ring.count;
                if (!inside) {
                    clipPolygon(p, n, clip, m_clipped, m_scratch);
                    if (m_clipped.size() < 3)
                        continue;
                    p = m_clipped.data();
                    n = static_cast<std::uint32_t>(m_clipped.size());
                }
                m_path.moveTo(p[0]);
                for (std::uint32_t i = 1; i < n; ++i)
                    m_path.lineTo(p[i]);
                m_path.closeSubpath();
            }
            if (!m_path.isEmpty())
                m_painter.drawPath(m_path);
        }

        void drawLine(const Shapes &chunk, const Shape &shape, bool inside, const QRectF &clip)
        {
            m_painter.setPen(m_linePen);
            m_painter.setBrush(Qt::NoBrush);
            const Ring &ring = chunk.rings[shape.ringBegin];
            const QPointF *p = chunk.points.data() + ring.first;
            if (inside) {
                m_painter.drawPolyline(p, int(ring.count));
                return;
            }
            clipLine(p, ring.count, clip, m_clipped, [this](const std::vector<QPointF> &run) {
                m_painter.drawPolyline(run.data(), int(run.size()));
            });
        }

        void drawDot(const Shapes &chunk, const Shape &shape)
        {
            // A polygon's ink at this size is mostly its outline; a line's is its stroke.
            const LayerStyle &style = m_plan.layer->style;
            const bool outlined = m_pen.style() != Qt::NoPen;
            const QColor colour
                = outlined || shape.kind == ShapeKind::LineDot || style.fill.alpha() == 0
                ? style.outline
                : style.fill;
            QRectF box(chunk.points[chunk.rings[shape.ringBegin].first],
                chunk.points[chunk.rings[shape.ringBegin].first + 1]);
            if (outlined || shape.kind == ShapeKind::LineDot) {
                const double g = std::max(0.0, m_plan.stroke / 2 - 0.5 * m_unit);
                box.adjust(-g, -g, g, g);
            }
            if (m_raster)
                blendBox(box.translated(-m_origin), colour);
            else
                m_painter.fillRect(box, colour);
        }

        // Source-over of colour on the part of each pixel the box covers.
        void blendBox(const QRectF &box, const QColor &colour)
        {
            const int w = m_raster->width(), h = m_raster->height();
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
                QRgb *row = reinterpret_cast<QRgb *>(m_raster->scanLine(j));
                for (int i = i0; i < i1; ++i) {
                    const double cx
                        = std::min(box.right(), i + 1.0) - std::max(box.left(), double(i));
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

        void drawMarker(const QPointF &c)
        {
            const LayerStyle &style = m_plan.layer->style;
            const double d = m_plan.markerSize, h = d / 2;
            m_painter.setPen(m_pen);
            m_painter.setBrush(m_brush);
            switch (style.marker) {
            case MarkerShape::Circle:
                m_painter.drawEllipse(c, h, h);
                break;
            case MarkerShape::Square:
                m_painter.drawRect(QRectF(c.x() - h, c.y() - h, d, d));
                break;
            case MarkerShape::Triangle: {
                const QPointF t[3]
                    = { { c.x(), c.y() - h }, { c.x() + h, c.y() + h }, { c.x() - h, c.y() + h } };
                m_painter.drawPolygon(t, 3);
                break;
            }
            case MarkerShape::Diamond: {
                const QPointF t[4] = { { c.x(), c.y() - h }, { c.x() + h, c.y() },
                    { c.x(), c.y() + h }, { c.x() - h, c.y() } };
                m_painter.drawPolygon(t, 4);
                break;
            }
            case MarkerShape::Cross: {
                // A cross has no inside: its arms are drawn in the fill colour.
                m_painter.setPen(QPen(style.fill.alpha() > 0 ? style.fill : style.outline,
                    std::max(m_unit, d / 5), Qt::SolidLine, Qt::FlatCap));
                m_painter.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
                m_painter.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
                break;
            }
            }
        }

        QPainter &m_painter;
        const LayerPlan &m_plan;
        const double m_unit;
        QImage *const m_raster;
        const QPoint m_origin;
        CoverageRaster m_coverage;
        CoverageRaster m_inner;
        QPen m_pen;
        QPen m_linePen;
        QBrush m_brush;
        QPainterPath m_path;
        std::vector<QPointF> m_clipped;
        std::vector<QPointF> m_scratch;
    };

    // The plans of one render; their chunks go back to the pool.
    struct Plans
    {
        std::vector<LayerPlan> list;

        ~Plans()
        {
            for (LayerPlan &plan : list)
                chunkPool().give(plan.chunks);
        }
    };

    // Finds, transforms, decimates and bins every visible layer; with byTile, the features
    // drawn within one tile into that tile's sets. Returns false when cancelled.
    bool prepare(const MapSnapshot &map, const Mapping &m, const TileGrid &grid,
        double pixelsPerPoint, bool byTile, std::vector<LayerPlan> &plans,
        const std::atomic<bool> *cancel)
    {
        // The region in map coordinates, to ask the index.
        const double rx0 = m.x0 + (grid.region.left() - m.ox) / m.sx;
        const double rx1 = m.x0 + (grid.region.right() - m.ox) / m.sx;
        const double ry1 = m.y1 - (grid.region.top() - m.oy) / m.sy;
        const double ry0 = m.y1 - (grid.region.bottom() - m.oy) / m.sy;
        for (const LayerSnapshot &layer : map.layers) {
            if (!layer.visible || !layer.data || layer.data->featureCount() == 0
                || layer.style.opacity <= 0)
                continue;
            LayerPlan plan;
            plan.layer = &layer;
            const double devicePerPoint = pixelsPerPoint * m.unit;
            plan.stroke = std::max(0.0, layer.style.outlineWidth) * devicePerPoint;
            plan.markerSize = std::max(0.0, layer.style.markerSize) * devicePerPoint;
            plan.strokeMargin = plan.stroke / 2;
            plan.margin = plan.stroke / 2 + plan.markerSize / 2 + plan.stroke / 2;
            const double mx = (plan.margin + 2 * m.unit) / m.sx,
                         my = (plan.margin + 2 * m.unit) / m.sy;
            const ExtentRect query(rx0 - mx, ry0 - my, rx1 + mx, ry1 + my);
            const ExtentRect all = layer.data->bounds();
            std::vector<std::uint32_t> ids;
            if (query.xMin() <= all.xMin() && query.yMin() <= all.yMin()
                && query.xMax() >= all.xMax() && query.yMax() >= all.yMax()) {
                // Everything is in view: the index would only sort what a count gives.
                ids.resize(layer.data->featureCount());
                std::iota(ids.begin(), ids.end(), 0u);
            } else {
                ids = layer.data->index().query(query);
            }
            std::vector<std::size_t> bounds { 0 };
            {
                const FeatureData &d = *layer.data;
                auto verticesOf = [&d](std::uint32_t f) {
                    return d.ringStart(d.partRingStart(d.featurePartStart(f + 1)))
                        - d.ringStart(d.partRingStart(d.featurePartStart(f)));
                };
                // Chunks enough to keep every thread busy, and no more: each holds a set of
                // buffers for every tile.
                std::size_t total = 0;
                for (const std::uint32_t f : ids)
                    total += verticesOf(f);
                const std::size_t spread = ChunksPerThread * std::size_t(workerCount());
                const std::size_t chunkFeatures = std::max(ChunkFeatures, ids.size() / spread);
                const std::size_t chunkVertices = std::max(ChunkVertices, total / spread);
                std::size_t vertices = 0;
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    vertices += verticesOf(ids[i]);
                    if (i + 1 - bounds.back() >= chunkFeatures || vertices >= chunkVertices) {
                        bounds.push_back(i + 1);
                        vertices = 0;
                    }
                }
                if (bounds.back() != ids.size())
                    bounds.push_back(ids.size());
            }
            plan.ids = std::move(ids);
            const int chunks = int(bounds.size() - 1);
            plan.chunks.reserve(chunks);
            for (int c = 0; c < chunks; ++c)
                plan.chunks.push_back(chunkPool().take());
            plans.push_back(std::move(plan));
            LayerPlan &current = plans.back();
            const Preparer preparer(current, m, grid);
            parallelFor(chunks, [&](int c) {
                preparer.run(std::uint32_t(bounds[c]), std::uint32_t(bounds[c + 1]),
                    current.chunks[c], byTile, cancel);
            });
            if (cancelled(cancel))
                return false;
        }
        return true;
    }

    Mapping mappingOf(const ExtentRect &extent, const QRectF &target, double unit)
    {
        Mapping m;
        m.x0 = extent.xMin();
        m.y1 = extent.yMax();
        m.sx = target.width() / extent.width();
        m.sy = target.height() / extent.height();
        m.ox = target.left();
        m.oy = target.top();
        m.unit = unit;
        return m;
    }

    bool drawable(const ExtentRect &extent, const QRectF &target)
    {
        return extent.isValid() && extent.width() > 0 && extent.height() > 0 && !target.isEmpty();
    }

} // namespace

QImage renderMap(const MapRenderRequest &request, const std::atomic<bool> *cancel)
{
    const QSize pixels
        = (QSizeF(request.size) * request.devicePixelRatio).toSize().expandedTo(QSize(1, 1));
    QImage image = renderMapRegion(request.map, request.extent, QSizeF(pixels),
        QRect(QPoint(0, 0), pixels), ScreenPixelsPerPoint * request.devicePixelRatio, cancel);
    if (!image.isNull())
        image.setDevicePixelRatio(request.devicePixelRatio);
    return image;
}

QImage renderMapRegion(const MapSnapshot &map, const ExtentRect &extent, const QSizeF &fullSize,
    const QRect &region, double pixelsPerPoint, const std::atomic<bool> *cancel)
{
    if (region.isEmpty() || cancelled(cancel))
        return {};
    QImage image(region.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    if (!drawable(extent, QRectF(QPointF(0, 0), fullSize))) {
        image.fill(map.background);
        return image;
    }

    // Output coordinates are the region's pixels.
    const Mapping m
        = mappingOf(extent, QRectF(QPointF(-region.left(), -region.top()), fullSize), 1);
    TileGrid grid;
    grid.region = QRectF(QPointF(0, 0), QSizeF(region.size()));
    // About four tiles per thread, and none so small that shapes crossing edges dominate.
    const double area = double(region.width()) * region.height();
    const double side = std::max(64.0, std::sqrt(area / (4.0 * workerCount())));
    grid.columns = std::max(1, int(std::ceil(region.width() / side)));
    grid.rows = std::max(1, int(std::ceil(region.height() / side)));
    grid.tileWidth = std::ceil(double(region.width()) / grid.columns);
    grid.tileHeight = std::ceil(double(region.height()) / grid.rows);
    grid.columns = std::max(1, int(std::ceil(region.width() / grid.tileWidth)));
    grid.rows = std::max(1, int(std::ceil(region.height() / grid.tileHeight)));

    Plans plans;
    plans.list.reserve(map.layers.size());
    if (!prepare(map, m, grid, pixelsPerPoint, true, plans.list, cancel))
        return {};

    std::atomic<bool> stopped { false };
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    parallelFor(grid.count(), [&](int t) {
        if (stopped.load(std::memory_order_relaxed))
            return;
        const QRect tile = grid.tile(t).toRect();
        // A view onto this tile's pixels of the shared image: tiles never overlap.
        QImage view(bits + tile.top() * stride + tile.left() * 4, tile.width(), tile.height(),
            stride, QImage::Format_ARGB32_Premultiplied);
        view.fill(map.background); // each tile its own part, in parallel
        QPainter painter(&view);
        painter.translate(-tile.left(), -tile.top());
        painter.setRenderHint(QPainter::Antialiasing, true);
        QImage layerImage;
        for (const LayerPlan &plan : plans.list) {
            const double opacity = std::clamp(plan.layer->style.opacity, 0.0, 1.0);
            bool done;
            if (opacity < 1) {
                // Opacity belongs to the layer as a whole: overlapping features blend once.
                if (layerImage.isNull())
                    layerImage = QImage(tile.size(), QImage::Format_ARGB32_Premultiplied);
                layerImage.fill(Qt::transparent);
                QPainter layerPainter(&layerImage);
                layerPainter.translate(-tile.left(), -tile.top());
                layerPainter.setRenderHint(QPainter::Antialiasing, true);
                done = ShapePainter(layerPainter, plan, 1, &layerImage, tile.topLeft())
                           .paint(t, tile, cancel);
                layerPainter.end();
                painter.setOpacity(opacity);
                painter.drawImage(tile.topLeft(), layerImage);
                painter.setOpacity(1);
            } else {
                done = ShapePainter(painter, plan, 1, &view, tile.topLeft()).paint(t, tile, cancel);
            }
            if (!done) {
                stopped = true;
                return;
            }
        }
    });
    if (stopped || cancelled(cancel))
        return {};
    return image;
}

bool paintMap(QPainter &painter, const MapSnapshot &map, const ExtentRect &extent,
    const QRectF &target, double pixelsPerPoint, const std::atomic<bool> *cancel)
{
    if (cancelled(cancel))
        return false;
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.fillRect(target, map.background);
    painter.setRenderHint(QPainter::Antialiasing, true);
    bool done = true;
    if (drawable(extent, target)) {
        // Painter units per device pixel, so merging and slivers follow the device.
        const QTransform device = painter.deviceTransform();
        const double scale = std::sqrt(std::abs(device.determinant()));
        const double unit = scale > 0 ? 1 / scale : 1;
        const Mapping m = mappingOf(extent, target, unit);
        TileGrid grid;
        grid.region = target;
        grid.tileWidth = std::max(1.0, target.width());
        grid.tileHeight = std::max(1.0, target.height());
        Plans plans;
        plans.list.reserve(map.layers.size());
        // pixelsPerPoint is in painter units here; prepare wants device pixels per point.
        done = prepare(map, m, grid, pixelsPerPoint / unit, false, plans.list, cancel);
        for (const LayerPlan &plan : plans.list) {
            if (!done)
                break;
            painter.setOpacity(std::clamp(plan.layer->style.opacity, 0.0, 1.0));
            done = ShapePainter(painter, plan, unit).paint(0, target, cancel);
        }
    }
    painter.restore();
    return done;
}

} // namespace orvada
