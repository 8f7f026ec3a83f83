/*
 * Turns the JSON text of a map document into a checked DocumentDescription, or into one message
 * that says where the first problem lies. readDocumentDescription loads the file and works out the
 * folder that relative sources start from; parseDocumentDescription parses the JSON and hands the
 * tree to readDescription, which reads page, maps, focus map and elements in that order, because
 * the later parts refer to maps by name. A check that does not hold calls fail, and the code after
 * it relies on fail not returning; parseDocumentDescription catches the exception and writes the
 * message. Data files are not opened here, only named.
 */
#include "DocumentDescription.h"

#include "BoundedFile.h"
#include "LayerStyleReader.h"
#include "MessageText.h"
#include "SchemaReader.h"
#include "SourcePolicy.h"
#include "orvada/document/format/InlineFeatureCheck.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/proj/ProjContext.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <map>

namespace orvada {

namespace {

    using namespace schema;

    // [a, b, c, d] of finite numbers.
    std::array<double, 4> fourNumbers(const Value &v, const QString &where)
    {
        if (v.type != Type::Array)
            fail(v, where,
                QStringLiteral("must be an array of four numbers, not %1")
                    .arg(json::typeName(v.type)));
        // The parser keeps an array of plain numbers in numbers rather than in items, so an array
        // with a text among its four entries is refused here as well.
        if (!v.isNumberArray() || v.numbers.size() != 4)
            fail(v, where, QStringLiteral("must be an array of four numbers"));
        return { v.numbers[0], v.numbers[1], v.numbers[2], v.numbers[3] };
    }

    // Bounds in the map's own coordinate system, whatever its unit; only size and order can be
    // checked.
    ExtentRect readBounds(const Value &v, const QString &where)
    {
        const auto n = fourNumbers(v, where);
        for (double x : n) {
            if (std::abs(x) > 1e15)
                fail(v, where,
                    QStringLiteral("%1 is too large for a coordinate").arg(shownNumber(x)));
        }
        // [0, 0, 10, 5] passes; [10, 0, 0, 5] and a box without width do not, so later code can
        // divide by the width and height.
        if (!(n[2] > n[0]) || !(n[3] > n[1]))
            fail(v, where,
                QStringLiteral(
                    "must be [xMin, yMin, xMax, yMax] with xMax > xMin and yMax > yMin"));
        return { n[0], n[1], n[2], n[3] };
    }

    // Unlike readBounds this lets the first number exceed the third: [170, -20, -170, 10] is a box
    // 20 degrees wide across the antimeridian. Code that uses the result has to expect east below
    // west.
    LonLatBox readLonLatBounds(const Value &v, const QString &where)
    {
        const auto n = fourNumbers(v, where);
        const auto longitude = [](double x) { return x >= -180 && x <= 180; };
        // Only the south's lower and the north's upper limit are tested; with north > south,
        // checked next, both latitudes lie in range.
        if (!longitude(n[0]) || !longitude(n[2]) || n[1] < -90 || n[3] > 90)
            fail(v, where,
                QStringLiteral("longitudes must lie in [-180, 180] and latitudes in [-90, 90]"));
        if (!(n[3] > n[1]) || n[0] == n[2])
            fail(v, where,
                QStringLiteral("must be [west, south, east, north] with north > south and east "
                               "other than west (east < west reaches across the antimeridian)"));
        return { n[0], n[1], n[2], n[3] };
    }

    void checkSourceName(const Value &at, const QString &where, const QString &source)
    {
        const QString problem = sourceNameProblem(source);
        if (!problem.isEmpty())
            fail(at, where, problem);
    }

    // A relative source is taken from the document's folder, not from the process's working
    // directory: with the folder /data/maps, "../roads.geojson" becomes /data/roads.geojson. For a
    // builtin base the folder is always put in front, even of a name that begins with a slash.
    QString resolveSource(const QString &source, const SourceBase &base)
    {
        if (base.builtin)
            return base.folder + QLatin1Char('/') + QDir::cleanPath(source);
        // Joined by hand: QDir would take a name that begins with ':' for a resource of the binary.
        const QString joined = source.startsWith(QLatin1Char('/'))
            ? source
            : base.folder + QLatin1Char('/') + source;
        return QDir::cleanPath(joined);
    }

