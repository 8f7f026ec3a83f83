/*
 * Turns a fuzzer's bytes into a layer of GeoJSON features and loads it through the document
 * loader. decodeInlineLayer picks the two systems, then calls feature until the bytes or
 * MaxFeatures run out. All reads advance the one FuzzInput and each count is read before what it
 * counts, so the order of the reads is the input format: changing it changes what stored inputs
 * mean. loadInlineLayer checks the decoded values and hands them to loadLayers, while documentOf
 * writes the same values as JSON text. initialiseInlineLayers sets up data access and so has to
 * run before a load.
 */
#include "InlineLayer.h"

#include "orvada/document/LayerLoader.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/format/SchemaReader.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/InlineGeoJson.h"

#include <QFile>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvada::fuzz {

namespace {

    using json::Value;

    // Numbers where coordinates have broken things: the poles and the antimeridian and just
    // past them, a turn and a turn and a half round, the web map's edge, longitudes far round
    // the world, the largest and the smallest doubles.
    constexpr double EdgeNumbers[] = { 0, -0.0, 90, -90, 89.99999999, -89.99999999, 90.0000001, 180,
        -180, 179.9999999, -179.9999999, 180.0000001, -180.0000001, 360, -360, 540, -540,
        540.0000001, -540.0000001, 85.0511287798066, -85.0511287798066, 20037508.342789244,
        -20037508.342789244, 6378137, 1e9, -1e9, 7.7e11, 1e15, 9.2233720368547758e18,
        -9.2233720368547758e18, 1e300, 1e308, -1e308, DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN,
        4.9406564584124654e-324, 1e-300, 0.5, 1e-9, 45, -45, 0.1, 300, -300, 720 };
    constexpr std::size_t EdgeCount = sizeof EdgeNumbers / sizeof EdgeNumbers[0];

    // Bounds the recursion of geometry: collections at depths 0 to 2 may have members, one at
    // depth 3 is always empty.
    constexpr int MaxCollectionDepth = 3;

} // namespace

double decodeCoordinate(FuzzInput &in)
{
    const std::uint8_t tag = in.byte();
    // The cast makes the upper half of the range negative: the bytes E9 80 are -5760 as an int16,
    // and -5760 / 64 is -90.
    if (tag < 0xC0)
        return std::int16_t(in.word()) / 64.0;
    // The 48 tags from 0xC0 to 0xEF meet a table of 47 numbers, so the remainder sends 0xEF back
    // to the first entry. 0xC3 is index 3, which is -90. Inserting a number in the middle shifts
    // the meaning of the tags after it.
    if (tag < 0xF0)
        return EdgeNumbers[(tag - 0xC0) % EdgeCount];
    const double raw = in.rawDouble();
    if (std::isfinite(raw))
        return raw;
    // Infinities and NaNs both end here; the sign bit is defined for a NaN too, so its sign also
    // chooses the side.
    return std::signbit(raw) ? -DBL_MAX : DBL_MAX;
}

namespace {

    // A new Value is null, so the type has to be set even for a list that stays empty.
    Value array()
    {
        Value v;
        v.type = Value::Type::Array;
        return v;
    }

    Value text(const char *s)
    {
        Value v;
        v.type = Value::Type::String;
        v.string = s;
        return v;
    }

    // A position keeps its coordinates in numbers, while lists of positions, rings or geometries
    // use items. The two reads are separate statements, which fixes x before y.
    Value position(FuzzInput &in)
    {
        Value p = array();
        p.numbers.push_back(decodeCoordinate(in));
        p.numbers.push_back(decodeCoordinate(in));
        return p;
    }

    // A list of positions; closed repeats the first at the end.
    Value positions(FuzzInput &in, std::size_t count, bool closed = false)
    {
        Value list = array();
        for (std::size_t i = 0; i < count; ++i)
            list.items.push_back(position(in));
        // One position closed becomes two equal ones; an empty ring has no first position to
        // repeat and stays empty.
        if (closed && !list.items.empty())
            list.items.push_back(list.items.front());
        return list;
    }

    // The low seven bits modulo 5 give 0 to 4 rings, each with its own count byte of 0 to 255
    // positions before closing. 0x87, for example, means closed rings, and 7 % 5 makes two of
    // them. Rings too short to be valid are possible, and it is left to the check in
    // loadInlineLayer to accept or refuse them.
    Value polygon(FuzzInput &in)
    {
        const std::uint8_t counts = in.byte();
        const bool closed = counts & 0x80;
        Value rings = array();
        for (std::size_t r = 0, n = (counts & 0x7F) % 5; r < n; ++r)
            rings.items.push_back(positions(in, in.byte(), closed));
        return rings;
    }

    Value geometry(FuzzInput &in, int kind, int depth);

    Value object(const char *type)
    {
        Value v;
        v.type = Value::Type::Object;
        v.members.emplace_back("type", text(type));
        return v;
    }

    Value withCoordinates(const char *type, Value coordinates)
    {
        Value v = object(type);
        v.members.emplace_back("coordinates", std::move(coordinates));
        return v;
    }

