#include "ShapePreparer.h"

#include "orvada/base/Cancel.h"

#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    float held(double v) { return float(std::clamp(v, -LargestCoordinate, LargestCoordinate)); }

    // The runs of rings [r0, r1) of a split feature: one a ring but for rings longer than a
    // run. Ranges too short to hold a long ring are counted whole, so a run starting at the
    // hundred-thousandth hole of a part finds its place without visiting every hole before.
    std::size_t runsOf(const FeatureData &data, std::size_t r0, std::size_t r1)
    {
        if (r1 <= r0)
            return 0;
        const std::uint32_t vertices = data.ringStart(r1) - data.ringStart(r0);
        if (vertices <= FeatureData::PieceVertices)
            return r1 - r0;
        if (r1 - r0 == 1)
            return FeatureData::runCount(vertices);
        const std::size_t middle = r0 + (r1 - r0) / 2;
        return runsOf(data, r0, middle) + runsOf(data, middle, r1);
    }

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
    const std::uint32_t last = end.part > 0 || end.ring > 0 ? end.position + 1 : end.position;
    for (std::uint32_t position = begin.position; position < last; ++position) {
        if (((position - begin.position) & 255) == 0 && isCancelled(cancel))
            return;
        const std::uint32_t f = m_plan.ids[position];
        const QRectF box = featureBox(f);
        if (!visible(box))
            continue;
        const PartRing from
            = position == begin.position ? PartRing { begin.part, begin.ring } : PartRing {};
        const PartRing to = position == end.position
            ? PartRing { end.part, end.ring }
            : PartRing { data.featurePartStart(f + 1) - data.featurePartStart(f), 0 };
        const int tile = byTile ? m_grid.soleTile(box, reach()) : -1;
        feature(position, box, tile >= 0 ? chunk.withinTile[tile] : chunk, from, to);
    }
    binShapes(chunk, m_grid, m_plan.margin, m_plan.strokeMargin);
}

void ShapePreparer::feature(std::uint32_t position, Shapes &out) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::uint32_t f = m_plan.ids[position];
    feature(position, featureBox(f), out, {},
        { data.featurePartStart(f + 1) - data.featurePartStart(f), 0 });
}