    void checkCrs(const Value &at, const QString &where, const QString &crs)
    {
        // What the document's own coordinate systems name PROJ may open; what a data file's do,
        // it may not.
        const QString refused = QString::fromStdString(openFilesNamedByDocument(crs.toStdString()));
        QString why;
        // PROJ is asked in any case; a refusal noted above matters only when PROJ then fails, and
        // it replaces PROJ's own reason because it tells more about the cause.
        if (!isUsableCrs(crs, &why))
            fail(at, where,
                refused.isEmpty()
                    ? why
                    : QStringLiteral("the coordinate system \"%1\" cannot be read: %2")
                          .arg(shortened(crs), refused));
    }

    // What only a layer of features may give: a style of any member, classes.
    void readVectorMembers(ObjectReader &r, LayerDescription &layer)
    {
        if (const Value *raster = r.find("raster", Type::Object))
            fail(*raster, r.where("raster"),
                QStringLiteral("only a raster layer (a GeoTIFF source) takes \"raster\""));
        // The style has to be read before classify: readClassify gets layer.style as the base that
        // each class's own members are laid over.
        if (const Value *s = r.find("style", Type::Object))
            layer.style = readLayerStyle(*s, r.where("style"));
        if (const Value *c = r.find("classify", Type::Object))
            layer.classify = std::make_shared<const ClassifyDescription>(
                readClassify(*c, r.where("classify"), layer.style));
        if (const Value *l = r.find("label", Type::Object))
            layer.label = std::make_shared<const LabelDescription>(readLabel(*l, r.where("label")));
    }

    // What a raster layer may give: its raster member, and of its style the opacity alone. A
    // raster has no features to classify or label, and no layers inside it to choose.
    void readRasterMembers(ObjectReader &r, LayerDescription &layer)
    {
        // These are refused one by one, so that the message says a raster layer does not take
        // them.
        for (const char *member : { "classify", "label", "sourceLayer" }) {
            if (const Value *given = r.any(member))
                fail(*given, r.where(member),
                    QStringLiteral("a raster layer takes no \"%1\"").arg(QLatin1String(member)));
        }
        if (const Value *s = r.find("style", Type::Object)) {
            ObjectReader sr(*s, r.where("style"));
            layer.style.opacity = sr.number("opacity", layer.style.opacity, 0, 1);
            // Goes through the members as written, because a style member that is valid for a
            // vector layer would otherwise be dropped without a word. A comment is let through.
            for (const auto &[name, value] : s->members) {
                if (name != "opacity" && name != "comment")
                    fail(value, sr.where(name.c_str()),
                        QStringLiteral("a raster layer's style takes only \"opacity\""));
            }
        }
        if (const Value *raster = r.find("raster", Type::Object))
            layer.rasterStyle = readRasterStyle(*raster, r.where("raster"));
    }