    // Kinds 0 to 5 have cases of their own and 6 falls to the default as a collection. Kind 7 does
    // not get here: feature handles it, and members are drawn modulo 7.
    Value geometry(FuzzInput &in, int kind, int depth)
    {
        switch (kind) {
        case 0:
            return withCoordinates("Point", position(in));
        case 1:
            return withCoordinates("MultiPoint", positions(in, in.byte() % 17));
        case 2:
            return withCoordinates("LineString", positions(in, in.byte()));
        case 3: {
            Value lines = array();
            for (std::size_t i = 0, n = in.byte() % 5; i < n; ++i)
                lines.items.push_back(positions(in, in.byte()));
            return withCoordinates("MultiLineString", std::move(lines));
        }
        case 4:
            return withCoordinates("Polygon", polygon(in));
        case 5: {
            Value polygons = array();
            for (std::size_t i = 0, n = in.byte() % 5; i < n; ++i)
                polygons.items.push_back(polygon(in));
            return withCoordinates("MultiPolygon", std::move(polygons));
        }
        default: {
            Value collection = object("GeometryCollection");
            Value members = array();
            // At the depth limit the count byte is not read at all, so the next byte already
            // belongs to whatever follows the empty collection.
            const std::size_t n = depth < MaxCollectionDepth ? in.byte() % 5 : 0;
            for (std::size_t i = 0; i < n; ++i)
                members.items.push_back(geometry(in, int(in.byte() % 7), depth + 1));
            collection.members.emplace_back("geometries", std::move(members));
            return collection;
        }
        }
    }

    // Bits 3 to 6 matter only when a Feature object is made; a bare geometry ignores them. 0x9A,
    // for example, has bit 7 set, 2 in its low bits and 3 in the spare ones: a LineString in a
    // Feature whose v is 3.
    Value feature(FuzzInput &in)
    {
        const std::uint8_t kind = in.byte();
        const bool wrapped = kind & 0x80;
        // Kind 7 has no geometry, which only a Feature can express through a null member, so it is
        // wrapped whatever bit 7 says.
        if ((kind & 7) == 7 || wrapped) {
            Value f = object("Feature");
            Value geometryMember; // null
            if ((kind & 7) != 7)
                geometryMember = geometry(in, kind & 7, 0);
            f.members.emplace_back("geometry", std::move(geometryMember));
            // The kind's spare bits give the feature a value of the field the layer is
            // classified by: from 0 to 14, or none at 15.
            Value properties;
            properties.type = Value::Type::Object;
            if (const int v = (kind >> 3) & 15; v < 15) {
                Value number;
                number.type = Value::Type::Number;
                number.number = v;
                properties.members.emplace_back("v", std::move(number));
            }
            f.members.emplace_back("properties", std::move(properties));
            return f;
        }
        return geometry(in, kind & 7, 0);
    }

    // Strings and member names are written without escaping. That suits the values built here,
    // whose texts are fixed names with no quote or backslash.
    void write(QByteArray &out, const Value &v)
    {
        switch (v.type) {
        case Value::Type::Null:
            out += "null";
            return;
        case Value::Type::Boolean:
            out += v.boolean ? "true" : "false";
            return;
        case Value::Type::Number:
            // Seventeen significant digits bring a double back exactly when it is read, so the
            // written document holds the same coordinates as the decoded layer.
            out += QByteArray::number(v.number, 'g', 17);
            return;
        case Value::Type::String:
            out += '"' + QByteArray::fromStdString(v.string) + '"';
            return;
        case Value::Type::Array:
            // An array built here fills either numbers or items, not both, so no comma is put
            // between the two loops.
            out += '[';
            for (std::size_t i = 0; i < v.numbers.size(); ++i)
                out += (i ? ", " : "") + QByteArray::number(v.numbers[i], 'g', 17);
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                out += i ? ", " : "";
                write(out, v.items[i]);
            }
            out += ']';
            return;
        case Value::Type::Object:
            out += '{';
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                out += (i ? ", \"" : "\"") + QByteArray::fromStdString(v.members[i].first) + "\": ";
                write(out, v.members[i].second);
            }
            out += '}';
            return;
        }
    }

} // namespace

// The map's name stands in three places, its own entry, focusMap and the frame's map, and has to
// agree in all of them. An empty source system leaves its member out instead of writing an empty
// one.
QByteArray documentOf(const InlineLayer &layer)
{
    QByteArray features;
    write(features, layer.features);
    QByteArray sourceCrs;
    if (!layer.sourceCrs.isEmpty())
        sourceCrs = ", \"sourceCrs\": \"" + layer.sourceCrs.toUtf8() + '"';
    return R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 297, "height": 210, "units": "mm" },
  "maps": [ { "name": "Fuzzed", "crs": ")"
        + layer.mapCrs.toUtf8() + R"(",
    "layers": [ { "name": "Fuzzed")"
        + sourceCrs + R"(,
      "features": )"
        + features + R"( } ] } ],
  "focusMap": "Fuzzed",
  "elements": [ { "type": "mapFrame", "id": "frame", "map": "Fuzzed",
    "place": { "x": 10, "y": 10, "width": 277, "height": 190 } } ] }
)";
}

