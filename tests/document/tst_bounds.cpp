// What a load may hold: small files whose geometry names the same points many times, stopped at
// a layer's bound before their memory is asked for; the document's bound charged in its order,
// the same whichever layers finish first; layers of one source read once and counted once.

#include "DocumentFixtures.h"
#include "orvada/document/LayerLoader.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace orvada;
using orvada::fixtures::runSql;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeVectorFile;

namespace {

// Little-endian bytes, written in order and patched where an offset is known only later.
struct Bytes
{
    QByteArray b;

    std::size_t size() const { return std::size_t(b.size()); }
    template <typename T> void put(T v) { b.append(reinterpret_cast<const char *>(&v), sizeof v); }
    void align(std::size_t to, std::size_t rest = 0)
    {
        while (size() % to != rest)
            put<std::uint8_t>(0);
    }
    void set(std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
};

// A FlatGeobuf of one feature and no index: a collection whose parts all name one geometry of
// that kind (2: a line, 8: a circular string) of so many points, as a flatbuffer may.
QByteArray sharedPartsFlatGeobuf(std::uint32_t parts, std::uint32_t points, std::uint8_t kind)
{
    Bytes h; // the header: one feature, no index
    h.put<std::uint32_t>(0);
    const std::size_t headerVtable = h.size();
    h.put<std::uint16_t>(24);
    h.put<std::uint16_t>(24);
    for (int field = 0; field < 10; ++field)
        h.put<std::uint16_t>(field == 8 ? 8 : field == 9 ? 16 : 0);
    h.align(8);
    const std::size_t header = h.size();
    h.put<std::int32_t>(std::int32_t(header - headerVtable));
    h.put<std::uint32_t>(0);
    h.put<std::uint64_t>(1); // features
    h.put<std::uint16_t>(0); // index node size: none
    h.align(8);
    h.set(0, std::uint32_t(header));

    Bytes f; // the feature, its collection, the parts' offsets, the one geometry they name
    f.put<std::uint32_t>(0);
    const std::size_t featureVtable = f.size();
    for (const std::uint16_t v : { 6, 8, 4 })
        f.put<std::uint16_t>(v);
    f.align(4);
    const std::size_t feature = f.size();
    f.put<std::int32_t>(std::int32_t(feature - featureVtable));
    f.put<std::uint32_t>(0);
    f.set(0, std::uint32_t(feature));
    const std::size_t collectionVtable = f.size();
    for (const std::uint16_t v : { 20, 12, 0, 0, 0, 0, 0, 0, 8, 4 })
        f.put<std::uint16_t>(v);
    f.align(4);
    const std::size_t collection = f.size();
    f.put<std::int32_t>(std::int32_t(collection - collectionVtable));
    f.put<std::uint32_t>(0);
    f.put<std::uint8_t>(7); // a geometry collection
    f.align(4);
    f.set(feature + 4, std::uint32_t(collection - (feature + 4)));
    const std::size_t list = f.size();
    f.put<std::uint32_t>(parts);
    const std::size_t partOffsets = f.size();
    for (std::uint32_t i = 0; i < parts; ++i)
        f.put<std::uint32_t>(0);
    f.set(collection + 4, std::uint32_t(list - (collection + 4)));
    const std::size_t partVtable = f.size();
    for (const std::uint16_t v : { 18, 12, 0, 4, 0, 0, 0, 0, 8 })
        f.put<std::uint16_t>(v);
    f.align(4);
    const std::size_t part = f.size();
    f.put<std::int32_t>(std::int32_t(part - partVtable));
    f.put<std::uint32_t>(0);
    f.put<std::uint8_t>(kind);
    f.align(4);
    for (std::uint32_t i = 0; i < parts; ++i)
        f.set(partOffsets + 4 * i, std::uint32_t(part - (partOffsets + 4 * i)));
    f.align(8, 4);
    const std::size_t xy = f.size();
    f.put<std::uint32_t>(2 * points);
    for (std::uint32_t i = 0; i < points; ++i) {
        f.put<double>(-170 + 340.0 * i / points);
        f.put<double>(i % 2 * 10.0);
    }
    f.set(part + 4, std::uint32_t(xy - (part + 4)));

    Bytes file;
    file.b = QByteArray("fgb\x03"
                        "fgb\x00",
        8);
    file.put<std::uint32_t>(std::uint32_t(h.size()));
    file.b += h.b;
    file.put<std::uint32_t>(std::uint32_t(f.size()));
    file.b += f.b;
    return file.b;
}

// A TopoJSON file of so many lines, every one the same arc of so many points.
QByteArray oneArcTopology(int features, int points)
{
    QByteArray arc = "[[1,1]";
    for (int i = 1; i < points; ++i)
        arc += ",[1,1]";
    arc += "]";
    QByteArray lines;
    for (int i = 0; i < features; ++i)
        lines += QByteArray(i ? "," : "") + R"({"type":"LineString","arcs":[0]})";
    return R"({"type":"Topology","objects":{"lines":{"type":"GeometryCollection","geometries":[)"
        + lines + R"(]}},"arcs":[)" + arc + "]}";
}

// A document with one map whose layers' members are given.
QByteArray documentWith(const QByteArrayList &layers, const QString &crs = "EPSG:4326")
{
    return R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 100, "height": 100 },
  "maps": [ { "name": "M", "crs": ")"
        + crs.toUtf8() + R"(", "layers": [ )" + layers.join(", ") + R"( ] } ], "focusMap": "M" })";
}

