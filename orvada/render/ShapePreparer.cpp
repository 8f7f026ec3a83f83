#include "ShapePreparer.h"

#include "orvada/base/Cancel.h"
#include "orvada/base/WorkerPool.h"

#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    float held(double v) { return float(std::clamp(v, -LargestCoordinate, LargestCoordinate)); }

} // namespace

ShapePreparer::ShapePreparer(const LayerPlan &plan, const Mapping &mapping, const TileGrid &grid)
    : m_plan(plan), m_m(mapping), m_grid(grid), m_tolerance(MergeTolerance * mapping.unit)
{
}

void ShapePreparer::run(
    PlanCut begin, PlanCut end, Chunk &chunk, bool byTile, const std::atomic<bool> *cancel) const
{
    if (byTile)
        chunk.withinTile.resize(m_grid.count());
    else
        chunk.withinTile.clear();
    const FeatureData &data = *m_plan.layer->data;
    const std::uint32_t last = end.part > 0 ? end.position + 1 : end.position;
    for (std::uint32_t position = begin.position; position < last; ++position) {
        if (((position - begin.position) & 255) == 0 && isCancelled(cancel))
            return;
        const std::uint32_t f = m_plan.ids[position];
        const QRectF box = featureBox(f);
        if (!visible(box))
            continue;
        const std::uint32_t parts = data.featurePartStart(f + 1) - data.featurePartStart(f);
        const std::uint32_t partBegin = position == begin.position ? begin.part : 0;
        const std::uint32_t partEnd = position == end.position ? end.part : parts;
        const int tile = byTile ? m_grid.soleTile(box, reach()) : -1;
        feature(position, box, tile >= 0 ? chunk.withinTile[tile] : chunk, partBegin, partEnd);
    }
    binShapes(chunk, m_grid, m_plan.margin, m_plan.strokeMargin);
}

void ShapePreparer::feature(std::uint32_t position, Shapes &out) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::uint32_t f = m_plan.ids[position];
    feature(
        position, featureBox(f), out, 0, data.featurePartStart(f + 1) - data.featurePartStart(f));
}

QRectF ShapePreparer::featureBox(std::uint32_t f) const
{
    const FeatureData &data = *m_plan.layer->data;
    const FeatureBox &b = data.featureBox(f);
    const QRectF box(m_m.map(b.x0, b.y1), m_m.map(b.x1, b.y0));
    if (!isTiny(box))
        return box;
    // Float boxes hold their feature to a few parts in ten million of its coordinates: where
    // that is more than a sliver of a pixel (deep zoom), a box that looks smaller than a pixel
    // is taken from the vertices, so its dot lies where the feature does.
    const double magnitude = std::max({ std::abs(double(b.x0)), std::abs(double(b.x1)),
        std::abs(double(b.y0)), std::abs(double(b.y1)) });
    if (magnitude * 0x1p-23 * std::max(std::abs(m_m.sx), std::abs(m_m.sy)) <= m_m.unit / 16)
        return box;
    const ExtentRect exact = data.featureBounds(f);
    return QRectF(m_m.map(exact.xMin(), exact.yMax()), m_m.map(exact.xMax(), exact.yMin()));
}

QRectF ShapePreparer::mapped(const FeatureBox &b) const
{
    return QRectF(m_m.map(b.x0, b.y1), m_m.map(b.x1, b.y0));
}

double ShapePreparer::reach() const { return m_plan.margin + 2 * m_m.unit; }

QRectF ShapePreparer::shownRegion() const
{
    const double g = reach();
    return m_grid.region.adjusted(-g, -g, g, g);
}

bool ShapePreparer::visible(const QRectF &box) const
{
    const double g = reach();
    const QRectF &region = m_grid.region;
    return box.right() + g >= region.left() && box.left() - g <= region.right()
        && box.bottom() + g >= region.top() && box.top() - g <= region.bottom();
}

bool ShapePreparer::isTiny(const QRectF &box) const
{
    return box.width() < m_m.unit && box.height() < m_m.unit;
}

void ShapePreparer::addShape(Shapes &out, ShapeKind kind, std::uint32_t position,
    std::uint32_t ringBegin, const QRectF &box) const
{
    out.shapes.push_back({ kind, position, ringBegin, static_cast<std::uint32_t>(out.rings.size()),
        held(box.left()), held(box.top()), held(box.right()), held(box.bottom()) });
}

