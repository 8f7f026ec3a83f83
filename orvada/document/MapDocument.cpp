/*
 * Turns a map document, from a file, a text or the program's resources, into a finished page with
 * its maps, layers and elements. Each reading entry point first gets a DocumentDescription, throws
 * RuntimeError if there is none, and hands it to buildDocument. That flattens the layers of the
 * maps into one list of jobs, has loadLayers fill them, and then puts the results back map by map
 * before it builds the page. A layer that failed stays in its map with a problem and a warning, so
 * only the document itself can be refused as invalid. validateDocument stops after the description
 * and opens no layer's source.
 */
#include "MapDocument.h"

#include "LayerLoader.h"
#include "components/RuntimeError.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/format/DocumentLog.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/document/sources/raster/GeoTiffRaster.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function, which inside
// orvada would get the wrong name and fail to link.
static void initialiseBuiltinResources()
{
    // The resources live in a static library: the linker keeps them only when named.
    Q_INIT_RESOURCE(orvada_document);
}

namespace orvada {

Q_LOGGING_CATEGORY(lcDocument, "orvada.document", QtInfoMsg)

namespace {

    // Whether a label's family is one the machine has (empty: the default face, always).
    // Without a GUI application there are no fonts to ask about: nothing to warn of then.
    bool isInstalledFamily(const QString &family)
    {
        if (family.isEmpty() || !QGuiApplication::instance())
            return true;
        return QFontDatabase::hasFamily(family);
    }

    // What the map's features and rasters cover, if anything.
    std::optional<ExtentRect> dataBounds(const GeoMap &map)
    {
        if (map.hasData())
            return map.dataExtent();
        return std::nullopt;
    }

    // The bounds a map opens with when its document gives none that can be used. Tries the data's
    // extent, then the coordinate system's area of use, then the whole world projected into it; if
    // even that cannot be shown, the plain degrees are returned whatever the map's units.
    ExtentRect defaultBounds(const GeoMap &map)
    {
        if (const std::optional<ExtentRect> bounds = dataBounds(map)) {
            const ExtentRect data = *bounds;
            // A single point has an empty extent, which a margin in proportion to its size could
            // not open up, so it gets a box of fixed size about its centre.
            const ExtentRect shown = data.isEmpty()
                ? ExtentRect::fromCenter(data.centerX(), data.centerY(), 1, 1)
                : grown(data, 0.02);
            // Data near the largest numbers has no margin to spare: then as a map without data.
            if (shown.isValid())
                return shown;
        }
        if (auto area = areaOfUse(map.crs()))
            return *area;
        if (auto world = projectLonLatBox({ -180, -90, 180, 90 }, map.crs()))
            return *world;
        return { -180, -90, 180, 90 };
    }

    // The style's type in the variant decides the element's class. Only a map frame needs its map
    // at construction, so e.map must be a valid index into maps for that style and is not looked
    // at for others. Links between elements and frames are made later, in buildDocument.
    std::shared_ptr<GraphicElement> makeElement(
        const ElementDescription &e, const std::vector<std::shared_ptr<GeoMap>> &maps)
    {
        return std::visit(
            [&](const auto &style) -> std::shared_ptr<GraphicElement> {
                using Style = std::decay_t<decltype(style)>;
                if constexpr (std::is_same_v<Style, MapFrameStyle>) {
                    auto frame = std::make_shared<MapFrameElement>(maps[std::size_t(e.map)]);
                    frame->setStyle(style);
                    return frame;
                } else {
                    auto element = std::make_shared<StyledElement<Style>>();
                    element->setStyle(style);
                    return element;
                }
            },
            e.style);
    }