// The jobs of a document loaded as readDocument loads them, within the bounds given.
struct Loaded
{
    std::optional<DocumentDescription> described;
    std::vector<LayerJob> jobs;
};

Loaded loadWithin(const Workspace &ws, const QByteArray &text, const VertexBounds &bounds)
{
    Loaded loaded;
    QString why;
    loaded.described = parseDocumentDescription(
        text, QStringLiteral("doc.gvd"), { ws.path(QStringLiteral(".")), false }, &why);
    EXPECT_TRUE(loaded.described) << why.toStdString();
    if (!loaded.described)
        return loaded;
    for (std::size_t m = 0; m < loaded.described->maps.size(); ++m) {
        for (const LayerDescription &layer : loaded.described->maps[m].layers)
            loaded.jobs.push_back({ m, &layer, loaded.described->maps[m].crs, {}, {}, {}, {}, {} });
    }
    loadLayers(loaded.jobs, {}, nullptr, bounds);
    return loaded;
}

// An inline line of so many vertices, as a layer's members.
QByteArray inlineLine(int vertices)
{
    QByteArray coordinates;
    for (int i = 0; i < vertices; ++i)
        coordinates += (i ? "," : "") + QByteArray("[") + QByteArray::number(i % 170) + ","
            + QByteArray::number(i / 170 % 80) + "]";
    return R"("features": [ { "type": "LineString", "coordinates": [ )" + coordinates + " ] } ]";
}