    // Reads one layer, which has either a source file or inline features. The drivers, given or
    // told from the extension, decide whether it is a raster, and that in turn decides which other
    // members it may have, so the source part must come first. index is the layer's place in its
    // map, counted from zero.
    LayerDescription readLayer(
        const Value &v, const QString &where, const SourceBase &base, std::size_t index)
    {
        ObjectReader r(v, where);
        LayerDescription layer;
        layer.visible = r.boolean("visible", true);
        const Value *source = r.find("source", Type::String);
        const Value *features = r.find("features", Type::Array);
        if (source && features)
            fail(v, where, QStringLiteral("give either \"source\" or \"features\", not both"));
        if (!source && !features)
            fail(
                v, where, QStringLiteral("a layer needs a \"source\" file or inline \"features\""));
        layer.sourceLayer = r.text("sourceLayer", {}, false, false);
        const Value *driver = r.find("driver", Type::String);
        if (source) {
            layer.source = ObjectReader::checkedText(*source, r.where("source"));
            checkSourceName(*source, r.where("source"), layer.source);
            // source keeps the name as written, for messages and the default name; path is the one
            // resolved against the base.
            layer.path = resolveSource(layer.source, base);
            if (driver) {
                layer.drivers = driversNamed(str(driver->string));
                if (layer.drivers.isEmpty())
                    fail(*driver, r.where("driver"),
                        QStringLiteral(
                            "\"%1\" is not a driver that may be used; use one of \"GeoJSON\", "
                            "\"TopoJSON\", \"ESRI Shapefile\", \"GPKG\", \"FlatGeobuf\", "
                            "\"GTiff\"")
                            .arg(str(driver->string)));
            } else {
                // suffix takes what follows the last dot, so "roads.north.shp" is judged by "shp".
                // A given driver skips this, which allows files with other extensions.
                layer.drivers = driversForSuffix(QFileInfo(layer.source).suffix());
                if (layer.drivers.isEmpty())
                    fail(*source, r.where("source"),
                        QStringLiteral(
                            "cannot tell the driver of \"%1\" from its extension (.geojson, .json, "
                            ".topojson, .shp, .gpkg, .fgb, .tif, .tiff); give \"driver\"")
                            .arg(layer.source));
            }
        } else {
            if (driver)
                fail(*driver, r.where("driver"), QStringLiteral("inline features take no driver"));
            // Asks whether the member is there, not whether it is empty, so an empty source layer
            // is refused too.
            if (r.has("sourceLayer"))
                fail(*v.member("sourceLayer"), r.where("sourceLayer"),
                    QStringLiteral("inline features take no source layer"));
            // The count is checked before the loop over the features, so an oversized list costs
            // no check of each one.
            if (features->arraySize() > DocumentLimits::maxInlineFeatures)
                fail(*features, r.where("features"),
                    QStringLiteral("more than %1 inline features; put them in a file")
                        .arg(DocumentLimits::maxInlineFeatures));
            // Numbers are not kept in items, so without this test [1, 2] would pass the loop below
            // as if it were empty. A truly empty array is allowed.
            if (features->isNumberArray() && !features->numbers.empty())
                fail(*features, r.where("features"),
                    QStringLiteral("must hold GeoJSON objects, not numbers"));
            for (std::size_t i = 0; i < features->items.size(); ++i)
                checkInlineFeature(
                    features->items[i], r.where("features") + QStringLiteral("[%1]").arg(i));
            // Points into the parsed tree, which the DocumentDescription holds as root; the
            // layer's features are usable only as long as that tree lives.
            layer.features = features;
            layer.source = QStringLiteral("inline features");
        }
        // Inline features are never a raster, as they have no driver.
        layer.raster = source && isRasterDriver(layer.drivers);
        if (layer.raster)
            readRasterMembers(r, layer);
        else
            readVectorMembers(r, layer);
        if (const Value *crs = r.find("sourceCrs", Type::String)) {
            layer.sourceCrs = ObjectReader::checkedText(*crs, r.where("sourceCrs"), false);
            checkCrs(*crs, r.where("sourceCrs"), layer.sourceCrs);
        }
        // The default name is the source layer if one is given, else the file's name without its
        // last extension ("roads.north.shp" gives "roads.north"), else "Layer 1" for the first
        // layer.
        QString fallbackName = source ? QFileInfo(layer.source).completeBaseName()
                                      : QStringLiteral("Layer %1").arg(index + 1);
        if (!layer.sourceLayer.isEmpty())
            fallbackName = layer.sourceLayer;
        layer.name = r.text("name", fallbackName, false, false);
        r.finish();
        return layer;
    }

