#include "LabelPlacer.h"

#include "LabelGeometry.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/FeatureIndex.h"
#include "orvada/render/RenderSnapshot.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <mutex>
#include <numbers>
#include <optional>

namespace orvada {

namespace {

    using namespace labelgeometry;

    // How far a label keeps from the frame's edge, and from other labels, in points.
    constexpr double EdgeMargin = 1;
    constexpr double Spacing = 0.5;
    // Vertices of a line or ring closer than this to the last kept, in points, are merged.
    constexpr double MergeDistance = 0.25;

    // Placed boxes in cells of a grid over the frame, to find quickly what a new box meets.
    class BoxGrid
    {
    public:
        explicit BoxGrid(const QSizeF &size)
        {
            m_cell = std::max(16.0, std::max(size.width(), size.height()) / 512);
            m_columns = std::max(1, int(std::ceil(size.width() / m_cell)));
            m_rows = std::max(1, int(std::ceil(size.height() / m_cell)));
            m_cells.resize(std::size_t(m_columns) * std::size_t(m_rows));
        }

        bool meets(const QRectF &rect) const
        {
            const Box box = Box::of(rect);
            bool met = false;
            visit(rect, [&](const std::vector<std::uint32_t> &cell) {
                for (const std::uint32_t b : cell) {
                    if (m_boxes[b].meets(box)) {
                        met = true;
                        return false;
                    }
                }
                return true;
            });
            return met;
        }

        void insert(const QRectF &box)
        {
            const auto at = std::uint32_t(m_boxes.size());
            m_boxes.push_back(Box::of(box));
            visit(box, [&](const std::vector<std::uint32_t> &cell) {
                const_cast<std::vector<std::uint32_t> &>(cell).push_back(at);
                return true;
            });
        }

    private:
        template <typename Visit> void visit(const QRectF &box, Visit v) const
        {
            const int c0 = std::clamp(int(std::floor(box.left() / m_cell)), 0, m_columns - 1);
            const int c1 = std::clamp(int(std::floor(box.right() / m_cell)), 0, m_columns - 1);
            const int r0 = std::clamp(int(std::floor(box.top() / m_cell)), 0, m_rows - 1);
            const int r1 = std::clamp(int(std::floor(box.bottom() / m_cell)), 0, m_rows - 1);
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    if (!v(m_cells[std::size_t(r) * std::size_t(m_columns) + std::size_t(c)]))
                        return;
                }
            }
        }

        // A box by its edges, met as QRectF meets another: overlapping, not only touching.
        struct Box
        {
            double x0, y0, x1, y1;
            static Box of(const QRectF &r) { return { r.left(), r.top(), r.right(), r.bottom() }; }
            bool meets(const Box &o) const
            {
                return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
            }
        };