TEST(Bounds, SharedGeometryIsRefusedBeforeItsMemoryIsAskedFor)
{
    // The real bounds, through the user's path: each of these asks for more than a billion
    // vertices from half a megabyte, and is refused from what it says before any is written
    // (by the direct reader, by a look at a feature OGR is to read, by counting a TopoJSON
    // file's arcs before GDAL builds its features). The layer beside each still loads.
    struct Case
    {
        const char *file;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "lines.fgb", sharedPartsFlatGeobuf(60000, 20000, 2) },
        { "curves.fgb", sharedPartsFlatGeobuf(60000, 20001, 8) },
        { "arcs.json", oneArcTopology(12000, 20000) },
    };
    for (const Case &c : cases) {
        Workspace ws;
        const QString file = QString::fromLatin1(c.file);
        ws.write(file, c.bytes);
        EXPECT_LT(c.bytes.size(), 600 * 1024) << c.file;
        const QString doc = ws.write(QStringLiteral("doc.gvd"),
            documentWith({ R"({ "name": "hostile", "source": ")" + file.toUtf8() + "\" }",
                "{ \"name\": \"beside\", " + inlineLine(10) + " }" }));
        const DocumentContent content = readDocument(doc);
        const auto &layers = content.page->focusGeoMap()->layers();
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_FALSE(layers[0].isAvailable()) << c.file;
        EXPECT_EQ(layers[0].problem,
            layerVerticesProblem(ws.path(file), DocumentLimits::maxLayerVertices))
            << c.file << ": " << layers[0].problem.toStdString();
        EXPECT_TRUE(layers[1].isAvailable()) << c.file << ": " << layers[1].problem.toStdString();
    }
    // The same shapes, small, read as any file.
    Workspace ws;
    ws.write(QStringLiteral("few.fgb"), sharedPartsFlatGeobuf(3, 5, 2));
    ws.write(QStringLiteral("few.json"), oneArcTopology(3, 5));
    const DocumentContent content = readDocument(ws.write(QStringLiteral("doc.gvd"),
        documentWith({ R"({ "source": "few.fgb" })", R"({ "source": "few.json" })" })));
    for (const Layer &layer : content.page->focusGeoMap()->layers()) {
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        EXPECT_EQ(layer.data->vertexCount(), 15u);
    }
}