void showIfAsked(const InlineLayer &layer)
{
    const QString path = qEnvironmentVariable("ORVADA_FUZZ_SHOW");
    if (path.isEmpty())
        return;
    QFile file(path);
    // Each call truncates the file, so after several inputs it holds the last one shown.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(documentOf(layer)) < 0) {
        std::fprintf(stderr, "%s: cannot be written\n", qPrintable(path));
        std::abort();
    }
}

// The position in this table is part of the input format: a byte picks an entry modulo the size,
// so reordering, adding or removing entries changes what existing inputs decode to.
const std::vector<QString> &sourceSystems()
{
    static const std::vector<QString> systems { QString(), QStringLiteral("EPSG:4326"),
        QStringLiteral("OGC:CRS84"), QStringLiteral("EPSG:3857"), QStringLiteral("EPSG:32633"),
        QStringLiteral("ESRI:54009"), QStringLiteral("EPSG:3031"),
        QStringLiteral("+proj=longlat +lon_0=180 +datum=WGS84 +no_defs") };
    return systems;
}

// The same holds for this table. With its 13 entries a byte of 14 picks index 1, EPSG:3857.
const std::vector<QString> &mapSystems()
{
    static const std::vector<QString> systems { QStringLiteral("EPSG:4326"),
        QStringLiteral("EPSG:3857"), QStringLiteral("EPSG:8857"), QStringLiteral("ESRI:54030"),
        QStringLiteral("EPSG:3031"), QStringLiteral("EPSG:3413"), QStringLiteral("EPSG:32633"),
        QStringLiteral("+proj=ortho +lat_0=40 +lon_0=-100 +datum=WGS84 +units=m +no_defs"),
        QStringLiteral("+proj=lcc +lat_0=52 +lon_0=10 +lat_1=35 +lat_2=65 +x_0=4000000 "
                       "+y_0=2800000 +ellps=GRS80 +units=m"),
        QStringLiteral("+proj=longlat +lon_0=180 +datum=WGS84 +no_defs"),
        QStringLiteral("+proj=robin +lon_0=150 +datum=WGS84"),
        QStringLiteral("+proj=laea +lat_0=0 +lon_0=50 +datum=WGS84"), QStringLiteral("EPSG:3995") };
    return systems;
}

InlineLayer decodeInlineLayer(FuzzInput &in)
{
    InlineLayer layer;
    layer.sourceCrs = sourceSystems()[in.pick(sourceSystems().size())];
    layer.mapCrs = mapSystems()[in.pick(mapSystems().size())];
    layer.features = array();
    // Each feature reads at least its kind byte, so the loop ends on any input. Input that ends
    // within a feature completes it with zeros, and empty input gives the first entry of both
    // tables and no features.
    while (!in.atEnd() && layer.features.items.size() < MaxFeatures)
        layer.features.items.push_back(feature(in));
    return layer;
}

std::optional<LoadedLayer> loadInlineLayer(const InlineLayer &layer)
{
    try {
        // One refused feature refuses the whole layer. The empty result is distinct from a
        // LoadedLayer without data, which means that the features passed the check but the load
        // gave none.
        for (std::size_t i = 0; i < layer.features.items.size(); ++i)
            checkInlineFeature(layer.features.items[i], QStringLiteral("features[%1]").arg(i));
    } catch (const schema::SchemaError &) {
        return std::nullopt;
    }
    LayerDescription described;
    described.name = QStringLiteral("fuzzed");
    described.source = QStringLiteral("inline features");
    // The description only points at the caller's features, and the job at the description, so
    // both must stay in place until loadLayers returns.
    described.features = &layer.features;
    described.sourceCrs = layer.sourceCrs;
    // Classified by the features' values, so that each feature's class follows it through
    // the cut and the dropping of what cannot be stored.
    auto classify = std::make_shared<ClassifyDescription>();
    // Must match the property name that feature writes.
    classify->field = QStringLiteral("v");
    classify->method = ClassMethod::Jenks;
    classify->count = 4;
    described.classify = classify;
    std::vector<LayerJob> jobs(1);
    jobs[0].described = &described;
    jobs[0].targetCrs = layer.mapCrs;
    loadLayers(jobs, {});
    return LoadedLayer { std::move(jobs[0].data), jobs[0].problem, jobs[0].notes,
        std::move(jobs[0].classes) };
}

void initialiseInlineLayers()
{
    // Comes before the loop because the systems are to be checked with data access already set up.
    initialiseDataAccess();
    for (const auto *table : { &sourceSystems(), &mapSystems() }) {
        for (const QString &crs : *table) {
            QString why;
            // The empty entry stands for the default and names no system to look up, so it is
            // passed over.
            if (!crs.isEmpty() && !isUsableCrs(crs, &why)) {
                std::fprintf(stderr, "%s is not usable: %s\n", qPrintable(crs), qPrintable(why));
                std::abort();
            }
        }
    }
}

} // namespace orvada::fuzz