        double m_cell = 16;
        int m_columns = 1, m_rows = 1;
        std::vector<std::vector<std::uint32_t>> m_cells;
        std::vector<Box> m_boxes;
    };

    // The map's coordinates in the frame's points.
    struct ToPoints
    {
        double x0, y1, sx, sy;
        QPointF operator()(double x, double y) const { return { (x - x0) * sx, (y1 - y) * sy }; }
    };

    // A ring or line of the data in points, vertices within MergeDistance of the last kept
    // merged.
    Ring pointsOf(const FeatureData &d, std::size_t ring, const ToPoints &to)
    {
        const std::span<const double> xy = d.coordinates();
        const std::uint32_t v0 = d.ringStart(ring), v1 = d.ringStart(ring + 1);
        Ring out;
        out.reserve(v1 - v0);
        for (std::uint32_t v = v0; v < v1; ++v) {
            const QPointF p = to(xy[2 * std::size_t(v)], xy[2 * std::size_t(v) + 1]);
            if (!out.empty() && v + 1 < v1 && std::abs(p.x() - out.back().x()) < MergeDistance
                && std::abs(p.y() - out.back().y()) < MergeDistance)
                continue;
            out.push_back(p);
        }
        return out;
    }

    // Whether a feature's class is drawn.
    bool drawn(const LayerSnapshot &layer, std::uint32_t f)
    {
        if (!layer.classes)
            return true;
        const auto &classOf = layer.classes->featureClass;
        return f < classOf.size() && layer.classes->classAt(classOf[f]).visible;
    }

    double markerSizeOf(const LayerSnapshot &layer, std::uint32_t f)
    {
        if (!layer.classes)
            return layer.style.markerSize;
        const auto &classOf = layer.classes->featureClass;
        return f < classOf.size() ? layer.classes->classAt(classOf[f]).style.markerSize
                                  : layer.style.markerSize;
    }

    class Placer
    {
    public:
        Placer(const LabelFrame &frame, LabelPlacement &out)
            : m_frame(frame), m_out(out), m_fixed(frame.size), m_grid(frame.size),
              m_inside(QRectF(QPointF(0, 0), frame.size)
                           .adjusted(EdgeMargin, EdgeMargin, -EdgeMargin, -EdgeMargin))
        {
            const ExtentRect &e = frame.extent;
            m_to = { e.xMin(), e.yMax(), frame.size.width() / e.width(),
                frame.size.height() / e.height() };
            for (const QRectF &o : frame.obstacles)
                m_fixed.insert(o);
        }

        const ToPoints &to() const { return m_to; }
        const QRectF &inside() const { return m_inside; }
        ExtentRect query() const { return m_frame.extent; }

        void addMarkers(const LayerSnapshot &layer, const std::atomic<bool> *cancel)
        {
            const FeatureData &d = *layer.data;
            const std::span<const double> xy = d.coordinates();
            const QRectF frame(QPointF(0, 0), m_frame.size);
            for (const std::uint32_t f : d.index().query(m_frame.extent)) {
                if (isCancelled(cancel))
                    return;
                if (!drawn(layer, f))
                    continue;
                const double half = std::max(0.0, markerSizeOf(layer, f)) / 2
                    + std::max(0.0, layer.style.outlineWidth) / 2;
                if (half <= 0)
                    continue;
                for (auto p = d.featurePartStart(f); p < d.featurePartStart(f + 1); ++p) {
                    if (d.partKind(p) != PartKind::Points)
                        continue;
                    for (auto v = d.ringStart(d.partRingStart(p));
                         v < d.ringStart(d.partRingStart(p + 1)); ++v) {
                        const QPointF c = m_to(xy[2 * std::size_t(v)], xy[2 * std::size_t(v) + 1]);
                        const QRectF box(c.x() - half, c.y() - half, 2 * half, 2 * half);
                        if (frame.intersects(box))
                            m_fixed.insert(box);
                    }
                }
            }
        }

        // Takes the boxes if they all lie inside the frame and, unless overlap is allowed,
        // meet nothing placed.
        bool fits(const std::vector<QRectF> &boxes, bool allowOverlap) const
        {
            for (const QRectF &b : boxes) {
                if (!fitsFixed(b, allowOverlap) || !fitsPlaced(b, allowOverlap))
                    return false;
            }
            return true;
        }
        // What the box meets that stands before any label is placed (the frame's edge, the
        // obstacles and markers): unchanged while labels are placed, so any thread may ask.
        bool fitsFixed(const QRectF &b, bool allowOverlap) const
        {
            return m_inside.contains(b) && (allowOverlap || !m_fixed.meets(b));
        }
        // The labels placed so far.
        bool fitsPlaced(const QRectF &b, bool allowOverlap) const
        {
            return allowOverlap || !m_grid.meets(b);
        }

        void take(PlacedLabel label, const std::vector<QRectF> &boxes)
        {
            QRectF all;
            for (const QRectF &b : boxes) {
                m_grid.insert(b);
                all = all.united(b);
            }
            label.box = all;
            m_out.labels.push_back(std::move(label));
        }

    private:
        const LabelFrame &m_frame;
        LabelPlacement &m_out;
        BoxGrid m_fixed; // obstacles and markers
        BoxGrid m_grid; // labels placed
        QRectF m_inside;
        ToPoints m_to {};
    };

    // What one label is, measured in points.
    struct Measure
    {
        const ShapedText *text;
        double scale, width, ascent, descent, halo;
        int style;
        bool allowOverlap;

        // The text's box with its origin at o, grown by the halo and the spacing.
        QRectF box(QPointF o) const
        {
            const double g = halo + Spacing;
            return QRectF(o.x() - g, o.y() - ascent - g, width + 2 * g, ascent + descent + 2 * g);
        }
    };

    // The eight places around a marker of that half size at c, in their order: right, upper
    // right, above, upper left, left, lower left, below, lower right; each the text's origin.
    std::array<QPointF, 8> pointPlaces(const Measure &m, QPointF c, double markerHalf)
    {
        const double h = m.ascent + m.descent, w = m.width;
        const double gap = markerHalf + 0.2 * h;
        const double diagonal = markerHalf * std::numbers::sqrt2 / 2 + 0.2 * h;
        const QPointF topLeft[] = {
            { c.x() + gap, c.y() - h / 2 },
            { c.x() + diagonal, c.y() - diagonal - h },
            { c.x() - w / 2, c.y() - gap - h },
            { c.x() - diagonal - w, c.y() - diagonal - h },
            { c.x() - gap - w, c.y() - h / 2 },
            { c.x() - diagonal - w, c.y() + diagonal },
            { c.x() - w / 2, c.y() + gap },
            { c.x() + diagonal, c.y() + diagonal },
        };
        std::array<QPointF, 8> origins;
        for (std::size_t i = 0; i < 8; ++i)
            origins[i] = QPointF(topLeft[i].x(), topLeft[i].y() + m.ascent);
        return origins;
    }

    // Which of a point's places are clear of what stands before any label (a bit a place).
    std::uint8_t fixedClear(const Placer &placer, const Measure &m, QPointF c, double markerHalf)
    {
        std::uint8_t clear = 0;
        const std::array<QPointF, 8> places = pointPlaces(m, c, markerHalf);
        for (std::size_t i = 0; i < 8; ++i) {
            if (placer.fitsFixed(m.box(places[i]), m.allowOverlap))
                clear |= std::uint8_t(1u << i);
        }
        return clear;
    }

    // Places a point's label at the first of its places that fits; clear: the places already
    // known to be clear of the fixed boxes.
    void placePoint(Placer &placer, const Measure &m, const std::shared_ptr<const ShapedText> &text,
        QPointF c, double markerHalf, std::uint8_t clear, bool *placed)
    {
        const std::array<QPointF, 8> places = pointPlaces(m, c, markerHalf);
        for (std::size_t i = 0; i < 8; ++i) {
            if (!(clear & (1u << i)))
                continue;
            const QRectF box = m.box(places[i]);
            if (!placer.fitsPlaced(box, m.allowOverlap))
                continue;
            PlacedLabel label;
            label.text = text;
            label.style = m.style;
            label.scale = m.scale;
            label.origin = places[i];
            placer.take(std::move(label), { box });
            *placed = true;
            return;
        }
    }

    // Where a polygon's label would stand: its origin at the pole of the largest part the frame
    // shows, where the text fits inside that part; none where it does not. Reads the placer's
    // mapping alone, so polygons are measured on all the workers at once.
    std::optional<QPointF> polygonSpot(
        const Placer &placer, const Measure &m, const FeatureData &d, std::uint32_t f)
    {
        // The part the frame shows most of.
        std::vector<Ring> best;
        double bestArea = 0;
        const QRectF frame = placer.inside();
        for (auto p = d.featurePartStart(f); p < d.featurePartStart(f + 1); ++p) {
            if (d.partKind(p) != PartKind::Polygon)
                continue;
            std::vector<Ring> rings;
            for (auto r = d.partRingStart(p); r < d.partRingStart(p + 1); ++r) {
                Ring clipped = clippedRing(pointsOf(d, r, placer.to()), frame);
                if (clipped.empty() && r == d.partRingStart(p))
                    break; // the outer ring lies outside: so do its holes
                if (!clipped.empty())
                    rings.push_back(std::move(clipped));
            }
            const double area = partArea(rings);
            if (area > bestArea) {
                bestArea = area;
                best = std::move(rings);
            }
        }
        const double height = m.ascent + m.descent;
        if (best.empty() || bestArea < m.width * height)
            return std::nullopt;
        // A part narrower or lower than the text cannot hold it: no centre is looked for.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const QPointF &p : best.front()) {
            x0 = std::min(x0, p.x());
            y0 = std::min(y0, p.y());
            x1 = std::max(x1, p.x());
            y1 = std::max(y1, p.y());
        }
        if (x1 - x0 < m.width || y1 - y0 < height)
            return std::nullopt;
        // Found to a fraction of the text's height: closer changes nothing that shows.
        double distance = 0;
        const QPointF pole = poleOfInaccessibility(best, std::max(0.5, height / 4), &distance);
        if (distance < height / 2)
            return std::nullopt;
        if (distance <= 0)
            return std::nullopt;
        const QPointF origin(
            pole.x() - m.width / 2, pole.y() + (m.ascent + m.descent) / 2 - m.descent);
        const QRectF textBox(origin.x(), origin.y() - m.ascent, m.width, m.ascent + m.descent);
        if (!rectInside(best, textBox))
            return std::nullopt;
        return origin;
    }

    void placePolygon(Placer &placer, const Measure &m,
        const std::shared_ptr<const ShapedText> &text, const std::optional<QPointF> &spot)
    {
        if (!spot)
            return;
        const QPointF origin = *spot;
        const std::vector<QRectF> boxes { m.box(origin) };
        if (!placer.fits(boxes, m.allowOverlap))
            return;
        PlacedLabel label;
        label.text = text;
        label.style = m.style;
        label.scale = m.scale;
        label.origin = origin;
        placer.take(std::move(label), boxes);
    }

    double turn(double a, double b)
    {
        double d = std::fmod(b - a, 2 * std::numbers::pi);
        if (d > std::numbers::pi)
            d -= 2 * std::numbers::pi;
        if (d < -std::numbers::pi)
            d += 2 * std::numbers::pi;
        return std::abs(d);
    }

    // Lays the text along the line centred at distance centre, glyph by glyph; false where it
    // does not fit there, turns too sharply, or meets what is placed.
    bool placeAlong(Placer &placer, const Measure &m, const std::shared_ptr<const ShapedText> &text,
        const Polyline &line, const Polyline &reversed, double centre)
    {
        const double length = line.length();
        const double start = centre - m.width / 2;
        if (start < 0 || start + m.width > length)
            return false;
        // Upright: read from left to right, the line walked the other way where it runs left.
        double a0 = 0, a1 = 0;
        const QPointF p0 = line.at(start, &a0), p1 = line.at(start + m.width, &a1);
        const bool backwards = p1.x() < p0.x();
        const Polyline &along = backwards ? reversed : line;
        const double from = backwards ? length - (start + m.width) : start;
        const double maxTurn = MaxLabelTurn * std::numbers::pi / 180;
        // The text's middle height on the line.
        const double lift = (m.ascent - m.descent) / 2;
        PlacedLabel label;
        label.text = text;
        label.style = m.style;
        label.scale = m.scale;
        std::vector<QRectF> boxes;
        double previous = 0;
        bool first = true;
        for (const ShapedText::Glyph &g : text->glyphs) {
            const double advance = g.advance * m.scale;
            const double middle = from + g.x * m.scale + advance / 2;
            double angle = 0;
            const QPointF at = along.at(middle, &angle);
            // A glyph lies along the chord of the stretch it spans, which a bend within it
            // turns as it turns the line there.
            if (advance > 0) {
                double unused = 0;
                const QPointF a = along.at(middle - advance / 2, &unused);
                const QPointF b = along.at(middle + advance / 2, &unused);
                if (a != b)
                    angle = std::atan2(b.y() - a.y(), b.x() - a.x());
            }
            if (!first && advance > 0 && turn(previous, angle) > maxTurn)
                return false;
            if (advance > 0 || first) {
                previous = angle;
                first = false;
            }
            const double c = std::cos(angle), s = std::sin(angle);
            // The glyph's origin: back half its advance along the line, down by the lift.
            const QPointF origin(
                at.x() - c * advance / 2 - s * lift, at.y() - s * advance / 2 + c * lift);
            label.glyphs.push_back({ origin, angle });
            // The glyph's box, turned, as the box that holds it.
            const double top = -m.ascent - m.halo - Spacing, bottom = m.descent + m.halo + Spacing;
            const double left = -m.halo - Spacing, right = advance + m.halo + Spacing;
            double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
            for (const QPointF &k : { QPointF(left, top), QPointF(right, top),
                     QPointF(right, bottom), QPointF(left, bottom) }) {
                const double x = origin.x() + k.x() * c - k.y() * s;
                const double y = origin.y() + k.x() * s + k.y() * c;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
            if (advance > 0)
                boxes.push_back(QRectF(QPointF(x0, y0), QPointF(x1, y1)));
        }
        if (boxes.empty() || !placer.fits(boxes, m.allowOverlap))
            return false;
        placer.take(std::move(label), boxes);
        return true;
    }

    void placeLine(Placer &placer, const Measure &m, const std::shared_ptr<const ShapedText> &text,
        const FeatureData &d, std::uint32_t f, double repeat)
    {
        std::vector<Ring> pieces;
        for (auto p = d.featurePartStart(f); p < d.featurePartStart(f + 1); ++p) {
            if (d.partKind(p) != PartKind::Line)
                continue;
            for (auto r = d.partRingStart(p); r < d.partRingStart(p + 1); ++r) {
                for (Ring &piece : clippedLine(pointsOf(d, r, placer.to()), placer.inside()))
                    pieces.push_back(std::move(piece));
            }
        }
        std::vector<Polyline> lines;
        for (Ring &piece : pieces) {
            Polyline line(std::move(piece));
            if (line.length() >= m.width)
                lines.push_back(std::move(line));
        }
        // The longest stretch first.
        std::stable_sort(lines.begin(), lines.end(),
            [](const Polyline &a, const Polyline &b) { return a.length() > b.length(); });
        const double step = std::max(m.width / 2, 2 * (m.ascent + m.descent));
        for (const Polyline &line : lines) {
            Ring back(line.points().rbegin(), line.points().rend());
            const Polyline reversed(std::move(back));
            const double length = line.length();
            if (repeat > 0) {
                // Every repeat points from the middle out, each where it fits.
                const double middle = length / 2;
                const int each = int(std::min(1e5, std::floor(middle / repeat)));
                for (int k = -each; k <= each; ++k)
                    placeAlong(placer, m, text, line, reversed, middle + k * repeat);
                continue;
            }
            // Once: the middle, then farther out on both sides in turn.
            for (double off = 0; off <= length / 2; off += step) {
                if (placeAlong(placer, m, text, line, reversed, length / 2 + off)
                    || (off > 0 && placeAlong(placer, m, text, line, reversed, length / 2 - off)))
                    return;
            }
        }
    }

    // The shaped texts of a layer's features, by feature: found in the shared cache once, by
    // index in every frame after. What it holds lives as long as it does.
    struct LayerShapes
    {
        static constexpr std::uint32_t Unknown = 0, NoText = 0xffffffff;
        std::weak_ptr<const LayerLabels> labels;
        LabelFace face;
        std::vector<std::uint32_t> slot; // of each feature: Unknown, NoText or 1 + its index
        std::vector<std::shared_ptr<const ShapedText>> texts;
    };

    // Every layer's shapes are filled under this lock, and read under it into a placement's own
    // list.
    std::mutex shapesMutex;

    std::shared_ptr<LayerShapes> shapesOf(
        const std::shared_ptr<const LayerLabels> &labels, const LabelFace &face)
    {
        static std::list<std::shared_ptr<LayerShapes>> kept;
        constexpr std::size_t Kept = 16;
        const std::weak_ptr<const LayerLabels> watched = labels;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            const LayerShapes &s = **it;
            if (!s.labels.owner_before(watched) && !watched.owner_before(s.labels)
                && s.face == face) {
                kept.splice(kept.begin(), kept, it);
                return kept.front();
            }
        }
        auto made = std::make_shared<LayerShapes>();
        made->labels = labels;
        made->face = face;
        made->slot.assign(labels->featureCount(), LayerShapes::Unknown);
        kept.push_front(made);
        if (kept.size() > Kept)
            kept.pop_back();
        return made;
    }

    struct LabelledLayer
    {
        const LayerSnapshot *layer;
        int style;
        std::vector<std::uint32_t> features; // in view, with a text
        std::shared_ptr<LayerShapes> shapes;
        std::vector<const ShapedText *> shaped; // of each feature, held by shapes
    };

    std::shared_ptr<const LabelPlacement> place(
        const MapSnapshot &map, const LabelFrame &frame, const std::atomic<bool> *cancel)
    {
        auto out = std::make_shared<LabelPlacement>();
        if (!(frame.size.width() > 0) || !(frame.size.height() > 0) || !frame.extent.isValid()
            || !(frame.extent.width() > 0) || !(frame.extent.height() > 0))
            return out;
        Placer placer(frame, *out);
        std::vector<LabelledLayer> layers;
        for (std::size_t i = map.layers.size(); i-- > 0;) {
            const LayerSnapshot &l = map.layers[i];
            if (!l.visible || !l.data || l.style.opacity <= 0)
                continue;
            placer.addMarkers(l, cancel);
            if (!l.labels)
                continue;
            LabelledLayer labelled { &l, int(out->styles.size()), {}, {}, {} };
            out->styles.push_back(l.labelStyle);
            for (const std::uint32_t f : l.data->index().query(frame.extent)) {
                if (!l.labels->text(f).isEmpty() && drawn(l, f))
                    labelled.features.push_back(f);
            }
            layers.push_back(std::move(labelled));
        }
        if (isCancelled(cancel))
            return nullptr;
        // Higher priorities first; the top layer first among equals.
        std::stable_sort(layers.begin(), layers.end(), [](const auto &a, const auto &b) {
            return a.layer->labelStyle.priority > b.layer->labelStyle.priority;
        });

        // Texts not shaped yet are shaped on all the workers at once, each once.
        {
            const std::lock_guard lock(shapesMutex);
            ShapedTextCache &cache = ShapedTextCache::shared();
            struct Missing
            {
                QStringView text;
                LabelFace face;
            };
            std::vector<Missing> missing;
            QSet<QString> seen;
            for (LabelledLayer &l : layers) {
                l.shapes = shapesOf(l.layer->labels, LabelFace::of(l.layer->labelStyle));
                for (const std::uint32_t f : l.features) {
                    if (f >= l.shapes->slot.size() || l.shapes->slot[f] != LayerShapes::Unknown)
                        continue;
                    const QStringView text = l.layer->labels->text(f);
                    const QString key = l.shapes->face.family
                        + QChar(l.shapes->face.bold ? u'b' : u'-')
                        + QChar(l.shapes->face.italic ? u'i' : u'-') + QChar(0x1f)
                        + text.toString();
                    if (!seen.contains(key)) {
                        seen.insert(key);
                        if (!cache.find(text, l.shapes->face))
                            missing.push_back({ text, l.shapes->face });
                    }
                }
            }
            parallelFor(int(missing.size()), [&](int i) {
                if (!isCancelled(cancel))
                    cache.shaped(missing[std::size_t(i)].text, missing[std::size_t(i)].face);
            });
            if (isCancelled(cancel))
                return nullptr;
            for (LabelledLayer &l : layers) {
                LayerShapes &shapes = *l.shapes;
                l.shaped.reserve(l.features.size());
                for (const std::uint32_t f : l.features) {
                    if (f >= shapes.slot.size()) {
                        l.shaped.push_back(nullptr);
                        continue;
                    }
                    std::uint32_t &slot = shapes.slot[f];
                    if (slot == LayerShapes::Unknown) {
                        auto text = cache.shaped(l.layer->labels->text(f), shapes.face);
                        if (text) {
                            shapes.texts.push_back(std::move(text));
                            slot = std::uint32_t(shapes.texts.size());
                        } else {
                            slot = LayerShapes::NoText;
                        }
                    }
                    l.shaped.push_back(
                        slot == LayerShapes::NoText ? nullptr : shapes.texts[slot - 1].get());
                }
            }
        }

        auto measureOf = [](const LabelledLayer &l, const ShapedText *text) {
            const LabelStyle &style = l.layer->labelStyle;
            const double scale = style.fontSize / ShapedText::ReferenceSize;
            return Measure { text, scale, text->width * scale, text->ascent * scale,
                text->descent * scale, style.haloWidth, l.style, style.allowOverlap };
        };
        // Polygons' places depend on their geometry alone: measured at once, on the workers.
        struct PolygonJob
        {
            std::size_t layer, k;
        };
        std::vector<PolygonJob> polygons;
        std::vector<std::vector<std::optional<QPointF>>> spots(layers.size());
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const LabelledLayer &l = layers[i];
            const FeatureData &d = *l.layer->data;
            spots[i].resize(l.features.size());
            for (std::size_t k = 0; k < l.features.size(); ++k) {
                const std::uint32_t f = l.features[k];
                if (l.shaped[k] && d.featurePartStart(f) < d.featurePartStart(f + 1)
                    && d.partKind(d.featurePartStart(f)) == PartKind::Polygon)
                    polygons.push_back({ i, k });
            }
        }
        parallelFor(int(polygons.size()), [&](int j) {
            const PolygonJob &job = polygons[std::size_t(j)];
            const LabelledLayer &l = layers[job.layer];
            if (!isCancelled(cancel))
                spots[job.layer][job.k] = polygonSpot(
                    placer, measureOf(l, l.shaped[job.k]), *l.layer->data, l.features[job.k]);
        });
        // So are a lone point's places against the markers and obstacles, most of the work
        // where points are many; against the labels, in turn below.
        std::vector<std::vector<std::uint8_t>> clear(layers.size());
        std::vector<std::vector<QPointF>> at(layers.size());
        for (std::size_t i = 0; i < layers.size(); ++i) {
            clear[i].assign(layers[i].features.size(), 0);
            at[i].assign(layers[i].features.size(), QPointF(qQNaN(), qQNaN()));
        }
        constexpr std::size_t Block = 1024;
        struct PointJob
        {
            std::size_t layer, first;
        };
        std::vector<PointJob> points;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            for (std::size_t first = 0; first < layers[i].features.size(); first += Block)
                points.push_back({ i, first });
        }
        parallelFor(int(points.size()), [&](int j) {
            const std::size_t i = points[std::size_t(j)].layer;
            const LabelledLayer &l = layers[i];
            const FeatureData &d = *l.layer->data;
            const std::span<const double> xy = d.coordinates();
            const std::size_t first = points[std::size_t(j)].first;
            const std::size_t end = std::min(l.features.size(), first + Block);
            for (std::size_t k = first; k < end && !isCancelled(cancel); ++k) {
                const std::uint32_t f = l.features[k];
                const auto p0 = d.featurePartStart(f);
                if (!l.shaped[k] || p0 + 1 != d.featurePartStart(f + 1)
                    || d.partKind(p0) != PartKind::Points)
                    continue;
                const auto v0 = d.ringStart(d.partRingStart(p0));
                if (v0 + 1 != d.ringStart(d.partRingStart(p0 + 1)))
                    continue; // many points: each is tried in turn below
                const QPointF c = placer.to()(xy[2 * std::size_t(v0)], xy[2 * std::size_t(v0) + 1]);
                if (!placer.inside().contains(c))
                    continue;
                at[i][k] = c;
                clear[i][k] = fixedClear(placer, measureOf(l, l.shaped[k]), c,
                    std::max(0.0, markerSizeOf(*l.layer, f)) / 2);
            }
        });
        if (isCancelled(cancel))
            return nullptr;

        if (isCancelled(cancel))
            return nullptr;

        std::vector<QRectF> boxes;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const LabelledLayer &l = layers[i];
            const LabelStyle &style = l.layer->labelStyle;
            const FeatureData &d = *l.layer->data;
            const std::span<const double> xy = d.coordinates();
            for (std::size_t k = 0; k < l.features.size(); ++k) {
                if ((k & 255) == 0 && isCancelled(cancel))
                    return nullptr;
                if (!l.shaped[k])
                    continue;
                // Held by the layer's shapes, which the placement then holds.
                const std::shared_ptr<const ShapedText> text(l.shapes, l.shaped[k]);
                ++out->candidates;
                const std::uint32_t f = l.features[k];
                const Measure m = measureOf(l, l.shaped[k]);
                const auto p0 = d.featurePartStart(f);
                if (p0 == d.featurePartStart(f + 1))
                    continue;
                switch (d.partKind(p0)) {
                case PartKind::Points: {
                    const double half = std::max(0.0, markerSizeOf(*l.layer, f)) / 2;
                    bool placed = false;
                    if (!std::isnan(at[i][k].x())) {
                        placePoint(placer, m, text, at[i][k], half, clear[i][k], &placed);
                        break;
                    }
                    for (auto p = p0; p < d.featurePartStart(f + 1) && !placed; ++p) {
                        for (auto v = d.ringStart(d.partRingStart(p));
                             v < d.ringStart(d.partRingStart(p + 1)) && !placed; ++v) {
                            const QPointF c
                                = placer.to()(xy[2 * std::size_t(v)], xy[2 * std::size_t(v) + 1]);
                            if (placer.inside().contains(c))
                                placePoint(placer, m, text, c, half, fixedClear(placer, m, c, half),
                                    &placed);
                        }
                    }
                    break;
                }
                case PartKind::Line:
                    placeLine(placer, m, text, d, f, style.repeat);
                    break;
                case PartKind::Polygon:
                    placePolygon(placer, m, text, spots[i][k]);
                    break;
                }
            }
        }
        return out;
    }

    // What of a layer its labels depend on, beside the map's revision: a snapshot made by hand
    // may hold any revision. The data is watched, not held: a placement kept keeps no layer's
    // storage alive, and no other data can take the address of the data it watches.
    struct LayerKey
    {
        std::weak_ptr<const void> data;
        std::weak_ptr<const void> labels;
        bool visible;
        double markerSize;
        LabelStyle style;

        bool operator==(const LayerKey &o) const
        {
            auto same = [](const std::weak_ptr<const void> &a, const std::weak_ptr<const void> &b) {
                return !a.owner_before(b) && !b.owner_before(a);
            };
            return same(data, o.data) && same(labels, o.labels) && visible == o.visible
                && markerSize == o.markerSize && style == o.style;
        }
    };

    std::vector<LayerKey> layerKeys(const MapSnapshot &map)
    {
        std::vector<LayerKey> keys;
        for (const LayerSnapshot &l : map.layers)
            keys.push_back({ l.data, l.labels, l.visible && l.style.opacity > 0,
                l.style.markerSize + l.style.outlineWidth, l.labelStyle });
        return keys;
    }

    // Recent placements, so that a frame drawn region by region places once.
    struct PlacementMemo
    {
        struct Entry
        {
            quint64 revision;
            std::vector<LayerKey> layers;
            LabelFrame frame;
            std::shared_ptr<const LabelPlacement> placement;
        };
        std::mutex mutex;
        std::list<Entry> entries;
        static constexpr std::size_t Kept = 16;
    };

    bool sameFrame(const LabelFrame &a, const LabelFrame &b)
    {
        // Held to a hundredth of a point: sizes worked out from pixels differ by less.
        auto near = [](double x, double y) { return std::abs(x - y) < 0.01; };
        return near(a.size.width(), b.size.width()) && near(a.size.height(), b.size.height())
            && a.extent == b.extent && a.obstacles == b.obstacles;
    }

} // namespace