void ShapePreparer::addDot(
    Shapes &out, std::uint32_t position, const QRectF &box, ShapeKind kind) const
{
    // The box grown by half a pixel: a sliver keeps its ink, blended by its coverage.
    const double g = 0.5 * m_m.unit;
    const auto ringBegin = static_cast<std::uint32_t>(out.rings.size());
    out.rings.push_back({ static_cast<std::uint32_t>(out.points.size()), 2 });
    const QRectF grownBox = box.adjusted(-g, -g, g, g);
    out.points.push_back(grownBox.topLeft());
    out.points.push_back(grownBox.bottomRight());
    addShape(out, kind, position, ringBegin, grownBox);
}

void ShapePreparer::addSegments(Shapes &out, bool closed, bool hole) const
{
    ShapeRing &ring = out.rings.back();
    if (ring.count <= 2 * ShapeRing::SegmentPoints && !hole)
        return;
    ring.segments = static_cast<std::uint32_t>(out.segments.size());
    const QPointF *p = out.points.data() + ring.first;
    for (std::uint32_t a = 0; a + 1 < ring.count || a == 0; a += ShapeRing::SegmentPoints) {
        const std::uint32_t b = std::min(ring.count - 1, a + ShapeRing::SegmentPoints);
        double x0 = p[a].x(), x1 = x0, y0 = p[a].y(), y1 = y0;
        for (std::uint32_t i = a + 1; i <= b; ++i) {
            x0 = std::min(x0, p[i].x());
            x1 = std::max(x1, p[i].x());
            y0 = std::min(y0, p[i].y());
            y1 = std::max(y1, p[i].y());
        }
        if (closed && b == ring.count - 1) {
            // The last segment leads back to the first point.
            x0 = std::min(x0, p[0].x());
            x1 = std::max(x1, p[0].x());
            y0 = std::min(y0, p[0].y());
            y1 = std::max(y1, p[0].y());
        }
        out.segments.push_back({ FeatureBox::below(x0), FeatureBox::below(y0),
            FeatureBox::above(x1), FeatureBox::above(y1) });
    }
}