// A Shapefile of one line record of so many points, whose index names it count times.
void writeRecordNamedManyTimes(const QString &stem, int points, int count)
{
    auto big32 = [](QByteArray &b, std::int32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.append(char((v >> s) & 0xff));
    };
    auto little
        = [](QByteArray &b, auto v) { b.append(reinterpret_cast<const char *>(&v), sizeof v); };
    auto header = [&](QByteArray &b, std::int32_t words) {
        big32(b, 9994);
        for (int i = 0; i < 5; ++i)
            big32(b, 0);
        big32(b, words);
        little(b, std::int32_t(1000));
        little(b, std::int32_t(3)); // lines
        for (const double v : { 0.0, 0.0, 170.0, 10.0, 0.0, 0.0, 0.0, 0.0 })
            little(b, v);
    };
    QByteArray content;
    little(content, std::int32_t(3));
    for (const double v : { 0.0, 0.0, 170.0, 10.0 })
        little(content, v);
    little(content, std::int32_t(1));
    little(content, std::int32_t(points));
    little(content, std::int32_t(0));
    for (int i = 0; i < points; ++i) {
        little(content, 170.0 * i / points);
        little(content, double(i % 2));
    }
    QByteArray shp, shx, dbf;
    header(shp, std::int32_t((100 + 8 + content.size()) / 2));
    big32(shp, 1);
    big32(shp, std::int32_t(content.size() / 2));
    shp += content;
    header(shx, (100 + 8 * count) / 2);
    for (int i = 0; i < count; ++i) {
        big32(shx, 50);
        big32(shx, std::int32_t(content.size() / 2));
    }
    // A table of count rows and one number column.
    dbf.append(char(3)).append(char(124)).append(char(1)).append(char(1));
    little(dbf, std::uint32_t(count));
    little(dbf, std::uint16_t(32 + 32 + 1));
    little(dbf, std::uint16_t(1 + 5));
    dbf.append(QByteArray(20, '\0'));
    dbf.append(QByteArray("ID").leftJustified(11, '\0')).append('N').append(QByteArray(4, '\0'));
    dbf.append(char(5)).append(char(0)).append(QByteArray(14, '\0')).append('\r');
    for (int i = 0; i < count; ++i)
        dbf.append(' ').append(QByteArray::number(i % 99999).rightJustified(5));
    dbf.append(char(0x1a));
    for (const auto &[suffix, bytes] :
        { std::pair { ".shp", shp }, { ".shx", shx }, { ".dbf", dbf } }) {
        QFile out(stem + QString::fromLatin1(suffix));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
}

TEST(Bounds, GeometryNamedManyTimesStopsAtTheLayersBound)
{
    // Read through OGR, feature by feature: counted as read, the bound is met after it
    // holds as much as it may (smaller bounds here than the real ones, the same path).
    Workspace ws;
    writeRecordNamedManyTimes(ws.path(QStringLiteral("named")), 1000, 200);
    const QString view = ws.path(QStringLiteral("view.gpkg"));
    writeVectorFile(view, "GPKG", 4326, { "LINESTRING (0 0, 1 1)" });
    // Each row a line of 1000 points made by SQL from the file's few bytes: a blob's header,
    // a line's and its count, then zeros.
    runSql(view,
        { "CREATE TABLE n(i INTEGER PRIMARY KEY)",
            "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 200) "
            "INSERT INTO n SELECT i FROM r",
            "CREATE VIEW zeros AS SELECT i AS fid, CAST(X'47500001E61000000102000000E8030000' "
            "|| zeroblob(16000) AS BLOB) AS geom FROM n",
            "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES "
            "('zeros', 'features', 'zeros', 4326)",
            "INSERT INTO gpkg_geometry_columns VALUES ('zeros', 'geom', 'LINESTRING', 4326, 0, "
            "0)" });
    const QByteArray sources[]
        = { R"("source": "named.shp")", R"("source": "view.gpkg", "sourceLayer": "zeros")" };
    for (const QByteArray &source : sources) {
        const Loaded small
            = loadWithin(ws, documentWith({ "{ " + source + " }" }), { 50000, 1000000 });
        ASSERT_EQ(small.jobs.size(), 1u);
        const LayerJob &job = small.jobs[0];
        EXPECT_FALSE(job.data) << source.toStdString();
        EXPECT_EQ(job.problem, layerVerticesProblem(job.described->path, 50000))
            << source.toStdString() << ": " << job.problem.toStdString();
        // Within its bound it reads whole: 200 lines of 1000 points.
        const Loaded whole
            = loadWithin(ws, documentWith({ "{ " + source + " }" }), { 200000, 1000000 });
        ASSERT_TRUE(whole.jobs[0].data)
            << source.toStdString() << ": " << whole.jobs[0].problem.toStdString();
        EXPECT_EQ(whole.jobs[0].data->featureCount(), 200u);
        EXPECT_EQ(whole.jobs[0].data->vertexCount(), 200000u);
    }
}

TEST(Bounds, TheDocumentsBoundIsChargedInItsOrder)
{
    // Layers of many sizes, some past a layer's bound, together well past the document's:
    // each layer gets what the layers before it in the document left, whichever finish first.
    // GeoPackages told apart by their source coordinate system, so each is a read of its own,
    // among inline layers; the whole read again and again must fail the same layers.
    Workspace ws;
    constexpr long long Layer = 3000, Document = 20000;
    std::mt19937 random(7);
    std::vector<long long> sizes;
    QByteArrayList layers;
    for (int i = 0; i < 48; ++i) {
        const long long n = 2 * std::uniform_int_distribution<long long>(1, 2000)(random);
        sizes.push_back(n);
        if (i % 2) {
            layers << "{ " + inlineLine(int(n)) + " }";
            continue;
        }
        // n vertices in lines of 100 and the rest, which is even.
        std::vector<std::string> wkt;
        for (long long left = n; left > 0; left -= 100) {
            std::string line = "LINESTRING (";
            for (long long v = 0; v < std::min(100LL, left); ++v)
                line += (v ? ", " : "") + std::to_string(v) + " " + std::to_string(v % 7);
            wkt.push_back(line + ")");
        }
        std::vector<const char *> texts;
        for (const std::string &w : wkt)
            texts.push_back(w.c_str());
        const QString file = QStringLiteral("part%1.gpkg").arg(i);
        writeVectorFile(ws.path(file), "GPKG", 4326, texts);
        layers << R"({ "source": ")" + file.toUtf8()
                + R"(", "sourceCrs": "+proj=longlat +datum=WGS84 +no_defs +x_0=)"
                + QByteArray::number(i) + "\" }";
    }
    // The outcome the rule gives.
    std::vector<QString> expected;
    long long charged = 0;
    for (const long long n : sizes) {
        const long long cap = std::min(Layer, Document - charged);
        if (n <= cap) {
            charged += n;
            expected.push_back({});
        } else {
            expected.push_back(cap < Layer ? QStringLiteral("a document may hold")
                                           : QStringLiteral("a layer may hold"));
        }
    }
    ASSERT_GT(std::count(expected.begin(), expected.end(), QString()), 5);
    ASSERT_GT(std::count(expected.begin(), expected.end(), QStringLiteral("a layer may hold")), 2);
    ASSERT_GT(
        std::count(expected.begin(), expected.end(), QStringLiteral("a document may hold")), 2);
    for (int round = 0; round < 3; ++round) {
        const Loaded loaded = loadWithin(ws, documentWith(layers), { Layer, Document });
        ASSERT_EQ(loaded.jobs.size(), sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const LayerJob &job = loaded.jobs[i];
            const std::string what = "round " + std::to_string(round) + ", layer "
                + std::to_string(i) + " of " + std::to_string(sizes[i]) + " vertices";
            if (expected[i].isEmpty()) {
                ASSERT_TRUE(job.data) << what << ": " << job.problem.toStdString();
                EXPECT_EQ((long long)job.data->vertexCount(), sizes[i]) << what;
            } else {
                EXPECT_FALSE(job.data) << what;
                EXPECT_TRUE(job.problem.contains(expected[i]))
                    << what << ": " << job.problem.toStdString();
            }
        }
    }
}