QRectF ShapePreparer::featureBox(std::uint32_t f) const
{
    const FeatureData &data = *m_plan.layer->data;
    const FeatureBox &b = data.featureBox(f);
    const QRectF box(m_m.map(b.x0, b.y1), m_m.map(b.x1, b.y0));
    // Where float boxes are coarser than a sliver of a pixel (deep zoom), a box that looks
    // smaller than a pixel is taken from the vertices, so its dot lies where the feature does.
    if (!isTiny(box) || boxesAreExact(b))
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

bool ShapePreparer::boxesAreExact(const FeatureBox &b) const
{
    // Float boxes hold their rings to a few parts in ten million of their coordinates.
    const double magnitude = std::max({ std::abs(double(b.x0)), std::abs(double(b.x1)),
        std::abs(double(b.y0)), std::abs(double(b.y1)) });
    return magnitude * 0x1p-23 * std::max(std::abs(m_m.sx), std::abs(m_m.sy)) <= m_m.unit / 16;
}

void ShapePreparer::addShape(Shapes &out, ShapeKind kind, std::uint32_t position,
    std::uint32_t ringBegin, const QRectF &box) const
{
    out.shapes.push_back({ kind, position, ringBegin, static_cast<std::uint32_t>(out.rings.size()),
        held(box.left()), held(box.top()), held(box.right()), held(box.bottom()) });
}

void ShapePreparer::addDot(
    Shapes &out, std::uint32_t position, const QRectF &box, DotKind kind) const
{
    // The box grown by half a pixel: a sliver keeps its ink, blended by its coverage.
    const double g = 0.5 * m_m.unit;
    const QRectF grown = box.adjusted(-g, -g, g, g);
    out.dots.push_back({ held(grown.left()), held(grown.top()), held(grown.right()),
        held(grown.bottom()), position, kind });
}

void ShapePreparer::addSegments(Shapes &out, bool closed) const
{
    ShapeRing &ring = out.rings.back();
    if (ring.count <= 2 * ShapeRing::SegmentPoints)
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

void ShapePreparer::feature(
    std::uint32_t position, const QRectF &featureBox, Shapes &out, PartRing from, PartRing to) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::uint32_t f = m_plan.ids[position];
    auto runsOfRings = [&data](std::size_t r0, std::size_t r1) { return runsOf(data, r0, r1); };
    // A split feature: the runs of each ring, in order. Runs and rings whose box misses what is
    // shown are passed by; their ink could not reach it.
    const RunBoxes pieces = data.pieces(f);
    const bool split = !pieces.empty();
    const bool exact = split && boxesAreExact(data.featureBox(f));
    const auto firstPart = data.featurePartStart(f);
    // Where the runs of the first part prepared here start.
    std::size_t partRun = split
        ? runsOfRings(data.partRingStart(firstPart), data.partRingStart(firstPart + from.part))
        : 0;
    const bool tiny = isTiny(featureBox);
    bool dotted = false;
    const std::uint32_t lastPart = to.ring > 0 ? to.part + 1 : to.part;
    for (std::uint32_t k = from.part; k < lastPart; ++k) {
        const auto p = firstPart + k;
        const auto r0 = data.partRingStart(p), r1 = data.partRingStart(p + 1);
        PartRings rings { k == from.part ? from.ring : 0, k == to.part ? to.ring : r1 - r0, 0 };
        Runs runs;
        if (split) {
            runs = { pieces.subspan(partRun), exact };
            rings.firstRun = runsOfRings(r0, r0 + rings.first);
        }
        const PartKind kind = data.partKind(p);
        if (kind == PartKind::Points) {
            addPoints(out, position, p, runs);
        } else if (tiny) {
            // A feature smaller than a pixel: one dot for all its parts, from the run that
            // holds its start.
            if (from.part == 0 && from.ring == 0 && !dotted)
                addDot(out, position, featureBox,
                    kind == PartKind::Polygon ? DotKind::Polygon : DotKind::Line);
            dotted = true;
        } else {
            addPart(out, position, p, runs, rings);
        }
        if (split && k + 1 < lastPart)
            partRun += runsOfRings(r0, r1);
    }
}

void ShapePreparer::addPoints(
    Shapes &out, std::uint32_t position, std::size_t part, const Runs &runs) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::span<const double> xy = data.coordinates();
    const QRectF shown = shownRegion();
    const bool split = !runs.boxes.empty();
    std::size_t run = 0;
    for (auto r = data.partRingStart(part); r < data.partRingStart(part + 1); ++r) {
        const auto first = data.ringStart(r), end = data.ringStart(r + 1);
        for (auto v = first; v < end; ++v) {
            if (split && (v - first) % FeatureData::PieceVertices == 0
                && !meets(
                    runs.boxes.subspan(run + (v - first) / FeatureData::PieceVertices, 1), shown)) {
                v += FeatureData::PieceVertices - 1;
                continue;
            }
            const QPointF c = m_m.map(xy[2 * v], xy[2 * v + 1]);
            const auto ringBegin = static_cast<std::uint32_t>(out.rings.size());
            out.rings.push_back({ static_cast<std::uint32_t>(out.points.size()), 1 });
            out.points.push_back(c);
            addShape(out, ShapeKind::Marker, position, ringBegin, QRectF(c, c));
        }
        run += FeatureData::runCount(end - first);
    }
}

void ShapePreparer::addPart(Shapes &out, std::uint32_t position, std::size_t part, const Runs &runs,
    const PartRings &rings) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::span<const double> xy = data.coordinates();
    const bool polygon = data.partKind(part) == PartKind::Polygon;
    const std::uint32_t least = polygon ? 3 : 2;
    const DotKind dotKind = polygon ? DotKind::Polygon : DotKind::Line;
    const auto r0 = data.partRingStart(part);
    const std::uint32_t v0 = data.ringStart(r0), n = data.ringStart(r0 + 1) - v0;
    const std::span<const double> exterior = xy.subspan(2 * std::size_t(v0), 2 * std::size_t(n));
    const bool split = !runs.boxes.empty();
    const RunBoxes exteriorRuns = split ? runs.boxes.first(FeatureData::runCount(n)) : runs.boxes;
    const QRectF shown = shownRegion();
    // A part whose outline misses what is shown holds nothing shown, holes and all.
    if (split && !meets(exteriorRuns, shown))
        return;
    // One smaller than a pixel is the box its runs give, without a vertex read.
    const bool dot = split && runs.exact && isTiny(mapped(exteriorRuns));
    if (rings.first > 0) {
        // Holes of a part whose exterior another run prepares: drawn unless the exterior is a
        // dot, as that run finds from the same boxes. (Only a part too large for a run is cut
        // between its rings, and it is split.)
        if (!dot)
            addHoles(out, position, r0 + rings.first, r0 + rings.end,
                { runs.boxes.subspan(rings.firstRun), runs.exact });
        return;
    }
    if (dot) {
        addDot(out, position, mapped(exteriorRuns), dotKind);
        return;
    }
    RunFilter filter;
    if (split)
        filter = { exteriorRuns, shown };
    const RunFilter *followed = split ? &filter : nullptr;
    const auto first = static_cast<std::uint32_t>(out.points.size());
    QRectF box;
    std::uint32_t kept = decimate(exterior, m_m, m_tolerance, polygon, out.points, box, followed);
    if (isTiny(box)) {
        // A part smaller than a pixel: its box, and none of its holes.
        out.points.resize(first);
        addDot(out, position, box, dotKind);
        return;
    }
    if (kept < least) {
        // Long but thinner than the tolerance (a sliver): every vertex, so it shows as faint
        // as it is, not as a box a pixel thick.
        out.points.resize(first);
        kept = decimate(exterior, m_m, 0, polygon, out.points, box, followed);
        if (kept < least) {
            out.points.resize(first);
            return;
        }
    }
    if (polygon) {
        // Exterior and holes turn opposite ways, so a winding fill cuts the holes whatever
        // orientation the source used, and overlapping parts stay filled.
        const std::span<QPointF> pts(out.points.data() + first, kept);
        if (!(signedArea(pts) > 0))
            std::reverse(pts.begin(), pts.end());
    }
    const auto ringBegin = static_cast<std::uint32_t>(out.rings.size());
    out.rings.push_back({ first, kept });
    addSegments(out, polygon);
    addShape(out, polygon ? ShapeKind::Polygon : ShapeKind::Line, position, ringBegin, box);
    if (polygon && rings.end > 1)
        addHoles(out, position, r0 + 1, r0 + rings.end,
            { split ? runs.boxes.subspan(exteriorRuns.size()) : runs.boxes, runs.exact });
}