void ShapePreparer::feature(std::uint32_t position, const QRectF &featureBox, Shapes &out,
    std::uint32_t partBegin, std::uint32_t partEnd) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::uint32_t f = m_plan.ids[position];
    const std::span<const double> xy = data.coordinates();
    auto ringCoordinates = [&](std::size_t r) {
        return xy.subspan(2 * std::size_t(data.ringStart(r)),
            2 * std::size_t(data.ringStart(r + 1) - data.ringStart(r)));
    };
    const bool tiny = isTiny(featureBox);
    bool featureDotted = false;
    // A split feature: the runs of each ring, in order, and what is shown of them. Runs and
    // rings whose box misses what is shown are passed by; their ink could not reach it.
    const std::span<const FeatureBox> pieces = data.pieces(f);
    const bool split = !pieces.empty();
    const QRectF shown = shownRegion();
    const auto firstPart = data.featurePartStart(f) + partBegin;
    std::size_t piece = 0;
    if (split) {
        // The runs of the parts before the first one prepared here.
        for (auto r = data.partRingStart(data.featurePartStart(f));
             r < data.partRingStart(firstPart); ++r)
            piece += FeatureData::runCount(data.ringStart(r + 1) - data.ringStart(r));
    }
    auto runsOf = [&](std::size_t r) {
        return pieces.subspan(
            piece, FeatureData::runCount(data.ringStart(r + 1) - data.ringStart(r)));
    };
    auto meetsShown = [&](std::span<const FeatureBox> runs) { return meets(runs, shown); };
    for (auto p = firstPart; p < data.featurePartStart(f) + partEnd; ++p) {
        const PartKind kind = data.partKind(p);
        const auto r0 = data.partRingStart(p), r1 = data.partRingStart(p + 1);
        // Where the part's runs start, and past them, however the part ends.
        const std::size_t partPiece = piece;
        std::size_t nextPiece = piece;
        if (split) {
            for (auto r = r0; r < r1; ++r)
                nextPiece += FeatureData::runCount(data.ringStart(r + 1) - data.ringStart(r));
        }
        struct Advance
        {
            std::size_t &piece, next;
            ~Advance() { piece = next; }
        } advance { piece, nextPiece };
        if (kind == PartKind::Points) {
            for (auto r = r0; r < r1; ++r) {
                const auto first = data.ringStart(r), end = data.ringStart(r + 1);
                for (auto v = first; v < end; ++v) {
                    if (split && (v - first) % FeatureData::PieceVertices == 0
                        && !meetsShown(
                            pieces.subspan(piece + (v - first) / FeatureData::PieceVertices, 1))) {
                        v += FeatureData::PieceVertices - 1;
                        continue;
                    }
                    const QPointF c = m_m.map(xy[2 * v], xy[2 * v + 1]);
                    const auto ringBegin = static_cast<std::uint32_t>(out.rings.size());
                    out.rings.push_back({ static_cast<std::uint32_t>(out.points.size()), 1 });
                    out.points.push_back(c);
                    addShape(out, ShapeKind::Marker, position, ringBegin, QRectF(c, c));
                }
                if (split)
                    piece += runsOf(r).size();
            }
            continue;
        }
        const bool polygon = kind == PartKind::Polygon;
        const std::uint32_t least = polygon ? 3 : 2;
        const ShapeKind dotKind = polygon ? ShapeKind::Dot : ShapeKind::LineDot;
        if (tiny) {
            if (!featureDotted)
                addDot(out, position, featureBox, dotKind);
            featureDotted = true;
            continue;
        }
        // A part whose outline misses what is shown holds nothing shown, holes and all.
        if (split && !meetsShown(runsOf(r0)))
            continue;
        const auto ringBegin = static_cast<std::uint32_t>(out.rings.size());
        // Holes smaller than a pixel keep their shore's ink as a dot each, added after the
        // part: a lake district is as dark with outline as it is dense.
        thread_local std::vector<QRectF> holeDots;
        holeDots.clear();
        // Many holes are shared out in batches, each into its own buffers, on the threads
        // that also decimate the exterior, then joined in order: the same shapes as one ring
        // after another. They are wasted only when the exterior turns out a dot or a sliver.
        const std::span<const FeatureBox> holePieces
            = split ? pieces.subspan(partPiece + runsOf(r0).size()) : pieces;
        std::vector<HoleBatch> batches;
        if (polygon && r1 - r0 > 1)
            batches = holeBatches(r0 + 1, r1, split);
        const bool batched = batches.size() > 1;
        // The exterior, or the line.
        RunFilter filter;
        if (split)
            filter = { runsOf(r0), shown };
        const RunFilter *runs = split ? &filter : nullptr;
        const auto first = static_cast<std::uint32_t>(out.points.size());
        QRectF box;
        std::uint32_t kept = 0;
        auto exterior = [&] {
            kept = decimate(ringCoordinates(r0), m_m, m_tolerance, polygon, out.points, box, runs);
        };
        if (batched) {
            parallelFor(int(batches.size() + 1), [&](int i) {
                if (i == 0)
                    return exterior();
                HoleBatch &b = batches[std::size_t(i - 1)];
                addHoles(b.shapes, b.dots, b.r0, b.r1, holePieces, b.piece);
            });
        } else {
            exterior();
        }
        QRectF shapeBox = box;
        if (isTiny(box)) {
            // A part smaller than a pixel: its box, and none of its holes.
            out.points.resize(first);
            addDot(out, position, box, dotKind);
            continue;
        }
        if (kept < least) {
            // Long but thinner than the tolerance (a sliver): every vertex, so it shows as
            // faint as it is, not as a box a pixel thick.
            out.points.resize(first);
            kept = decimate(ringCoordinates(r0), m_m, 0, polygon, out.points, box, runs);
            if (kept < least) {
                out.points.resize(first);
                continue;
            }
        }
        if (polygon) {
            // Exterior and holes turn opposite ways, so a winding fill cuts the holes
            // whatever orientation the source used, and overlapping parts stay filled.
            const std::span<QPointF> pts(out.points.data() + first, kept);
            if (!(signedArea(pts) > 0))
                std::reverse(pts.begin(), pts.end());
        }
        out.rings.push_back({ first, kept });
        addSegments(out, polygon, false);
        const std::size_t holesFirst = out.points.size();
        if (batched)
            joinHoles(out, holeDots, batches);
        else if (polygon && r1 - r0 > 1)
            addHoles(out, holeDots, r0 + 1, r1, holePieces, 0);
        // A hole that reaches past its exterior (a piece of one cut at the antimeridian lying
        // over the next piece of the outline, whose fill it cuts there) is drawn wherever it
        // reaches.
        if (holesFirst < out.points.size()) {
            double x0 = shapeBox.left(), y0 = shapeBox.top(), x1 = shapeBox.right(),
                   y1 = shapeBox.bottom();
            for (std::size_t i = holesFirst; i < out.points.size(); ++i) {
                x0 = std::min(x0, out.points[i].x());
                x1 = std::max(x1, out.points[i].x());
                y0 = std::min(y0, out.points[i].y());
                y1 = std::max(y1, out.points[i].y());
            }
            shapeBox = QRectF(QPointF(x0, y0), QPointF(x1, y1));
        }
        addShape(
            out, polygon ? ShapeKind::Polygon : ShapeKind::Line, position, ringBegin, shapeBox);
        for (const QRectF &hole : holeDots)
            addDot(out, position, hole, ShapeKind::HoleDot);
    }
}