    // Reads one map with its layers. Layers keep the order in which they are written, and each
    // problem is reported under a path such as maps[0].layers[2].source.
    MapDescription readMap(const Value &v, const QString &where, const SourceBase &base)
    {
        ObjectReader r(v, where);
        MapDescription map;
        map.name = r.text("name", {}, true, false);
        map.crs = r.text("crs", QStringLiteral("EPSG:4326"), false, false);
        // Only a system that the document names is checked; the default is taken as it is.
        if (r.has("crs"))
            checkCrs(*v.member("crs"), r.where("crs"), map.crs);
        if (const Value *b = r.find("visibleBounds", Type::Array))
            map.visibleBounds = readBounds(*b, r.where("visibleBounds"));
        if (const Value *b = r.find("visibleBoundsLonLat", Type::Array)) {
            // Both members set the same view, one in the map's system and one in degrees, so
            // giving both would leave open which one counts.
            if (map.visibleBounds)
                fail(*b, r.where("visibleBoundsLonLat"),
                    QStringLiteral(
                        "give either \"visibleBounds\" or \"visibleBoundsLonLat\", not both"));
            map.lonLatBounds = readLonLatBounds(*b, r.where("visibleBoundsLonLat"));
        }
        map.background = r.color("background", QColor(Qt::white));
        const Value &layers = r.require("layers", Type::Array);
        if (layers.arraySize() > DocumentLimits::maxLayersPerMap)
            fail(layers, r.where("layers"),
                QStringLiteral("more than %1 layers").arg(DocumentLimits::maxLayersPerMap));
        // As with inline features: a list of numbers leaves items empty and would otherwise read
        // as a map without layers.
        if (layers.isNumberArray() && !layers.numbers.empty())
            fail(layers, r.where("layers"), QStringLiteral("must hold layer objects"));
        for (std::size_t i = 0; i < layers.items.size(); ++i)
            map.layers.push_back(readLayer(
                layers.items[i], r.where("layers") + QStringLiteral("[%1]").arg(i), base, i));
        r.finish();
        return map;
    }

    // Elements may stand partly off the paper, as on a drawing board: the page's size bounds
    // no place.
    ExtentRect readPlace(ObjectReader &r)
    {
        const Value &v = r.require("place", Type::Object);
        ObjectReader p(v, r.where("place"));
        const double limit = 100000;
        const double x = p.number("x", 0, -limit, limit, false, true);
        const double y = p.number("y", 0, -limit, limit, false, true);
        const double w = p.number("width", 0, 0, limit, true, true);
        const double h = p.number("height", 0, 0, limit, true, true);
        p.finish();
        // The document gives a corner and a size, ExtentRect wants two corners: x 10 with width 50
        // spans 10 to 60.
        return { x, y, x + w, y + h };
    }

    // Joins one horizontal and one vertical flag; with neither member given, text stands at the
    // left and in the middle of its height.
    Qt::Alignment readAlignment(ObjectReader &r)
    {
        const Qt::Alignment h = r.choice<Qt::Alignment>("align", Qt::AlignLeft,
            { { "left", Qt::AlignLeft }, { "center", Qt::AlignHCenter },
                { "right", Qt::AlignRight } });
        const Qt::Alignment v = r.choice<Qt::Alignment>("verticalAlign", Qt::AlignVCenter,
            { { "top", Qt::AlignTop }, { "middle", Qt::AlignVCenter },
                { "bottom", Qt::AlignBottom } });
        return h | v;
    }

    // Each kind's members that are its style, in the order they are checked.
    void readStyle(ObjectReader &r, MapFrameStyle &s)
    {
        // The style arrives with its type's default values, and each of them serves as the
        // fallback for a member that is not given. This holds for the other overloads too, and
        // readElements picks among them by the type of the style.
        s.border = r.color("border", s.border);
        s.borderWidth = r.number("borderWidth", s.borderWidth, 0, 100);
    }