TEST(Bounds, LayersOfOneSourceShareOneReadCountedOnce)
{
    Workspace ws;
    writeVectorFile(ws.path(QStringLiteral("squares.gpkg")), "GPKG", 4326,
        { "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", "POLYGON ((2 0, 3 0, 3 1, 2 1, 2 0))" });
    // Two layers the same way, in other styles; the same file in another source system and
    // into another map's: read apart, and each then past what the document has left.
    const QByteArray doc = R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 100, "height": 100 }, "maps": [
    { "name": "A", "crs": "EPSG:4326", "layers": [
      { "name": "one", "source": "squares.gpkg" },
      { "name": "two", "source": "squares.gpkg", "style": { "fill": "red" }, "visible": false },
      { "name": "three", "source": "squares.gpkg", "sourceCrs": "EPSG:4326" } ] },
    { "name": "B", "crs": "EPSG:3857", "layers": [
      { "name": "four", "source": "squares.gpkg" },
      { "name": "five", "source": "squares.gpkg" } ] } ],
  "focusMap": "A" })";
    const Loaded loaded = loadWithin(ws, doc, { 100, 15 });
    ASSERT_EQ(loaded.jobs.size(), 5u);
    const auto &jobs = loaded.jobs;
    ASSERT_TRUE(jobs[0].data) << jobs[0].problem.toStdString();
    EXPECT_EQ(jobs[1].data, jobs[0].data);
    EXPECT_EQ(jobs[0].data->vertexCount(), 10u);
    for (const std::size_t i : { 2, 3, 4 }) {
        EXPECT_FALSE(jobs[i].data) << i;
        EXPECT_TRUE(jobs[i].problem.contains(QStringLiteral("a document may hold")))
            << i << ": " << jobs[i].problem.toStdString();
    }
    // With room for three reads, each is its own: the map of another system has its own
    // coordinates, shared by its two layers.
    const Loaded roomy = loadWithin(ws, doc, { 100, 30 });
    for (const LayerJob &job : roomy.jobs)
        ASSERT_TRUE(job.data) << job.problem.toStdString();
    EXPECT_NE(roomy.jobs[2].data, roomy.jobs[0].data);
    EXPECT_NE(roomy.jobs[3].data, roomy.jobs[0].data);
    EXPECT_EQ(roomy.jobs[4].data, roomy.jobs[3].data);
    EXPECT_GT(std::abs(roomy.jobs[3].data->coordinates()[2]), 1000.0); // metres, not degrees
}

} // namespace