bool ShapePreparer::meets(const RunBoxes &runs, const QRectF &shown) const
{
    return meets(mapped(runs), shown);
}

bool ShapePreparer::meets(const QRectF &b, const QRectF &shown)
{
    return b.right() >= shown.left() && b.left() <= shown.right() && b.bottom() >= shown.top()
        && b.top() <= shown.bottom();
}

QRectF ShapePreparer::mapped(const RunBoxes &runs) const
{
    FeatureBox all = runs.front();
    for (std::size_t i = 1; i < runs.size(); ++i)
        all = all.united(runs[i]);
    return mapped(all);
}

void ShapePreparer::addHoles(
    Shapes &out, std::uint32_t position, std::size_t r0, std::size_t r1, const Runs &runs) const
{
    const FeatureData &data = *m_plan.layer->data;
    const std::span<const double> xy = data.coordinates();
    // A hole smaller than the tolerance keeps its shore's ink as a dot: a lake district is as
    // dark with outline as it is dense. Without an outline it shows nothing.
    const bool outlined = m_plan.isOutlined() || m_plan.holeDots;
    const QRectF shown = shownRegion();
    const bool split = !runs.boxes.empty();
    std::size_t run = 0;
    for (std::size_t r = r0; r < r1; ++r) {
        const std::uint32_t v0 = data.ringStart(r), n = data.ringStart(r + 1) - v0;
        RunFilter filter;
        if (split) {
            filter = { runs.boxes.subspan(run, FeatureData::runCount(n)), shown };
            run += filter.boxes.size();
            const QRectF box = mapped(filter.boxes);
            if (!meets(box, shown))
                continue;
            // Every vertex within the tolerance of the first: it would decimate to one point,
            // so its box, which its runs give, is its dot, without a vertex read.
            if (runs.exact
                && box.width() * box.width() + box.height() * box.height()
                    <= m_tolerance * m_tolerance) {
                if (outlined)
                    addDot(out, position, box, DotKind::Hole);
                continue;
            }
        }
        const auto first = static_cast<std::uint32_t>(out.points.size());
        QRectF box;
        const std::uint32_t kept = decimate(xy.subspan(2 * std::size_t(v0), 2 * std::size_t(n)),
            m_m, m_tolerance, true, out.points, box, split ? &filter : nullptr);
        if (kept < 3) {
            out.points.resize(first);
            if (outlined)
                addDot(out, position, box, DotKind::Hole);
            continue;
        }
        // Turned against the exterior, so a winding fill cuts it whatever the source's way.
        const std::span<QPointF> pts(out.points.data() + first, kept);
        if (signedArea(pts) > 0)
            std::reverse(pts.begin(), pts.end());
        const auto ringBegin = static_cast<std::uint32_t>(out.rings.size());
        out.rings.push_back({ first, kept });
        addSegments(out, true);
        addShape(out, ShapeKind::Polygon, position, ringBegin, box);
    }
}

} // namespace orvada