    // The jobs keep pointers into described, which must therefore outlive the call to loadLayers
    // and the loop that collects the results. At least one map is required, since the page is
    // created on the first, and focusMap must index one of them.
    DocumentContent buildDocument(const DocumentDescription &described, const QString &shownName,
        const LoadProgress &progress, const std::atomic<bool> *cancelled = nullptr)
    {
        initialiseDataAccess();
        std::vector<LayerJob> jobs;
        // Jobs are listed map by map, in layer order, and the loop that collects them relies on
        // it. Maps with 2, 0 and 3 layers give jobs whose map is 0, 0, 2, 2, 2.
        for (std::size_t m = 0; m < described.maps.size(); ++m) {
            for (const LayerDescription &layer : described.maps[m].layers)
                jobs.push_back({ m, &layer, described.maps[m].crs, {}, {}, {}, {}, {}, {}, {} });
        }
        loadLayers(jobs, progress, cancelled);

        DocumentContent content;
        std::vector<std::shared_ptr<GeoMap>> maps;
        std::size_t next = 0;
        for (std::size_t m = 0; m < described.maps.size(); ++m) {
            const MapDescription &ms = described.maps[m];
            auto map = GeoMap::create(ms.name);
            // Comes before the layers, as the raster bounds and the default visible bounds below
            // are worked out in map->crs().
            map->setCrs(ms.crs);
            map->setBackground(ms.background);
            std::vector<Layer> layers;
            // next runs on across the maps and is not reset. With job maps 0, 0, 2, 2, 2, map 0
            // takes two jobs and leaves next at 2; map 1 finds a job of map 2 there and takes
            // none; map 2 takes the rest.
            for (; next < jobs.size() && jobs[next].map == m; ++next) {
                LayerJob &job = jobs[next];
                Layer layer;
                layer.name = job.described->name;
                layer.source = job.described->source;
                layer.visible = job.described->visible;
                layer.style = job.described->style;
                if (job.described->label) {
                    layer.labelStyle = job.described->label->style;
                    // Fonts are the machine's: a family it lacks is the default face, once
                    // said at load rather than at every draw.
                    if (!isInstalledFamily(layer.labelStyle.fontFamily)) {
                        content.warnings << QStringLiteral(
                            "%1: map \"%2\", layer \"%3\": the font family \"%4\" is not "
                            "installed; its labels take the default face")
                                                .arg(shownName, ms.name, layer.name,
                                                    layer.labelStyle.fontFamily);
                        // Cleared only once the warning has quoted the name, and on the layer's
                        // own copy of the style: the description keeps what the document said.
                        layer.labelStyle.fontFamily.clear();
                    }
                }
                const QString where = QStringLiteral("%1: map \"%2\", layer \"%3\": ")
                                          .arg(shownName, ms.name, layer.name);
                // Either pointer marks a layer that was read. With neither, the layer is still
                // added below, so the map keeps its layers' number and order.
                if (job.data || job.raster) {
                    layer.data = std::move(job.data);
                    layer.classes = std::move(job.classes);
                    layer.labels = std::move(job.labels);
                    layer.raster = std::move(job.raster);
                    layer.rasterStyle = job.described->rasterStyle;
                    // Asks the layer and not the job, whose pointer was emptied by the move above.
                    if (layer.raster)
                        layer.rasterBounds = rasterBoundsIn(layer.raster->info(), map->crs());
                    for (const QString &note : job.notes)
                        content.warnings << where + note;
                } else {
                    // An unavailable layer gets a reason even where the job gave none, so that the
                    // warning does not end after its colon.
                    layer.problem
                        = job.problem.isEmpty() ? QStringLiteral("cannot be read") : job.problem;
                    content.warnings << where + QStringLiteral("unavailable: ") + layer.problem;
                }
                layers.push_back(std::move(layer));
            }
            // Must precede the choice of bounds: defaultBounds asks the map for the extent of its
            // data.
            map->setLayers(std::move(layers));
            // Bounds in the map's own coordinates win over a box in longitude and latitude. A box
            // of which nothing can be shown in the map's coordinate system counts as not given,
            // and the defaults apply.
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
        // A second pass, because an element may stand before its frame in the document: element 0
        // with frame 1 can be bound only once element 1 exists. A negative index means no frame;
        // any other must belong to a FrameBoundElement and point at a map frame.
        for (std::size_t i = 0; i < described.elements.size(); ++i) {
            if (described.elements[i].frame < 0)
                continue;
            auto bound = std::dynamic_pointer_cast<FrameBoundElement>(elements[i]);
            bound->setFrame(std::dynamic_pointer_cast<MapFrameElement>(
                elements[std::size_t(described.elements[i].frame)]));
        }
        // Last, since moving the pointers out may leave the list empty, and the binding above
        // looks frames up in it.
        for (auto &element : elements)
            page->elements()->append(std::move(element));
        content.page = std::move(page);
        return content;
    }

} // namespace

bool validateDocument(const QString &path, QString *why)
{
    try {
        // Parsing can throw too, for instance when memory runs out; the handler turns that into
        // false with a general reason, which keeps the promise not to throw.
        return readDocumentDescription(path, why).has_value();
    } catch (...) {
        if (why)
            *why = path + QStringLiteral(": cannot be read");
        return false;
    }
}

DocumentContent readDocument(
    const QString &path, const LoadProgress &progress, const std::atomic<bool> *cancelled)
{
    QString why;
    std::optional<DocumentDescription> described = readDocumentDescription(path, &why);
    if (!described)
        throw RuntimeError(ErrorNumber::DocumentInvalid, why);
    return buildDocument(*described, path, progress, cancelled);
}

DocumentContent readDocumentText(const QByteArray &text, const QString &shownName,
    const QString &folder, const LoadProgress &progress)
{
    QString why;
    std::optional<DocumentDescription> described
        = parseDocumentDescription(text, shownName, { folder, false }, &why);
    if (!described)
        throw RuntimeError(ErrorNumber::DocumentInvalid, why);
    // No cancel flag is passed, so a load from text runs to its end.
    return buildDocument(*described, shownName, progress);
}

DocumentContent readBuiltinStartDocument()
{
    // Has to run before the file is opened, or the path may not be found in the binary.
    initialiseBuiltinResources();
    const QString name = QStringLiteral(":/orvada/start/start.gvd");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw RuntimeError(ErrorNumber::DocumentUnreadable,
            name + QStringLiteral(": the built-in start document is missing"));
    QString why;
    // The description's relative sources are looked up in the resource folder, next to the start
    // document.
    std::optional<DocumentDescription> described = parseDocumentDescription(
        file.readAll(), name, { QStringLiteral(":/orvada/start"), true }, &why);
    if (!described)
        throw RuntimeError(ErrorNumber::DocumentInvalid, why);
    return buildDocument(*described, name, {});
}

} // namespace orvada
