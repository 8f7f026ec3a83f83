#include "MapDocument.h"

#include "DocumentDescription.h"
#include "LayerReader.h"
#include "components/RuntimeError.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

static void initialiseBuiltinResources()
{
    // The resources live in a static library: the linker keeps them only when named.
    Q_INIT_RESOURCE(orvada_document);
}

namespace orvada {

namespace {

    // Reading and reprojection share the engine's worker threads; counts here are sizes.
    template <typename Task> void parallelFor(std::size_t count, const Task &task)
    {
        if (count > std::size_t(std::numeric_limits<int>::max()))
            throw std::length_error("too many pieces of work for one load");
        orvada::parallelFor(int(count), [&](int i) { task(std::size_t(i)); });
    }

    // A run of features of one layer read on its own thread.
    struct ChunkTask
    {
        std::size_t layer;
        long long first;
        long long count;
    };

    struct LayerJob
    {
        std::size_t map;
        const LayerDescription *described;
        QString targetCrs;
        SourcePlan plan;
        std::vector<GeometryChunk> chunks;
        std::shared_ptr<const FeatureData> data;
        QString problem;
        QStringList notes;
    };

    // Features per run when a large layer is split over threads.
    constexpr long long ChunkFeatures = FeaturesPerChunk;
    // Points per piece of reprojection work.
    constexpr std::size_t PiecePoints = 262144;

    QString describe(const std::exception &e) { return QString::fromLocal8Bit(e.what()); }

    void loadLayers(std::vector<LayerJob> &jobs, const LoadProgress &progress)
    {
        std::atomic<int> done { 0 };
        std::atomic<int> total { int(jobs.size()) };
        auto step = [&] {
            if (progress)
                progress(++done, total.load());
        };

        // Open every source; small ones and inline features are read there and then, large ones
        // that can seek are split into runs.
        std::vector<std::vector<ChunkTask>> splits(jobs.size());
        parallelFor(jobs.size(), [&](std::size_t i) {
            LayerJob &job = jobs[i];
            try {
                if (job.described->isInline()) {
                    job.plan.crs = job.described->sourceCrs.isEmpty() ? QStringLiteral("EPSG:4326")
                                                                      : job.described->sourceCrs;
                    job.chunks.push_back(
                        readInlineFeatures(*job.described, isGeographicCrs(job.plan.crs)));
                } else {
                    job.plan = planSource(*job.described);
                    if (!job.plan.opened) {
                        job.problem = job.plan.problem;
                    } else if (job.plan.access != SourceAccess::Sequential
                        && job.plan.featureCount > 2 * ChunkFeatures) {
                        // Runs of about ChunkFeatures features, also where keys leave gaps.
                        const long long begin = job.plan.rangeBegin, end = job.plan.rangeEnd;
                        const long long runs
                            = (job.plan.featureCount + ChunkFeatures - 1) / ChunkFeatures;
                        const long long step
                            = std::max(ChunkFeatures, (end - begin + runs - 1) / runs);
                        for (long long first = begin; first < end; first += step)
                            splits[i].push_back({ i, first, std::min(step, end - first) });
                        total += int(splits[i].size());
                    } else {
                        job.chunks = readSourceChunks(*job.described, job.plan, 0, -1);
                    }
                }
            } catch (const std::exception &e) {
                job.problem = describe(e);
                job.chunks.clear();
            }
            step();
        });

        std::vector<ChunkTask> tasks;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            jobs[i].chunks.resize(jobs[i].chunks.size() + splits[i].size());
            tasks.insert(tasks.end(), splits[i].begin(), splits[i].end());
        }
        std::vector<std::atomic<bool>> failed(jobs.size());
        std::vector<QString> failures(jobs.size());
        std::vector<std::size_t> slot(tasks.size());
        {
            std::vector<std::size_t> next(jobs.size(), 0);
            for (std::size_t t = 0; t < tasks.size(); ++t)
                slot[t] = next[tasks[t].layer]++;
        }
        parallelFor(tasks.size(), [&](std::size_t t) {
            const ChunkTask &task = tasks[t];
            LayerJob &job = jobs[task.layer];
            if (!failed[task.layer]) {
                try {
                    auto read = readSourceChunks(*job.described, job.plan, task.first, task.count);
                    if (!read.empty())
                        job.chunks[slot[t]] = std::move(read.front());
                } catch (const std::exception &e) {
                    if (!failed[task.layer].exchange(true))
                        failures[task.layer] = describe(e);
                }
            }
            step();
        });
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (failed[i]) {
                jobs[i].problem = failures[i];
                jobs[i].chunks.clear();
            }
        }