    void readStyle(ObjectReader &r, TextStyle &s)
    {
        s.text = r.text("text", {}, true);
        s.fontFamily = r.text("fontFamily", {});
        s.fontSize = r.number("fontSize", s.fontSize, 0, 1000, true);
        s.bold = r.boolean("bold", false);
        s.italic = r.boolean("italic", false);
        s.color = r.color("color", s.color);
        s.alignment = readAlignment(r);
    }

    void readStyle(ObjectReader &r, LegendStyle &s)
    {
        s.title = r.text("title", s.title);
        s.fontSize = r.number("fontSize", s.fontSize, 0, 1000, true);
        s.background = r.color("background", s.background);
        s.border = r.color("border", s.border);
    }

    void readStyle(ObjectReader &r, ScaleBarStyle &s)
    {
        s.unit = r.choice<DistanceUnit>("unit", s.unit,
            { { "m", DistanceUnit::Metres }, { "km", DistanceUnit::Kilometres },
                { "mi", DistanceUnit::Miles }, { "ft", DistanceUnit::Feet } });
        s.fontSize = r.number("fontSize", s.fontSize, 0, 1000, true);
        s.color = r.color("color", s.color);
    }

    void readStyle(ObjectReader &r, NorthArrowStyle &s) { s.color = r.color("color", s.color); }

    void readStyle(ObjectReader &r, RectangleStyle &s)
    {
        s.fill = r.color("fill", s.fill);
        s.outline = r.color("outline", s.outline);
        s.outlineWidth = r.number("outlineWidth", s.outlineWidth, 0, 100);
    }

    // A reference to a map frame, kept until all elements are read. It holds the value and its
    // path in the document so that a failure found later can still point to the right place; at
    // points into the parsed tree.
    struct PendingFrameRef
    {
        std::size_t element;
        const Value *at;
        QString where;
        std::string id;
    };

    // Works in two passes: the first reads every element and collects the ids, the second resolves
    // the references to frames. An element may therefore name a frame that is written further
    // down. mapIndex must already hold all maps.
    void readElements(
        const Value &list, DocumentDescription &doc, const std::map<std::string, int> &mapIndex)
    {
        if (list.arraySize() > DocumentLimits::maxElements)
            fail(list, QStringLiteral("elements"),
                QStringLiteral("more than %1 elements").arg(DocumentLimits::maxElements));
        if (list.isNumberArray() && !list.numbers.empty())
            fail(list, QStringLiteral("elements"), QStringLiteral("must hold element objects"));
        // Maps an id to its position in the list. Each turn of the loop appends exactly one
        // element, so this is also its position in doc.elements.
        std::map<std::string, std::size_t> ids;
        std::vector<PendingFrameRef> refs;
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const Value &v = list.items[i];
            const QString where = QStringLiteral("elements[%1]").arg(i);
            ObjectReader r(v, where);
            ElementDescription e;
            e.style = r.choice<ElementStyle>("type", RectangleStyle {},
                { { "mapFrame", MapFrameStyle {} }, { "text", TextStyle {} },
                    { "legend", LegendStyle {} }, { "scaleBar", ScaleBarStyle {} },
                    { "northArrow", NorthArrowStyle {} }, { "rectangle", RectangleStyle {} } });
            // choice falls back to a rectangle when the type is missing; this call is what makes
            // the member required.
            r.require("type", Type::String);
            if (const Value *id = r.find("id", Type::String)) {
                if (id->string.empty())
                    fail(*id, r.where("id"), QStringLiteral("must not be empty"));
                // emplace does not replace an existing entry, so a second use of an id is noticed
                // here. Elements without an id are not entered and cannot be referred to.
                if (!ids.emplace(id->string, i).second)
                    fail(*id, r.where("id"),
                        QStringLiteral("the id \"%1\" is given to another element too")
                            .arg(str(id->string)));
                e.id = str(id->string);
            }
            e.place = readPlace(r);
            QString defaultName = e.id;
            // A map frame is tied to its map by index, not by name, and is called after the map
            // unless it has a name of its own; other elements fall back to their id.
            if (e.kind() == ElementKind::MapFrame) {
                const Value &m = r.require("map", Type::String);
                const auto it = mapIndex.find(m.string);
                if (it == mapIndex.end())
                    fail(m, r.where("map"),
                        QStringLiteral("no map is named \"%1\"").arg(str(m.string)));
                e.map = it->second;
                defaultName = doc.maps[std::size_t(e.map)].name;
            }
            std::visit([&r](auto &style) { readStyle(r, style); }, e.style);
            // With a legend at elements[0] whose frame is "main" and a map frame with that id at
            // elements[1], the entry holds element 0 and "main", and the second pass sets the
            // legend's frame to 1.
            if (isFrameBound(e.style)) {
                const Value &f = r.require("frame", Type::String);
                refs.push_back({ i, &f, r.where("frame"), f.string });
            }
            e.name = r.text("name", defaultName);
            r.finish();
            doc.elements.push_back(std::move(e));
        }
        for (const PendingFrameRef &ref : refs) {
            const auto it = ids.find(ref.id);
            if (it == ids.end())
                fail(*ref.at, ref.where,
                    QStringLiteral("no element has the id \"%1\"").arg(str(ref.id)));
            // The id may exist and still belong to a text or a rectangle, which shows no map to
            // refer to.
            if (doc.elements[it->second].kind() != ElementKind::MapFrame)
                fail(*ref.at, ref.where,
                    QStringLiteral("the element \"%1\" is not a map frame").arg(str(ref.id)));
            doc.elements[ref.element].frame = int(it->second);
        }
    }