bool hasLabels(const MapSnapshot &map)
{
    return std::any_of(map.layers.begin(), map.layers.end(), [](const LayerSnapshot &l) {
        return l.visible && l.labels && l.data && l.style.opacity > 0;
    });
}

std::shared_ptr<const LabelPlacement> placeLabels(
    const MapSnapshot &map, const LabelFrame &frame, const std::atomic<bool> *cancel)
{
    static PlacementMemo memo;
    // A map without a revision (made for a test, a benchmark) is placed each time.
    const std::vector<LayerKey> layers = layerKeys(map);
    if (map.revision != 0) {
        const std::lock_guard lock(memo.mutex);
        for (auto it = memo.entries.begin(); it != memo.entries.end(); ++it) {
            if (it->revision == map.revision && it->layers == layers
                && sameFrame(it->frame, frame)) {
                memo.entries.splice(memo.entries.begin(), memo.entries, it);
                return memo.entries.front().placement;
            }
        }
    }
    std::shared_ptr<const LabelPlacement> placed = place(map, frame, cancel);
    if (placed && map.revision != 0) {
        const std::lock_guard lock(memo.mutex);
        memo.entries.push_front({ map.revision, layers, frame, placed });
        if (memo.entries.size() > PlacementMemo::Kept)
            memo.entries.pop_back();
    }
    return placed;
}

} // namespace orvada