        // Reproject in pieces on all cores, so that one large layer does not leave them idle.
        struct Piece
        {
            std::size_t job, chunk, first, points;
        };
        std::vector<Piece> pieces;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!jobs[i].problem.isEmpty())
                continue;
            for (std::size_t c = 0; c < jobs[i].chunks.size(); ++c) {
                const std::size_t points = jobs[i].chunks[c].xy.size() / 2;
                for (std::size_t first = 0; first < points; first += PiecePoints)
                    pieces.push_back({ i, c, first, std::min(PiecePoints, points - first) });
            }
        }
        std::vector<ReprojectionCounts> counts(pieces.size());
        parallelFor(pieces.size(), [&](std::size_t p) {
            const Piece &piece = pieces[p];
            LayerJob &job = jobs[piece.job];
            if (failed[piece.job])
                return;
            try {
                counts[p] = reprojectPoints(job.chunks[piece.chunk].xy.data() + 2 * piece.first,
                    piece.points, job.plan.crs, job.targetCrs);
            } catch (const std::exception &e) {
                if (!failed[piece.job].exchange(true))
                    failures[piece.job] = describe(e);
            }
        });
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            GeometryChunk &chunk = jobs[pieces[p].job].chunks[pieces[p].chunk];
            chunk.nonFinite += counts[p].nonFinite;
            chunk.unrepresentable += counts[p].unrepresentable;
        }
        for (LayerJob &job : jobs) {
            for (GeometryChunk &chunk : job.chunks) {
                for (const std::uint32_t v : chunk.poleVertices) {
                    if (!std::isfinite(chunk.xy[2 * std::size_t(v)]) && chunk.unrepresentable > 0)
                        --chunk.unrepresentable;
                }
            }
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (failed[i] && jobs[i].problem.isEmpty()) {
                jobs[i].problem = failures[i];
                jobs[i].chunks.clear();
            }
        }

        // Join each layer's runs into its storage and build its index.
        parallelFor(jobs.size(), [&](std::size_t i) {
            LayerJob &job = jobs[i];
            if (!job.problem.isEmpty())
                return;
            try {
                job.data = buildFeatureData(job.chunks, job.notes);
            } catch (const std::exception &e) {
                job.problem = describe(e);
            }
            std::vector<GeometryChunk>().swap(job.chunks);
        });
    }

    ExtentRect defaultBounds(const GeoMap &map)
    {
        if (map.hasData()) {
            const ExtentRect data = map.dataExtent();
            if (!data.isEmpty())
                return grown(data, 0.02);
            return ExtentRect::fromCenter(data.centerX(), data.centerY(), 1, 1);
        }
        if (auto area = areaOfUse(map.crs()))
            return *area;
        if (auto world = projectLonLatBox({ -180, -90, 180, 90 }, map.crs()))
            return *world;
        return { -180, -90, 180, 90 };
    }

    std::shared_ptr<GraphicElement> makeElement(
        const ElementDescription &e, const std::vector<std::shared_ptr<GeoMap>> &maps)
    {
        switch (e.kind) {
        case ElementKind::MapFrame: {
            auto frame = std::make_shared<MapFrameElement>(maps[std::size_t(e.map)]);
            frame->setStyle(e.frameStyle);
            return frame;
        }
        case ElementKind::Text: {
            auto text = std::make_shared<TextElement>();
            text->setStyle(e.text);
            return text;
        }
        case ElementKind::Legend: {
            auto legend = std::make_shared<LegendElement>();
            legend->setStyle(e.legend);
            return legend;
        }
        case ElementKind::ScaleBar: {
            auto bar = std::make_shared<ScaleBarElement>();
            bar->setStyle(e.scaleBar);
            return bar;
        }
        case ElementKind::NorthArrow: {
            auto arrow = std::make_shared<NorthArrowElement>();
            arrow->setStyle(e.northArrow);
            return arrow;
        }
        case ElementKind::Rectangle: {
            auto rectangle = std::make_shared<RectangleElement>();
            rectangle->setStyle(e.rectangle);
            return rectangle;
        }
        }
        return nullptr;
    }

    DocumentContent buildDocument(const DocumentDescription &described, const QString &shownName,
        const LoadProgress &progress)
    {
        initialiseDataAccess();
        std::vector<LayerJob> jobs;
        for (std::size_t m = 0; m < described.maps.size(); ++m) {
            for (const LayerDescription &layer : described.maps[m].layers)
                jobs.push_back({ m, &layer, described.maps[m].crs, {}, {}, {}, {}, {} });
        }
        loadLayers(jobs, progress);

        DocumentContent content;
        std::vector<std::shared_ptr<GeoMap>> maps;
        std::size_t next = 0;
        for (std::size_t m = 0; m < described.maps.size(); ++m) {
            const MapDescription &ms = described.maps[m];
            auto map = GeoMap::create(ms.name);
            map->setCrs(ms.crs);
            map->setBackground(ms.background);
            std::vector<Layer> layers;
            for (; next < jobs.size() && jobs[next].map == m; ++next) {
                LayerJob &job = jobs[next];
                Layer layer;
                layer.name = job.described->name;
                layer.source = job.described->source;
                layer.visible = job.described->visible;
                layer.style = job.described->style;
                const QString where = QStringLiteral("%1: map \"%2\", layer \"%3\": ")
                                          .arg(shownName, ms.name, layer.name);
                if (job.data) {
                    layer.data = std::move(job.data);
                    for (const QString &note : job.notes)
                        content.warnings << where + note;
                } else {
                    layer.problem
                        = job.problem.isEmpty() ? QStringLiteral("cannot be read") : job.problem;
                    content.warnings << where + QStringLiteral("unavailable: ") + layer.problem;
                }
                layers.push_back(std::move(layer));
            }
            map->setLayers(std::move(layers));
            if (ms.visibleBounds)
                map->setVisibleBounds(*ms.visibleBounds);
            else if (auto b
                = ms.lonLatBounds ? projectLonLatBox(*ms.lonLatBounds, ms.crs) : std::nullopt)
                map->setVisibleBounds(*b);
            else
                map->setVisibleBounds(defaultBounds(*map));
            maps.push_back(std::move(map));
        }

        // Created on the first map and then given the focus map, so that the page lists its
        // maps in the document's order; with no host yet, the switch tells nobody.
        auto page = PageLayout::create(maps.front());
        for (const auto &map : maps)
            page->addMap(map);
        page->setFocusMap(maps[std::size_t(described.focusMap)]);
        page->setPageSize(described.pageSize);
        page->setUnit(described.unit);
        std::vector<std::shared_ptr<GraphicElement>> elements;
        for (const ElementDescription &e : described.elements) {
            auto element = makeElement(e, maps);
            element->setName(e.name);
            element->setPlace(e.place);
            elements.push_back(element);
        }
        for (std::size_t i = 0; i < described.elements.size(); ++i) {
            if (described.elements[i].frame < 0)
                continue;
            auto bound = std::dynamic_pointer_cast<FrameBoundElement>(elements[i]);
            bound->setFrame(std::dynamic_pointer_cast<MapFrameElement>(
                elements[std::size_t(described.elements[i].frame)]));
        }
        for (auto &element : elements)
            page->elements()->append(std::move(element));
        content.page = std::move(page);
        for (const QString &warning : content.warnings)
            std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData());
        return content;
    }

} // namespace