    // Checks format and version before anything else, so that a JSON file of another kind, or a
    // document of another version, is reported as such and not by some member it lacks.
    DocumentDescription readDescription(json::Value root, const SourceBase &base)
    {
        DocumentDescription doc;
        // The tree moves into the document before it is read, and v refers to it there, because
        // inline layers keep pointers into it.
        doc.root = std::move(root);
        const Value &v = doc.root;
        ObjectReader r(v, QString());
        const Value &format = r.require("format", Type::String);
        if (format.string != DocumentFormatName)
            fail(format, QStringLiteral("format"),
                QStringLiteral("\"%1\" is not a map document; expected \"%2\"")
                    .arg(str(format.string), QLatin1String(DocumentFormatName)));
        const Value &version = r.require("version", Type::Number);
        if (version.number != DocumentFormatVersion)
            fail(version, QStringLiteral("version"),
                QStringLiteral("version %1 is not supported; this reader reads version %2")
                    .arg(shownNumber(version.number))
                    .arg(DocumentFormatVersion));

        const Value &page = r.require("page", Type::Object);
        {
            ObjectReader p(page, QStringLiteral("page"));
            doc.unit = p.choice<PageUnit>("units", PageUnit::Millimetre,
                { { "mm", PageUnit::Millimetre }, { "cm", PageUnit::Centimetre },
                    { "in", PageUnit::Inch }, { "pt", PageUnit::Point } });
            // At most five metres a side, whatever the unit.
            const double limit = 5000.0 * 72.0 / 25.4 / pointsPerUnit(doc.unit);
            // The limit is 5000 mm taken to points, about 14173, and then to the page's unit,
            // about 196.9 for inches. The unit therefore has to be read before the sizes.
            const double w = p.number("width", 0, 0, limit, true, true);
            const double h = p.number("height", 0, 0, limit, true, true);
            doc.pageSize = QSizeF(w, h);
            p.finish();
        }

        const Value &maps = r.require("maps", Type::Array);
        if (maps.arraySize() == 0)
            fail(maps, QStringLiteral("maps"), QStringLiteral("a document needs at least one map"));
        if (maps.arraySize() > DocumentLimits::maxMaps)
            fail(maps, QStringLiteral("maps"),
                QStringLiteral("more than %1 maps").arg(DocumentLimits::maxMaps));
        // An empty list has been refused above, so any list of numbers that gets here holds some.
        if (maps.isNumberArray())
            fail(maps, QStringLiteral("maps"), QStringLiteral("must hold map objects"));
        // From a map's name to its position in doc.maps. focusMap and map frames refer to maps by
        // name, so two maps with one name are refused below.
        std::map<std::string, int> mapIndex;
        for (std::size_t i = 0; i < maps.items.size(); ++i) {
            const QString where = QStringLiteral("maps[%1]").arg(i);
            doc.maps.push_back(readMap(maps.items[i], where, base));
            const std::string name = doc.maps.back().name.toStdString();
            if (!mapIndex.emplace(name, int(i)).second)
                fail(*maps.items[i].member("name"), where + QStringLiteral(".name"),
                    QStringLiteral("another map is named \"%1\" too").arg(doc.maps.back().name));
        }

        const Value &focus = r.require("focusMap", Type::String);
        const auto it = mapIndex.find(focus.string);
        if (it == mapIndex.end())
            fail(focus, QStringLiteral("focusMap"),
                QStringLiteral("no map is named \"%1\"").arg(str(focus.string)));
        doc.focusMap = it->second;

        // A document may have no elements at all. They come after the maps, whose names and
        // indexes readElements needs.
        if (const Value *elements = r.find("elements", Type::Array))
            readElements(*elements, doc, mapIndex);
        r.finish();
        return doc;
    }

} // namespace

