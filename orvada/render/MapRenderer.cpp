#include "MapRenderer.h"

#include "ChunkPool.h"
#include "Decimation.h"
#include "RasterShapePainter.h"
#include "RenderLog.h"
#include "ShapePreparer.h"
#include "TileGrid.h"
#include "UnavailableMark.h"
#include "VectorShapePainter.h"
#include "labels/LabelPainter.h"
#include "labels/LabelPlacer.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/FeatureIndex.h"
#include "raster/RasterLayerDraw.h"

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace orvada {

// How a map is drawn fast, as a pipeline: the features of each layer that meet the region are
// found through the index and split into runs (chunks); on the worker threads the preparer
// maps each run's features to output coordinates, decimates them and bins the shapes into
// small tiles (ShapePreparer, Decimation, TileGrid). The raster painter then draws the tiles
// in parallel, each into its own part of the image (RasterShapePainter); the vector painter
// draws everything through one painter (VectorShapePainter). Chunks keep their buffers from
// one render to the next (ChunkPool).

namespace {

    // A preparation chunk holds up to this many features or, when they are large, vertices,
    // so a few big polygons still spread over the threads; more in a large layer, so that
    // there are about this many chunks for each thread.
    constexpr std::size_t ChunkFeatures = 2048;
    constexpr std::size_t ChunkVertices = 16384;
    constexpr std::size_t ChunksPerThread = 8;

    // What a stage of a render took, for the debug log: its time from start to end, and the
    // time its tasks took on all the threads, in all and the longest of them, which together
    // say how evenly its work was spread.
    struct StageTime
    {
        std::atomic<qint64> work { 0 }, longest { 0 };
        std::atomic<int> tasks { 0 };
        qint64 wall = 0;

        // Runs task, timed when on is set.
        template <typename Task> void time(bool on, Task task)
        {
            if (!on)
                return task();
            QElapsedTimer timer;
            timer.start();
            task();
            const qint64 t = timer.nsecsElapsed();
            work += t;
            ++tasks;
            qint64 seen = longest.load();
            while (t > seen && !longest.compare_exchange_weak(seen, t)) { }
        }

        QString said(const char *name) const
        {
            return QStringLiteral("%1 %2 ms (%3 tasks, %4 ms of work, the longest %5 ms)")
                .arg(QLatin1String(name))
                .arg(double(wall) / 1e6, 0, 'f', 2)
                .arg(tasks.load())
                .arg(double(work.load()) / 1e6, 0, 'f', 2)
                .arg(double(longest.load()) / 1e6, 0, 'f', 2);
        }
    };

    // The plans of one render; their chunks go back to the pool, which keeps them unless it
    // has been released since the render began.
    struct Plans
    {
        std::vector<LayerPlan> list;
        const std::uint64_t generation = ChunkPool::shared().generation();

        ~Plans()
        {
            for (LayerPlan &plan : list)
                ChunkPool::shared().give(plan.chunks, generation);
        }
    };

    // The features of the layer that meet query, in drawing order.
    std::vector<std::uint32_t> featuresMeeting(const FeatureData &data, const ExtentRect &query)
    {
        const ExtentRect all = data.bounds();
        if (query.xMin() <= all.xMin() && query.yMin() <= all.yMin() && query.xMax() >= all.xMax()
            && query.yMax() >= all.yMax()) {
            // Everything is in view: the index would only sort what a count gives.
            std::vector<std::uint32_t> ids(data.featureCount());
            std::iota(ids.begin(), ids.end(), 0u);
            return ids;
        }
        return data.index().query(query);
    }

    // The positions of items, those that cost most first.
    template <typename Cost> std::vector<int> costliestFirst(const std::vector<Cost> &cost)
    {
        std::vector<int> order(cost.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(
            order.begin(), order.end(), [&cost](int a, int b) { return cost[a] > cost[b]; });
        return order;
    }

    // The runs of a plan's features that its chunks hold: run c from bounds[c] to
    // bounds[c + 1], with vertices[c] vertices.
    struct ChunkRuns
    {
        std::vector<PlanCut> bounds;
        std::vector<std::size_t> vertices;
    };

    // Where the runs of ids start and end: chunks enough to keep every thread busy, and no
    // more, since each holds a set of buffers for every tile. A feature larger than a chunk is
    // cut between its parts, and a part larger than a chunk between its rings, so that a
    // giant's islands and a part's lakes spread over the threads.
    ChunkRuns chunkRuns(const FeatureData &d, const std::vector<std::uint32_t> &ids)
    {
        auto verticesOf = [&d](std::uint32_t f) {
            return d.featureVertexStart(f + 1) - d.featureVertexStart(f);
        };
        std::size_t total = 0;
        for (const std::uint32_t f : ids)
            total += verticesOf(f);
        const std::size_t spread = ChunksPerThread * std::size_t(workerCount());
        const std::size_t chunkFeatures = std::max(ChunkFeatures, ids.size() / spread);
        const std::size_t chunkVertices = std::max(ChunkVertices, total / spread);
        ChunkRuns runs;
        runs.bounds.push_back(PlanCut {});
        std::size_t vertices = 0, features = 0;
        auto cut = [&](PlanCut at) {
            runs.bounds.push_back(at);
            runs.vertices.push_back(vertices);
            vertices = 0;
            features = 0;
        };
        for (std::uint32_t i = 0; i < ids.size(); ++i) {
            const std::uint32_t f = ids[i];
            const std::size_t all = verticesOf(f);
            if (vertices + all <= chunkVertices) {
                vertices += all;
            } else {
                const auto p0 = d.featurePartStart(f), p1 = d.featurePartStart(f + 1);
                for (auto p = p0; p < p1; ++p) {
                    const auto r0 = d.partRingStart(p), r1 = d.partRingStart(p + 1);
                    auto r = r0;
                    while (vertices + (d.ringStart(r1) - d.ringStart(r)) > chunkVertices
                        && r + 1 < r1) {
                        // The first ring after r whose start fills the chunk ends it; none
                        // does when the last ring alone overfills it.
                        const std::size_t fill = d.ringStart(r) + (chunkVertices - vertices);
                        // By halves, by hand: the fuzz build's compiler cannot take this library's
                        // views.
                        auto lo = r + 1, hi = r1;
                        while (lo < hi) {
                            const auto mid = lo + (hi - lo) / 2;
                            if (d.ringStart(mid) < fill)
                                lo = mid + 1;
                            else
                                hi = mid;
                        }
                        if (lo == r1)
                            break;
                        vertices += d.ringStart(lo) - d.ringStart(r);
                        cut({ i, p - p0, lo - r0 });
                        r = lo;
                    }
                    vertices += d.ringStart(r1) - d.ringStart(r);
                    if (vertices >= chunkVertices && p + 1 < p1)
                        cut({ i, p + 1 - p0, 0 });
                }
            }
            if (++features >= chunkFeatures || vertices >= chunkVertices)
                cut({ i + 1, 0, 0 });
        }
        const PlanCut &last = runs.bounds.back();
        if (last.position != ids.size() || last.part != 0 || last.ring != 0)
            cut({ std::uint32_t(ids.size()), 0, 0 });
        return runs;
    }

    // A plan for the layer's style, without its features yet: how far its ink reaches.
    LayerPlan planOf(const LayerSnapshot &layer, const Mapping &m, double pixelsPerPoint)
    {
        LayerPlan plan;
        plan.layer = &layer;
        const double devicePerPoint = pixelsPerPoint * m.unit;
        plan.stroke = std::max(0.0, layer.style.outlineWidth) * devicePerPoint;
        plan.markerSize = std::max(0.0, layer.style.markerSize) * devicePerPoint;
        plan.strokeMargin = plan.stroke / 2;
        plan.margin = plan.stroke / 2 + plan.markerSize / 2 + plan.stroke / 2;
        const std::vector<double> &dash = layer.style.outlineDash;
        double period = 0;
        for (const double d : dash)
            period += std::max(0.0, d) * devicePerPoint;
        // A pattern that repeats within a pixel shows as a solid line, lighter: drawn solid.
        if (!dash.empty() && period >= 1) {
            for (int times = dash.size() % 2 ? 2 : 1; times > 0; --times) {
                for (const double d : dash)
                    plan.dash.push_back(std::max(0.0, d) * devicePerPoint);
            }
        }
        return plan;
    }

    // The features of the layer that meet the region grown by what the plan's ink reaches.
    std::vector<std::uint32_t> featuresFor(const LayerSnapshot &layer, const LayerPlan &plan,
        const Mapping &m, const ExtentRect &region)
    {
        const double mx = (plan.margin + 2 * m.unit) / m.sx, my = (plan.margin + 2 * m.unit) / m.sy;
        const ExtentRect query(
            region.xMin() - mx, region.yMin() - my, region.xMax() + mx, region.yMax() + my);
        return featuresMeeting(*layer.data, query);
    }

    // Whether two classes' styles draw the same shapes with colours of the same alpha, so
    // that they can share one pass that carries a colour a cell.
    bool differOnlyInColour(const LayerStyle &a, const LayerStyle &b)
    {
        return a.outlineWidth == b.outlineWidth && a.marker == b.marker
            && a.markerSize == b.markerSize && a.outlineDash == b.outlineDash
            && a.lineCap == b.lineCap && a.lineJoin == b.lineJoin && a.opacity == b.opacity
            && a.fill.alpha() == b.fill.alpha() && a.outline.alpha() == b.outline.alpha();
    }

    ClassInk inkOf(const LayerStyle &style)
    {
        return { { 1, float(style.fill.redF()), float(style.fill.greenF()),
                     float(style.fill.blueF()) },
            { 1, float(style.outline.redF()), float(style.outline.greenF()),
                float(style.outline.blueF()) } };
    }

    bool onlyPolygons(const FeatureData &data)
    {
        for (std::size_t p = 0; p < data.partCount(); ++p) {
            if (data.partKind(p) != PartKind::Polygon)
                return false;
        }
        return true;
    }

    // Whether two classes' outlines are drawn as the same shapes, their colours' alpha too.
    bool sameOutlineShape(const LayerStyle &a, const LayerStyle &b)
    {
        return a.outlineWidth == b.outlineWidth && a.outlineDash == b.outlineDash
            && a.lineCap == b.lineCap && a.lineJoin == b.lineJoin
            && a.outline.alpha() == b.outline.alpha();
    }

    // A snapshot of the layer that draws in style, which a plan keeps.
    std::shared_ptr<const LayerSnapshot> passOf(const LayerSnapshot &layer, LayerStyle style)
    {
        style.opacity = layer.style.opacity;
        auto pass = std::make_shared<LayerSnapshot>();
        pass->name = layer.name;
        pass->style = style;
        pass->data = layer.data;
        pass->classes = layer.classes;
        return pass;
    }

    // The raster painter's plans of a classified polygon layer whose classes differ in more
    // than colour: all the fills in one pass, each feature's by its class's colour and alpha,
    // so that classes that meet leave no seam and opacity applies once to them; then over
    // them the outlines, a pass for each shape of outline (width, dashes, caps, joins), each
    // feature's in its class's colour. The features are prepared once, in the first plan,
    // whose shapes the outlines' plans draw too.
    std::optional<std::vector<LayerPlan>> splitPlans(const LayerSnapshot &layer,
        const std::vector<LayerSnapshot> &passes, const std::vector<std::uint32_t> &ids,
        const std::vector<int> &planOfClass, const Mapping &m, double pixelsPerPoint)
    {
        const std::vector<std::uint16_t> &classOf = layer.classes->featureClass;
        auto outlined = [](const LayerStyle &style) {
            return style.outlineWidth > 0 && style.outline.alpha() > 0;
        };
        // The outlines: classes grouped by the shape of their outline, in class order.
        std::vector<int> group(passes.size(), -1);
        std::vector<std::size_t> firstOf; // each group's first class
        for (std::size_t p = 0; p < passes.size(); ++p) {
            const LayerStyle &style = passes[p].style;
            if (!outlined(style))
                continue;
            for (std::size_t g = 0; g < firstOf.size() && group[p] < 0; ++g) {
                if (sameOutlineShape(passes[firstOf[g]].style, style))
                    group[p] = int(g);
            }
            if (group[p] < 0) {
                group[p] = int(firstOf.size());
                firstOf.push_back(p);
            }
        }
        if (firstOf.size() >= LayerPlan::NoGroup)
            return std::nullopt; // more shapes of outline than a group's number holds
        // The fills: each class's ink in their pass, none when clear.
        std::vector<int> fillInk(passes.size(), -1);
        LayerStyle fillStyle = passes.front().style;
        fillStyle.outlineWidth = 0;
        fillStyle.outline = Qt::transparent;
        fillStyle.outlineDash.clear();
        std::vector<ClassInk> fillInks;
        bool fillsDiffer = false, alphasDiffer = false;
        for (std::size_t p = 0; p < passes.size(); ++p) {
            const QColor &fill = passes[p].style.fill;
            if (fill.alpha() == 0)
                continue;
            fillInk[p] = int(fillInks.size());
            if (fillInks.empty())
                fillStyle.fill = fill;
            fillsDiffer |= fill.rgb() != fillStyle.fill.rgb();
            alphasDiffer |= fill.alpha() != fillStyle.fill.alpha();
            fillInks.push_back(inkOf(passes[p].style));
        }
        if (alphasDiffer) {
            // Premultiplied, the alpha summed apart.
            for (std::size_t p = 0; p < passes.size(); ++p) {
                if (fillInk[p] < 0)
                    continue;
                ClassInk &ink = fillInks[std::size_t(fillInk[p])];
                ink.alpha = float(passes[p].style.fill.alphaF());
                for (int c = 1; c < 4; ++c)
                    ink.fill[c] *= ink.alpha;
            }
        }
        // The plan that prepares the features: the fills' pass, with the reach of the widest
        // outline.
        std::shared_ptr<const LayerSnapshot> fillPass = passOf(layer, fillStyle);
        LayerPlan shapes = planOf(*fillPass, m, pixelsPerPoint);
        shapes.passLayer = std::move(fillPass);
        shapes.alphasDiffer = alphasDiffer;
        shapes.fillsDiffer = fillsDiffer || alphasDiffer;
        shapes.holeDots = !firstOf.empty();
        if (shapes.fillsDiffer)
            shapes.inks = std::move(fillInks);
        std::vector<LayerPlan> outlines;
        for (const std::size_t first : firstOf) {
            LayerStyle outlineStyle = passes[first].style;
            outlineStyle.fill = Qt::transparent;
            std::shared_ptr<const LayerSnapshot> pass = passOf(layer, outlineStyle);
            LayerPlan plan = planOf(*pass, m, pixelsPerPoint);
            plan.passLayer = std::move(pass);
            plan.outlineOnly = true;
            plan.sharesShapes = true;
            plan.group = std::uint16_t(outlines.size());
            shapes.margin = std::max(shapes.margin, plan.margin);
            shapes.strokeMargin = std::max(shapes.strokeMargin, plan.strokeMargin);
            outlines.push_back(std::move(plan));
        }
        // Each outline plan's ink of each class of its group.
        std::vector<int> outlineInk(passes.size(), -1);
        for (std::size_t p = 0; p < passes.size(); ++p) {
            if (group[p] < 0)
                continue;
            LayerPlan &plan = outlines[std::size_t(group[p])];
            outlineInk[p] = int(plan.inks.size());
            plan.inks.push_back(inkOf(passes[p].style));
            plan.outlinesDiffer |= passes[p].style.outline.rgb() != plan.layer->style.outline.rgb();
        }
        for (LayerPlan &plan : outlines) {
            if (!plan.outlinesDiffer)
                plan.inks.clear();
        }
        shapes.ids.reserve(ids.size());
        shapes.roles.reserve(ids.size());
        for (const std::uint32_t f : ids) {
            const int p = f < classOf.size() ? planOfClass[classOf[f]] : -1;
            if (p < 0 || (fillInk[std::size_t(p)] < 0 && group[std::size_t(p)] < 0))
                continue;
            shapes.ids.push_back(f);
            shapes.roles.push_back({ std::uint16_t(std::max(0, fillInk[std::size_t(p)])),
                std::uint16_t(std::max(0, outlineInk[std::size_t(p)])),
                std::uint16_t(
                    group[std::size_t(p)] < 0 ? LayerPlan::NoGroup : group[std::size_t(p)]),
                fillInk[std::size_t(p)] >= 0 });
        }
        std::vector<LayerPlan> plans;
        if (shapes.ids.empty())
            return plans;
        plans.push_back(std::move(shapes));
        for (LayerPlan &plan : outlines)
            plans.push_back(std::move(plan));
        return plans;
    }

    // The plans of a layer: one for a layer of one style, and one for a classified layer
    // drawn by the raster painter whose classes differ only in colour, its features taking
    // their class's colours cell by cell, so that classes that meet leave no seam and the
    // layer's opacity applies once; else one for each class drawn (the vector painter's,
    // each class a path of its own), each holding the features of its class. The features
    // that meet the region are found once, with the widest reach of any class, and sorted
    // into classes in one pass.
    std::vector<LayerPlan> layerPlans(const LayerSnapshot &layer, const Mapping &m,
        const ExtentRect &region, double pixelsPerPoint, bool raster)
    {
        std::vector<LayerPlan> plans;
        if (layer.classPasses.empty() || !layer.classes) {
            plans.push_back(planOf(layer, m, pixelsPerPoint));
            plans.back().ids = featuresFor(layer, plans.back(), m, region);
            return plans;
        }
        const std::vector<LayerSnapshot> &passes = layer.classPasses;
        const bool onePass = raster
            && std::all_of(passes.begin(), passes.end(), [&passes](const LayerSnapshot &pass) {
                   return differOnlyInColour(pass.style, passes.front().style);
               });
        LayerPlan widest = planOf(layer, m, pixelsPerPoint);
        for (const LayerSnapshot &pass : passes) {
            plans.push_back(planOf(pass, m, pixelsPerPoint));
            widest.margin = std::max(widest.margin, plans.back().margin);
        }
        const std::vector<std::uint32_t> ids = featuresFor(layer, widest, m, region);
        const std::vector<std::uint16_t> &classOf = layer.classes->featureClass;
        // The plan of each class, Other's (0xffff) included: a slot for every value.
        std::vector<int> planOfClass(std::size_t(LayerClasses::Other) + 1, -1);
        for (std::size_t p = 0; p < plans.size(); ++p)
            planOfClass[std::size_t(passes[p].drawnClass)] = int(p);
        if (onePass) {
            LayerPlan plan = planOf(passes.front(), m, pixelsPerPoint);
            for (const LayerSnapshot &pass : passes) {
                plan.inks.push_back(inkOf(pass.style));
                plan.fillsDiffer |= pass.style.fill != passes.front().style.fill;
                plan.outlinesDiffer |= pass.style.outline != passes.front().style.outline;
            }
            if (!plan.fillsDiffer && !plan.outlinesDiffer)
                plan.inks.clear(); // one style after all
            plan.ids.reserve(ids.size());
            plan.inkOf.reserve(ids.size());
            for (const std::uint32_t f : ids) {
                if (const int p = f < classOf.size() ? planOfClass[classOf[f]] : -1; p >= 0) {
                    plan.ids.push_back(f);
                    plan.inkOf.push_back(std::uint16_t(p));
                }
            }
            plans.clear();
            if (!plan.ids.empty())
                plans.push_back(std::move(plan));
            return plans;
        }
        if (raster && onlyPolygons(*layer.data)) {
            if (auto split = splitPlans(layer, passes, ids, planOfClass, m, pixelsPerPoint))
                return std::move(*split);
        }
        std::vector<std::size_t> counts(plans.size(), 0);
        for (const std::uint32_t f : ids) {
            if (const int p = f < classOf.size() ? planOfClass[classOf[f]] : -1; p >= 0)
                ++counts[std::size_t(p)];
        }
        for (std::size_t p = 0; p < plans.size(); ++p)
            plans[p].ids.reserve(counts[p]);
        for (const std::uint32_t f : ids) {
            if (const int p = f < classOf.size() ? planOfClass[classOf[f]] : -1; p >= 0)
                plans[std::size_t(p)].ids.push_back(f);
        }
        std::erase_if(plans, [](const LayerPlan &plan) { return plan.ids.empty(); });
        return plans;
    }

    // Finds, transforms, decimates and bins every visible layer; with byTile, the features
    // drawn within one tile into that tile's sets. Returns false when cancelled.
    bool prepare(const MapSnapshot &map, const Mapping &m, const TileGrid &grid,
        double pixelsPerPoint, bool byTile, std::vector<LayerPlan> &plans,
        const std::atomic<bool> *cancel, StageTime &time, bool timed)
    {
        const ExtentRect region = m.unmap(grid.region);
        std::vector<LayerPlan> found;
        for (const LayerSnapshot &layer : map.layers) {
            if (layer.visible && layer.raster && layer.style.opacity > 0) {
                // Drawn tile by tile, in its place among the layers; nothing to prepare.
                LayerPlan plan;
                plan.layer = &layer;
                plan.raster
                    = std::make_shared<const raster::RasterLayerDraw>(layer, map.crs, m, cancel);
                found.push_back(std::move(plan));
                continue;
            }
            if (!layer.visible || !layer.data || layer.data->featureCount() == 0
                || layer.style.opacity <= 0)
                continue;
            for (LayerPlan &planned : layerPlans(layer, m, region, pixelsPerPoint, byTile))
                found.push_back(std::move(planned));
        }
        // Reserved: plans that share another's shapes point at it.
        plans.reserve(found.size());
        const LayerPlan *prepared = nullptr;
        for (LayerPlan &plan : found) {
            if (plan.raster) {
                plans.push_back(std::move(plan));
                continue;
            }
            if (plan.sharesShapes) {
                plan.shapesOf = prepared;
                plans.push_back(std::move(plan));
                continue;
            }
            const LayerSnapshot &layer = *plan.layer;
            const ChunkRuns runs = chunkRuns(*layer.data, plan.ids);
            const std::vector<PlanCut> &bounds = runs.bounds;
            // Those with the most vertices first, so that a giant's parts start at once on
            // threads of their own and small chunks fill in after.
            const std::vector<int> order = costliestFirst(runs.vertices);
            const int chunks = int(bounds.size() - 1);
            plan.chunks.reserve(chunks);
            for (int c = 0; c < chunks; ++c)
                plan.chunks.push_back(ChunkPool::shared().take());
            plans.push_back(std::move(plan));
            LayerPlan &current = plans.back();
            prepared = &current;
            const ShapePreparer preparer(current, m, grid);
            // What the workers read is copied into the task, which lives on the heap, or lives
            // there itself (the plans).
            parallelFor(
                chunks, [preparer, bounds, order, &current, byTile, cancel, &time, timed](int k) {
                    const int c = order[k];
                    time.time(timed, [&] {
                        preparer.run(bounds[c], bounds[c + 1], current.chunks[c], byTile, cancel);
                    });
                });
            if (isCancelled(cancel))
                return false;
        }
        return true;
    }

    // The order to draw the tiles in: the costliest first, so that the last to finish are
    // small ones and every thread ends about together (the costs are the binning's guesses).
    std::vector<int> tileOrder(const std::vector<LayerPlan> &plans, const TileGrid &grid)
    {
        std::vector<double> cost(grid.count(), 0.0);
        for (const LayerPlan &plan : plans) {
            for (const Chunk &chunk : plan.chunks) {
                for (std::size_t t = 0; t < chunk.tileCost.size() && t < cost.size(); ++t)
                    cost[t] += chunk.tileCost[t];
            }
        }
        return costliestFirst(cost);
    }

    bool drawable(const ExtentRect &extent, const QRectF &target)
    {
        return extent.isValid() && extent.width() > 0 && extent.height() > 0 && !target.isEmpty();
    }

    QString nameOf(const MapSnapshot &map)
    {
        return map.name.isEmpty() ? QStringLiteral("the map")
                                  : QStringLiteral("map \"%1\"").arg(map.name);
    }

    // Runs a render's body; memory running out on any thread becomes a failure with a reason.
    template <typename Body> auto reportingFailure(const MapSnapshot &map, Body body)
    {
        try {
            return body();
        } catch (const std::bad_alloc &) {
            failRender(QStringLiteral("out of memory while drawing %1").arg(nameOf(map)));
        }
    }

    // Says at debug level how long a render took, and each of its stages.
    class RenderTimer
    {
    public:
        RenderTimer(const MapSnapshot &map, QSize pixels) : m_map(map), m_pixels(pixels)
        {
            if (renderLog().isDebugEnabled())
                m_timer.start();
        }
        ~RenderTimer()
        {
            if (!m_timer.isValid())
                return;
            auto line = qDebug(renderLog).noquote();
            line << nameOf(m_map) << "drawn at" << m_pixels.width() << "x" << m_pixels.height()
                 << "in" << m_timer.nsecsElapsed() / 1e6 << "ms";
            if (preparing.tasks > 0)
                line << "-" << preparing.said("preparing");
            if (painting.tasks > 0)
                line << "-" << painting.said("painting");
        }
        RenderTimer(const RenderTimer &) = delete;
        RenderTimer &operator=(const RenderTimer &) = delete;

        bool isTiming() const { return m_timer.isValid(); }
        // The stages' times: wall is added by whoever runs the stage.
        StageTime preparing, painting;

    private:
        const MapSnapshot &m_map;
        QSize m_pixels;
        QElapsedTimer m_timer;
    };

} // namespace

QImage renderMap(const MapRenderRequest &request, const std::atomic<bool> *cancel)
{
    const QSize pixels
        = (QSizeF(request.size) * request.devicePixelRatio).toSize().expandedTo(QSize(1, 1));
    QImage image = renderMapRegion(request.map, request.extent, QSizeF(pixels),
        QRect(QPoint(0, 0), pixels), ScreenPixelsPerPoint * request.devicePixelRatio, cancel);
    if (image.isNull())
        return image;
    if (request.markUnavailable && hasUnavailableLayer(request.map)) {
        QPainter painter(&image);
        paintUnavailableMark(painter, QRectF(image.rect()), request.devicePixelRatio);
    }
    image.setDevicePixelRatio(request.devicePixelRatio);
    return image;
}

QImage renderMapRegion(const MapSnapshot &map, const ExtentRect &extent, const QSizeF &fullSize,
    const QRect &region, double pixelsPerPoint, const std::atomic<bool> *cancel)
{
    if (region.isEmpty() || isCancelled(cancel))
        return {};
    QImage image(region.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        failRender(QStringLiteral("cannot allocate an image of %1 x %2 pixels for %3")
                       .arg(region.width())
                       .arg(region.height())
                       .arg(nameOf(map)));
    if (!drawable(extent, QRectF(QPointF(0, 0), fullSize))) {
        image.fill(map.background);
        return image;
    }

    // Output coordinates are the region's pixels.
    const Mapping m
        = Mapping::of(extent, QRectF(QPointF(-region.left(), -region.top()), fullSize), 1);
    const TileGrid grid = TileGrid::over(region.size(), workerCount());

    RenderTimer timer(map, region.size());
    const bool timed = timer.isTiming();
    return reportingFailure(map, [&]() -> QImage {
        Plans plans;
        plans.list.reserve(map.layers.size());
        QElapsedTimer stage;
        if (timed)
            stage.start();
        if (!prepare(
                map, m, grid, pixelsPerPoint, true, plans.list, cancel, timer.preparing, timed))
            return {};
        if (timed) {
            timer.preparing.wall = stage.nsecsElapsed();
            stage.restart();
        }

        // Labels are placed once over the whole frame, in points, before any tile draws; each
        // tile then draws those that reach into it.
        std::shared_ptr<const LabelPlacement> labels;
        if (hasLabels(map)) {
            labels = placeLabels(
                map, { fullSize / pixelsPerPoint, extent, map.labelObstacles }, cancel);
            if (!labels)
                return {};
        }

        std::atomic<bool> stopped { false };
        const std::vector<int> order = tileOrder(plans.list, grid);
        uchar *const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        StageTime &painting = timer.painting;
        const QPointF labelOrigin(-region.left(), -region.top());
        parallelFor(grid.count(),
            [&plans, &grid, &stopped, &map, &order, bits, stride, cancel, &painting, timed, &labels,
                labelOrigin, pixelsPerPoint](int k) {
                const int t = order[k];
                if (stopped.load(std::memory_order_relaxed))
                    return;
                painting.time(timed, [&] {
                    const QRect tile = grid.tile(t).toRect();
                    // A view onto this tile's pixels of the shared image: tiles never overlap.
                    QImage view(bits + tile.top() * stride + tile.left() * 4, tile.width(),
                        tile.height(), stride, QImage::Format_ARGB32_Premultiplied);
                    view.fill(map.background); // each tile its own part, in parallel
                    RasterShapePainter painter(view, tile.topLeft());
                    for (const LayerPlan &plan : plans.list) {
                        if (plan.raster ? !plan.raster->paintTile(view, tile.topLeft(), cancel)
                                        : !painter.paint(plan, t, cancel)) {
                            stopped = true;
                            return;
                        }
                    }
                    if (labels && !labels->labels.empty()) {
                        QPainter text(&view);
                        paintLabels(text, *labels, labelOrigin - tile.topLeft(), pixelsPerPoint,
                            QRectF(view.rect()));
                    }
                });
            });
        if (timed)
            timer.painting.wall = stage.nsecsElapsed();
        if (stopped || isCancelled(cancel))
            return {};
        return image;
    });
}

bool paintMap(QPainter &painter, const MapSnapshot &map, const ExtentRect &extent,
    const QRectF &target, double pixelsPerPoint, const std::atomic<bool> *cancel)
{
    if (isCancelled(cancel))
        return false;
    if (!painter.isActive())
        failRender(QStringLiteral("the painter for %1 is not active").arg(nameOf(map)));
    RenderTimer timer(map, target.size().toSize());
    // Restored however the drawing ends.
    struct SavedState
    {
        QPainter &painter;
        explicit SavedState(QPainter &p) : painter(p) { painter.save(); }
        ~SavedState() { painter.restore(); }
    } saved(painter);
    painter.setClipRect(target, Qt::IntersectClip);
    painter.fillRect(target, map.background);
    painter.setRenderHint(QPainter::Antialiasing, true);
    bool done = true;
    if (drawable(extent, target)) {
        // Painter units per device pixel, so merging and slivers follow the device.
        const QTransform device = painter.deviceTransform();
        const double scale = std::sqrt(std::abs(device.determinant()));
        const double unit = scale > 0 ? 1 / scale : 1;
        const Mapping m = Mapping::of(extent, target, unit);
        const TileGrid grid = TileGrid::single(target);
        Plans plans;
        plans.list.reserve(map.layers.size());
        done = reportingFailure(map, [&] {
            // pixelsPerPoint is in painter units here; prepare wants device pixels per point.
            QElapsedTimer stage;
            if (timer.isTiming())
                stage.start();
            bool prepared = prepare(map, m, grid, pixelsPerPoint / unit, false, plans.list, cancel,
                timer.preparing, timer.isTiming());
            if (timer.isTiming())
                timer.preparing.wall = stage.nsecsElapsed();
            for (const LayerPlan &plan : plans.list) {
                if (!prepared)
                    break;
                if (plan.raster) {
                    painter.setOpacity(1);
                    prepared = raster::paintRasterLayer(
                        painter, *plan.layer, map.crs, extent, target, cancel);
                    continue;
                }
                painter.setOpacity(std::clamp(plan.layer->style.opacity, 0.0, 1.0));
                prepared = VectorShapePainter(painter, plan, unit).paint(target, cancel);
            }
            if (prepared && hasLabels(map)) {
                const auto labels = placeLabels(
                    map, { target.size() / pixelsPerPoint, extent, map.labelObstacles }, cancel);
                if (!labels)
                    return false;
                painter.setOpacity(1);
                paintLabels(painter, *labels, target.topLeft(), pixelsPerPoint, target);
            }
            return prepared;
        });
    }
    return done;
}

} // namespace orvada