bool validateDocument(const QString &path, QString *why)
{
    try {
        return readDocumentDescription(path, why).has_value();
    } catch (...) {
        if (why)
            *why = path + QStringLiteral(": cannot be read");
        return false;
    }
}

DocumentContent readDocument(const QString &path, const LoadProgress &progress)
{
    QString why;
    std::optional<DocumentDescription> described = readDocumentDescription(path, &why);
    if (!described)
        throw RuntimeError(ErrorNumber::DocumentInvalid, why);
    return buildDocument(*described, path, progress);
}

DocumentContent readDocumentText(const QByteArray &text, const QString &shownName,
    const QString &folder, const LoadProgress &progress)
{
    QString why;
    std::optional<DocumentDescription> described
        = parseDocumentDescription(text, shownName, { folder, false }, &why);
    if (!described)
        throw RuntimeError(ErrorNumber::DocumentInvalid, why);
    return buildDocument(*described, shownName, progress);
}

DocumentContent readBuiltinStartDocument()
{
    initialiseBuiltinResources();
    const QString name = QStringLiteral(":/orvada/start/start.gvd");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(ErrorNumber::DocumentUnreadable,
            name + QStringLiteral(": the built-in start document is missing"));
    QString why;
    std::optional<DocumentDescription> described = parseDocumentDescription(
        file.readAll(), name, { QStringLiteral(":/orvada/start"), true }, &why);
    if (!described)
        throw RuntimeError(ErrorNumber::DocumentInvalid, why);
    return buildDocument(*described, name, {});
}

} // namespace orvada