bool ShapePreparer::meets(std::span<const FeatureBox> runs, const QRectF &shown) const
{
    FeatureBox all = runs.front();
    for (const FeatureBox &b : runs)
        all = all.united(b);
    const QRectF b = mapped(all);
    return b.right() >= shown.left() && b.left() <= shown.right() && b.bottom() >= shown.top()
        && b.top() <= shown.bottom();
}

std::vector<ShapePreparer::HoleBatch> ShapePreparer::holeBatches(
    std::size_t r0, std::size_t r1, bool split) const
{
    const FeatureData &data = *m_plan.layer->data;
    auto vertices = [&data](std::size_t r) { return data.ringStart(r + 1) - data.ringStart(r); };
    std::vector<HoleBatch> batches;
    std::size_t held = 0, piece = 0;
    for (std::size_t r = r0; r < r1; ++r) {
        if (batches.empty() || held >= HoleBatchVertices) {
            batches.push_back({ r, r, piece, {}, {} });
            held = 0;
        }
        batches.back().r1 = r + 1;
        held += vertices(r);
        if (split)
            piece += FeatureData::runCount(vertices(r));
    }
    return batches;
}

void ShapePreparer::joinHoles(
    Shapes &out, std::vector<QRectF> &holeDots, const std::vector<HoleBatch> &batches) const
{
    for (const HoleBatch &b : batches) {
        const auto points = static_cast<std::uint32_t>(out.points.size());
        const auto segments = static_cast<std::uint32_t>(out.segments.size());
        out.points.insert(out.points.end(), b.shapes.points.begin(), b.shapes.points.end());
        for (ShapeRing ring : b.shapes.rings) {
            ring.first += points;
            if (ring.segments != ShapeRing::NoSegments)
                ring.segments += segments;
            out.rings.push_back(ring);
        }
        out.segments.insert(out.segments.end(), b.shapes.segments.begin(), b.shapes.segments.end());
        holeDots.insert(holeDots.end(), b.dots.begin(), b.dots.end());
    }
}

void ShapePreparer::addHoles(Shapes &out, std::vector<QRectF> &holeDots, std::size_t r0,
    std::size_t r1, std::span<const FeatureBox> pieces, std::size_t piece) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::span<const double> xy = data.coordinates();
    const bool outlined = m_plan.isOutlined();
    const QRectF shown = shownRegion();
    for (std::size_t r = r0; r < r1; ++r) {
        const std::uint32_t v0 = data.ringStart(r), n = data.ringStart(r + 1) - v0;
        RunFilter filter;
        if (!pieces.empty()) {
            filter = { pieces.subspan(piece, FeatureData::runCount(n)), shown };
            piece += filter.boxes.size();
            if (!meets(filter.boxes, shown))
                continue;
        }
        const auto first = static_cast<std::uint32_t>(out.points.size());
        QRectF box;
        const std::uint32_t kept = decimate(xy.subspan(2 * std::size_t(v0), 2 * std::size_t(n)),
            m_m, m_tolerance, true, out.points, box, pieces.empty() ? nullptr : &filter);
        if (kept < 3) {
            out.points.resize(first); // a hole smaller than the tolerance
            if (outlined)
                holeDots.push_back(box);
            continue;
        }
        // Turned against the exterior, so a winding fill cuts it whatever the source's way.
        const std::span<QPointF> pts(out.points.data() + first, kept);
        if (signedArea(pts) > 0)
            std::reverse(pts.begin(), pts.end());
        out.rings.push_back({ first, kept });
        addSegments(out, true, true);
    }
}

} // namespace orvada