// Returns nothing on failure and then fills why, unless it is null. shownName is used only in
// messages; relative sources are resolved with base alone, so the text need not come from a file.
std::optional<DocumentDescription> parseDocumentDescription(
    const QByteArray &text, const QString &shownName, const SourceBase &base, QString *why)
{
    json::Error error;
    json::Limits limits;
    // Depth and number of values are limited while parsing, before there is a tree for the checks
    // on single lists to look at.
    limits.maxDepth = DocumentLimits::maxDepth;
    limits.maxValues = DocumentLimits::maxValues;
    std::optional<json::Value> root
        = json::parse(std::string_view(text.constData(), std::size_t(text.size())), error, limits);
    if (!root) {
        if (why)
            *why = QStringLiteral("%1:%2:%3: %4")
                       .arg(shownName)
                       .arg(error.line)
                       .arg(error.column)
                       .arg(str(error.message));
        return std::nullopt;
    }
    // A schema problem knows its line and column and is reported like a syntax error, as in
    // "map.json:12:5: ..."; other exceptions carry no position and get only the name. The more
    // specific handler has to stand first.
    try {
        return readDescription(std::move(*root), base);
    } catch (const schema::SchemaError &e) {
        if (why)
            *why = QStringLiteral("%1:%2:%3: %4")
                       .arg(shownName)
                       .arg(e.line)
                       .arg(e.column)
                       .arg(e.message);
    } catch (const std::exception &e) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(shownName, QString::fromLocal8Bit(e.what()));
    }
    return std::nullopt;
}

// The outer try also covers the steps around the parsing, such as reading the file, so a standard
// exception thrown there becomes a message too.
std::optional<DocumentDescription> readDocumentDescription(const QString &path, QString *why)
{
    try {
        if (path.isEmpty()) {
            if (why)
                *why = QStringLiteral("no file was named");
            return std::nullopt;
        }
        QByteArray bytes;
        QString reason;
        if (!readBoundedFile(path, DocumentLimits::maxFileBytes, bytes, reason)) {
            if (why)
                *why = QStringLiteral("%1: %2").arg(path, reason);
            return std::nullopt;
        }
        const QFileInfo info(path);
        // The folder is made absolute, so the layers' paths stay right if the process later
        // changes its working directory.
        SourceBase base { info.absoluteDir().absolutePath(), false };
        auto described = parseDocumentDescription(bytes, path, base, why);
        // Set only for a document that was read from a file; one parsed straight from text does
        // not get a path here.
        if (described)
            described->path = info.absoluteFilePath();
        return described;
    } catch (const std::exception &e) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
}

} // namespace orvada
