// A FlatGeobuf's geometry read from the file's own bytes against the same file read through
// OGR: the same chunks to the bit, on the samples and on fixtures of every kind, and the same
// outcome on files broken in every way a byte can break them.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufReader.h"
#include "orvada/document/sources/ogr/OgrReader.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <optional>
#include <string>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::expectSameChunk;
using orvada::fixtures::joined;
using orvada::fixtures::Workspace;

namespace {

// Writes a FlatGeobuf of one layer in EPSG:4326 of that geometry type, with or without its
// index and a text attribute; a null WKT is a feature without geometry.
void writeFlatGeobuf(const QString &path, OGRwkbGeometryType type, bool index,
    const std::vector<const char *> &wkt, bool attribute = true)
{
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("FlatGeobuf");
    ASSERT_TRUE(driver);
    GDALDatasetUniquePtr dataset(
        driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    const char *options[] = { index ? "SPATIAL_INDEX=YES" : "SPATIAL_INDEX=NO", nullptr };
    OGRLayer *layer = dataset->CreateLayer("items", &srs, type, const_cast<char **>(options));
    ASSERT_TRUE(layer);
    OGRFieldDefn field("label", OFTString);
    if (attribute)
        layer->CreateField(&field);
    for (const char *text : wkt) {
        OGRFeature feature(layer->GetLayerDefn());
        if (attribute)
            feature.SetField("label", "x");
        if (text) {
            OGRGeometry *g = nullptr;
            ASSERT_EQ(OGRGeometryFactory::createFromWkt(text, nullptr, &g), OGRERR_NONE) << text;
            feature.SetGeometryDirectly(g);
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE) << (text ? text : "no geometry");
    }
}

LayerDescription fileLayer(const QString &path)
{
    LayerDescription layer;
    layer.path = path;
    layer.drivers = { QStringLiteral("FlatGeobuf") };
    return layer;
}

// What reading a source came to, as text: the features and coordinates, or the failure.
std::string outcome(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control)
{
    try {
        const GeometryChunk all = joined(readSourceChunks(layer, plan, run, control));
        return "read " + std::to_string(all.featureCount()) + " features, "
            + std::to_string(all.xy.size()) + " coordinates";
    } catch (const std::runtime_error &e) {
        return std::string("failed: ") + e.what();
    }
}

// Reads the file whole, and in runs where it has an index, directly and through OGR, for a
// map centred on Greenwich and one centred on 150° east: both must give the same chunks, to
// the bit. Returns the features read directly.
long long expectReadAsOgrReadsIt(const QString &path, const std::string &what)
{
    const LayerDescription layer = fileLayer(path);
    SourcePlan plan = planSource(layer);
    EXPECT_TRUE(plan.opened) << what << ": " << plan.problem.toStdString();
    if (!plan.opened)
        return 0;
    std::vector<std::optional<ReadRun>> runs = { std::nullopt };
    if (plan.access == SourceAccess::ByFid) {
        const long long third = plan.featureCount / 3;
        runs.push_back(ReadRun { 0, third });
        runs.push_back(ReadRun { third + 1, plan.featureCount - 1 });
    } else if (plan.sizedRuns.size() > 2) {
        // Without an index, runs found by the features' sizes: the first, one of the middle
        // and the last (through OGR, each reads every feature before it to get there).
        for (const std::size_t r :
            { std::size_t(0), plan.sizedRuns.size() / 2, plan.sizedRuns.size() - 1 })
            runs.push_back(plan.sizedRuns[r]);
    }
    for (const double centre : { 0.0, 150.0 }) {
        plan.mapEdges.centre = centre;
        const SourcePlan ogr = throughOgr(plan);
        for (const std::optional<ReadRun> &run : runs) {
            const std::string part = what
                + (run ? ", a run from " + std::to_string(run->first) : std::string(", whole"))
                + ", centred on " + std::to_string(int(centre));
            try {
                const GeometryChunk a = joined(readSourceChunks(layer, plan, run));
                const GeometryChunk b = joined(readSourceChunks(layer, ogr, run));
                expectSameChunk(a, b, part);
            } catch (const std::runtime_error &e) {
                ADD_FAILURE() << part << ": " << e.what();
            }
        }
    }
    const auto *reader = dynamic_cast<const FlatGeobufReader *>(plan.reader.get());
    EXPECT_TRUE(reader) << what;
    return reader ? reader->featuresReadDirectly() : 0;
}

// Every kind the reader takes, and some it leaves to OGR, in a layer of any kind.
const std::vector<const char *> MixedKinds = { "POINT (1 2)", "LINESTRING (0 0, 1 1, 2 0)",
    "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2), (6 6, 8 6, 8 8, 6 6))",
    "MULTIPOINT ((1 1), (2 2), (3 3))", "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 2))",
    "MULTILINESTRING ((5 5, 6 6))",
    "MULTIPOLYGON (((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30), (30.2 30.1, "
    "30.8 30.1, 30.8 30.7, 30.2 30.1)))",
    "MULTIPOLYGON (((40 40, 41 40, 41 41, 40 40)))",
    "GEOMETRYCOLLECTION (POINT (5 5), LINESTRING (6 6, 7 7), GEOMETRYCOLLECTION (POLYGON ((0 "
    "0, 1 0, 1 1, 0 0)), MULTIPOINT ((8 8), (9 9))))",
    nullptr, "CIRCULARSTRING (0 0, 1 1, 2 0)", "CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))",
    "TRIANGLE ((0 0, 1 0, 0 1, 0 0))", "TIN (((0 0, 1 0, 0 1, 0 0)), ((1 0, 1 1, 0 1, 1 0)))",
    "POLYHEDRALSURFACE (((0 0, 1 0, 1 1, 0 0)))",
    // Across the antimeridian, round a pole, and off the Earth.
    "POLYGON ((170 0, -170 0, -170 10, 170 10, 170 0), (175 2, 178 2, 178 4, 175 2))",
    "LINESTRING (170 5, -170 5, 170 6)",
    "POLYGON ((-180 80, 0 80, 180 80, 180 90, -180 90, -180 80))",
    "MULTIPOINT ((10 95), (600 0), (1 1))", "LINESTRING (0 0, 600 1, 2 2)", "POLYGON EMPTY",
    "LINESTRING EMPTY", "POINT EMPTY", "MULTIPOLYGON EMPTY" };

TEST(FlatGeobuf, ReadAsOgrReadsIt)
{
    const struct
    {
        const char *name;
        OGRwkbGeometryType type;
        std::vector<const char *> wkt;
        bool allDirect; // every feature read directly
    } fixtures[] = {
        { "mixed kinds", wkbUnknown, MixedKinds, false },
        { "polygons with holes", wkbPolygon,
            { "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))",
                "POLYGON ((20 0, 30 0, 30 10, 20 0))",
                "POLYGON ((170 0, -170 0, -170 10, 170 10, 170 0), (175 2, 178 2, 178 4, 175 2))" },
            true },
        { "multipolygons", wkbMultiPolygon,
            { "MULTIPOLYGON (((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30), (30.2 "
              "30.1, 30.8 30.1, 30.8 30.7, 30.2 30.1)))",
                "MULTIPOLYGON (((179 -5, -179 -5, -179 5, 179 5, 179 -5)))" },
            true },
        { "lines", wkbLineString, { "LINESTRING (0 0, 1 1, 2 0)", "LINESTRING (170 5, -170 5)" },
            true },
        { "multilines", wkbMultiLineString,
            { "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 2))", "MULTILINESTRING ((5 5, 6 6))" },
            true },
        { "points", wkbPoint, { "POINT (1 2)", "POINT (-180 90)", "POINT (179.5 -3)" }, true },
        { "multipoints", wkbMultiPoint, { "MULTIPOINT ((1 1), (2 2))", "MULTIPOINT ((3 3))" },
            true },
        { "polygons Z", wkbPolygon25D,
            { "POLYGON Z ((0 0 1, 1 0 2, 1 1 3, 0 0 1), (0.2 0.1 0, 0.8 0.1 0, 0.8 0.7 0, 0.2 "
              "0.1 0))" },
            true },
        { "lines M", wkbLineStringM, { "LINESTRING M (0 0 1, 1 1 2, 2 0 3)" }, true },
        { "multipolygons ZM", wkbMultiPolygonZM,
            { "MULTIPOLYGON ZM (((0 0 1 2, 1 0 1 2, 1 1 1 2, 0 0 1 2)), ((5 5 0 0, 6 5 0 0, 6 "
              "6 0 0, 5 5 0 0)))" },
            true },
        { "points ZM", wkbPointZM, { "POINT ZM (1 2 3 4)", "POINT ZM (5 6 7 8)" }, true },
        { "collections Z", wkbGeometryCollection25D,
            { "GEOMETRYCOLLECTION Z (POINT Z (1 2 3), LINESTRING Z (0 0 0, 1 1 1))" }, true },
        { "with features without geometry", wkbPolygon,
            { "POLYGON ((0 0, 1 0, 1 1, 0 0))", nullptr, "POLYGON EMPTY",
                "POLYGON ((2 2, 3 2, 3 3, 2 2))" },
            false },
    };
    for (const auto &f : fixtures) {
        for (const bool index : { false, true }) {
            Workspace ws;
            const QString path = ws.path(QStringLiteral("f.fgb"));
            writeFlatGeobuf(path, f.type, index, f.wkt);
            const std::string what = std::string(f.name) + (index ? ", indexed" : ", unindexed");
            const long long directly = expectReadAsOgrReadsIt(path, what);
            // Both map centres, and the runs as well as the whole where there is an index.
            const long long reads = index ? 4 : 2;
            const SourcePlan plan = planSource(fileLayer(path));
            if (f.allDirect)
                EXPECT_EQ(directly, reads * plan.featureCount) << what;
            else
                EXPECT_GT(directly, 0) << what;
            EXPECT_EQ(plan.access, index ? SourceAccess::ByFid : SourceAccess::Sequential) << what;
        }
    }
}

TEST(FlatGeobuf, SamplesReadAsOgrReadsThem)
{
    EXPECT_GT(expectReadAsOgrReadsIt(
                  QStringLiteral(VIEWER_SAMPLES_DIR "/data/asia-110m.fgb"), "the Asia sample"),
        0);
    // The built-in map's data, copied out of the binary, which OGR alone reads in place.
    Workspace ws;
    const QString copy = ws.path(QStringLiteral("countries.fgb"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/orvada/start/countries-110m.fgb"), copy));
    EXPECT_GT(expectReadAsOgrReadsIt(copy, "the built-in countries"), 0);
}

TEST(FlatGeobuf, LargeFilesReadAcrossBlocks)
{
    // Several blocks' worth of features, so that features straddle the blocks the reader
    // reads, and a giant larger than a block between them; large enough that a file without
    // an index is split by the sizes of its features.
    std::vector<std::string> texts;
    for (int i = 0; i < 40000; ++i) {
        const double x = -179.5 + (i % 300) * 1.2, y = -80 + (i / 300) * 1.2;
        std::string t = "POLYGON ((";
        for (int k = 0; k < 8; ++k)
            t += std::to_string(x + 0.5 * (k & 1)) + " " + std::to_string(y + 0.1 * k) + ", ";
        texts.push_back(t + std::to_string(x) + " " + std::to_string(y) + "))");
    }
    std::string giant = "POLYGON ((";
    for (int k = 0; k < 100000; ++k)
        giant += std::to_string(-170 + 340.0 * k / 100000) + " " + std::to_string(k % 2) + ", ";
    texts.insert(texts.begin() + 5000, giant + "-170 0))");
    std::vector<const char *> wkt;
    for (const std::string &t : texts)
        wkt.push_back(t.c_str());
    for (const bool index : { false, true }) {
        Workspace ws;
        const QString path = ws.path(QStringLiteral("large.fgb"));
        writeFlatGeobuf(path, wkbPolygon, index, wkt);
        ASSERT_GT(QFile(path).size(), 8 << 20);
        const SourcePlan plan = planSource(fileLayer(path));
        EXPECT_EQ(plan.access, index ? SourceAccess::ByFid : SourceAccess::Sequential);
        // Whole, then the runs: each feature read directly once per map centre and read.
        long long expected = 2 * (long long)texts.size();
        if (index) {
            expected *= 2;
        } else {
            // Each read directly from where it starts in the file.
            EXPECT_GT(plan.sizedRuns.size(), 2u);
            for (const std::size_t r :
                { std::size_t(0), plan.sizedRuns.size() / 2, plan.sizedRuns.size() - 1 })
                expected += 2 * (plan.sizedRuns[r].last - plan.sizedRuns[r].first + 1);
        }
        EXPECT_EQ(expectReadAsOgrReadsIt(path, index ? "indexed" : "unindexed"), expected);
        // Loaded as the views load it, in runs on the workers: every coordinate OGR reads.
        const GeometryChunk all = joined(readSourceChunks(fileLayer(path), throughOgr(plan), {}));
        const DocumentContent content = readDocument(
            ws.write(QStringLiteral("doc.gvd"), documentOver(QStringLiteral("large.fgb"))));
        ASSERT_TRUE(content.page);
        const Layer &layer = content.page->focusGeoMap()->layers().at(0);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        EXPECT_EQ(layer.data->featureCount(), texts.size());
        EXPECT_EQ(layer.data->coordinates().size(), all.xy.size());
    }
}

// A small indexed file's bytes.
QByteArray indexedFile(const Workspace &ws, bool attribute)
{
    const QString path = ws.path(QStringLiteral("source.fgb"));
    std::vector<const char *> wkt = { "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 "
                                      "4, 2 2))",
        "MULTIPOLYGON (((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30)))",
        "LINESTRING (0 0, 1 1, 2 0)", "POINT (5 5)", "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))" };
    writeFlatGeobuf(path, wkbUnknown, true, wkt, attribute);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Reads the bytes as a FlatGeobuf both ways, whole and in two runs, and expects the same
// outcome; returns it for the whole file.
std::string expectSameOutcome(const Workspace &ws, const QByteArray &bytes, const std::string &what)
{
    const QString path = ws.path(QStringLiteral("broken.fgb"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const LayerDescription layer = fileLayer(path);
    const SourcePlan plan = planSource(layer);
    if (!plan.opened)
        return "not opened: " + plan.problem.toStdString();
    const SourcePlan ogr = throughOgr(plan);
    std::vector<std::optional<ReadRun>> runs = { std::nullopt };
    if (plan.access == SourceAccess::ByFid && plan.featureCount > 1)
        runs = { std::nullopt, ReadRun { 0, 1 }, ReadRun { 2, plan.featureCount - 1 } };
    for (const std::optional<ReadRun> &run : runs) {
        const std::string direct = outcome(layer, plan, run, {});
        const std::string through = outcome(layer, ogr, run, {});
        const std::string part = what + (run ? ", a run" : ", whole");
        // Attributes are never drawn, and the direct reader does not read them: where OGR
        // refuses a feature for its attribute bytes alone, the geometry is still read.
        if (through.find("Column index") != std::string::npos
            || through.find(" value") != std::string::npos) {
            EXPECT_EQ(direct.rfind("read ", 0), 0u) << part << ": " << direct;
            continue;
        }
        // Failures alike, though OGR may have warned of more on the way.
        if (direct.rfind("failed: ", 0) == 0)
            EXPECT_EQ(through.rfind(direct, 0), 0u) << part << ": " << direct << " / " << through;
        else
            EXPECT_EQ(direct, through) << part;
    }
    return outcome(layer, plan, std::nullopt, {});
}

TEST(FlatGeobuf, BrokenFilesFailAsThroughOgr)
{
    Workspace ws;
    const QByteArray good = indexedFile(ws, false);
    ASSERT_GT(good.size(), 200);
    EXPECT_EQ(expectSameOutcome(ws, good, "the file as written").rfind("read 5 features", 0), 0u);

    // Cut short at every length.
    for (qsizetype length = 0; length < good.size(); ++length)
        expectSameOutcome(ws, good.left(length), "cut to " + std::to_string(length) + " bytes");

    // Every byte of the features' part set to values that break offsets, counts and lengths.
    // The features follow the index, whose leaves end with their offsets.
    for (qsizetype at = 12; at < good.size(); ++at) {
        for (const unsigned char value : { 0x00, 0x01, 0x80, 0xff }) {
            QByteArray bytes = good;
            if ((unsigned char)bytes[at] == value)
                continue;
            bytes[at] = char(value);
            expectSameOutcome(
                ws, bytes, "byte " + std::to_string(at) + " set to " + std::to_string(value));
        }
    }
}

TEST(FlatGeobuf, HugeLengthsFailAsThroughOgr)
{
    Workspace ws;
    const QByteArray good = indexedFile(ws, true);
    const SourcePlan plan = planSource(fileLayer(ws.path(QStringLiteral("source.fgb"))));
    ASSERT_TRUE(plan.opened);
    // Lengths past any file, written at every place after the header, so that each size
    // prefix, vector count and offset of the features gets them in turn.
    std::uint32_t header = 0;
    std::memcpy(&header, good.constData() + 8, 4);
    for (const std::uint32_t length : { 0xffffffffu, 0x7fffffffu }) {
        for (qsizetype at = 12 + qsizetype(header); at + 4 <= good.size(); ++at) {
            QByteArray bytes = good;
            std::memcpy(bytes.data() + at, &length, 4);
            expectSameOutcome(
                ws, bytes, "a length of " + std::to_string(length) + " at " + std::to_string(at));
        }
    }
}

TEST(FlatGeobuf, FileCutShortSaysSo)
{
    // A broken download: OGR opens each of these and reads none or some of the features the
    // header counts, without a word.
    Workspace ws;
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i)
        texts.push_back("POLYGON ((" + std::to_string(i) + " 0, " + std::to_string(i + 1) + " 0, "
            + std::to_string(i) + " 1, " + std::to_string(i) + " 0))");
    std::vector<const char *> wkt;
    for (const std::string &t : texts)
        wkt.push_back(t.c_str());
    QByteArray indexed, plain;
    for (const bool index : { true, false }) {
        const QString path = ws.path(QStringLiteral("whole.fgb"));
        QFile::remove(path);
        writeFlatGeobuf(path, wkbPolygon, index, wkt);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        (index ? indexed : plain) = file.readAll();
    }
    std::uint32_t headerBytes = 0;
    std::memcpy(&headerBytes, indexed.constData() + 8, 4);
    const qsizetype index = 12 + qsizetype(headerBytes);
    // The header's count of features, as the header's flatbuffer holds it.
    QByteArray counted = indexed;
    const qsizetype count = counted.indexOf(QByteArray("\x64\0\0\0\0\0\0\0", 8), 12);
    ASSERT_GT(count, 12);
    ASSERT_LT(count, index);
    const std::uint64_t million = 1000000;
    std::memcpy(counted.data() + count, &million, 8);
    // The end of the first half of the features, in a file without an index.
    qsizetype half = 12 + qsizetype(headerBytes);
    for (int i = 0; i < 50; ++i) {
        std::uint32_t length = 0;
        std::memcpy(&length, plain.constData() + half, 4);
        half += 4 + qsizetype(length);
    }
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *problem; // empty: available, with the warning
    } cases[] = {
        { "inside its index", indexed.left(index + 2000), "is cut short: the index of the 100" },
        { "a count no index fits", counted, "is cut short: the index of the 1,000,000" },
        { "between features", plain.left(half), "" },
    };
    for (const auto &c : cases) {
        ws.write(QStringLiteral("cut.fgb"), c.bytes);
        const DocumentContent content = readDocument(
            ws.write(QStringLiteral("doc.gvd"), documentOver(QStringLiteral("cut.fgb"))));
        const Layer &layer = content.page->focusGeoMap()->layers().at(0);
        if (*c.problem) {
            EXPECT_FALSE(layer.isAvailable()) << c.name;
            EXPECT_TRUE(layer.problem.contains(QString::fromLatin1(c.problem)))
                << c.name << ": " << layer.problem.toStdString();
            continue;
        }
        ASSERT_TRUE(layer.isAvailable()) << c.name << ": " << layer.problem.toStdString();
        EXPECT_EQ(layer.data->featureCount(), 50u) << c.name;
        ASSERT_EQ(content.warnings.size(), 1) << c.name;
        EXPECT_TRUE(content.warnings[0].contains(QStringLiteral(
            "holds 50 of the 100 features its header counts: the file is cut short")))
            << c.name << ": " << content.warnings[0].toStdString();
    }
}

TEST(FlatGeobuf, HeadersOgrRefusesAreRefusedInItsWords)
{
    // OGR opens such a file and gives it no layer: the layer is unavailable with OGR's reason,
    // not as a file that holds no layer.
    Workspace ws;
    for (const bool index : { false, true }) {
        const QByteArray good = indexedFile(ws, index);
        QByteArray hugeHeader = good;
        const std::uint32_t headerSize = 20 << 20;
        std::memcpy(hugeHeader.data() + 8, &headerSize, 4);
        // The header's feature count, found through its table's field offsets.
        QByteArray manyFeatures = good;
        std::uint32_t table = 0, fields = 0;
        std::int32_t back = 0;
        std::memcpy(&table, good.constData() + 12, 4);
        table += 12;
        std::memcpy(&back, good.constData() + table, 4);
        std::uint16_t vtableSize = 0, countAt = 0;
        std::memcpy(&vtableSize, good.constData() + table - back, 2);
        fields = (vtableSize - 4) / 2;
        ASSERT_GT(fields, 8u); // features_count is the header's ninth field
        std::memcpy(&countAt, good.constData() + table - back + 4 + 2 * 8, 2);
        ASSERT_GT(countAt, 0);
        const std::uint64_t count = std::uint64_t(1) << 62;
        std::memcpy(manyFeatures.data() + table + countAt, &count, 8);

        const struct
        {
            QByteArray bytes;
            const char *reason;
        } cases[]
            = { { hugeHeader, "Header size too large" }, { manyFeatures, "Too many features" } };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.reason) + (index ? ", with an index" : ""));
            ws.write(QStringLiteral("refused.fgb"), c.bytes);
            const DocumentContent content = readDocument(
                ws.write(QStringLiteral("doc.gvd"), documentOver(QStringLiteral("refused.fgb"))));
            const Layer &layer = content.page->focusGeoMap()->layers().at(0);
            EXPECT_FALSE(layer.isAvailable());
            EXPECT_TRUE(layer.problem.contains(
                QStringLiteral("cannot be opened as FlatGeobuf: ") + QLatin1String(c.reason)))
                << layer.problem.toStdString();
        }
    }
}

TEST(FlatGeobuf, DocumentLoadsTheFileDirectly)
{
    // The user's path: a document naming the file, loaded as the views load it, gives the
    // layer OGR gives.
    Workspace ws;
    const QString path = ws.path(QStringLiteral("grid.fgb"));
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        const double x = -179 + (i % 30) * 12, y = -80 + (i / 30) * 16;
        texts.push_back("POLYGON ((" + std::to_string(x) + " " + std::to_string(y) + ", "
            + std::to_string(x + 10) + " " + std::to_string(y) + ", " + std::to_string(x + 10) + " "
            + std::to_string(y + 10) + ", " + std::to_string(x) + " " + std::to_string(y) + "))");
    }
    std::vector<const char *> wkt;
    for (const std::string &t : texts)
        wkt.push_back(t.c_str());
    writeFlatGeobuf(path, wkbPolygon, true, wkt);
    const DocumentContent content = readDocument(
        ws.write(QStringLiteral("doc.gvd"), documentOver(QStringLiteral("grid.fgb"))));
    ASSERT_TRUE(content.page);
    const Layer &layer = content.page->focusGeoMap()->layers().at(0);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    EXPECT_EQ(layer.data->featureCount(), 300u);
    EXPECT_EQ(layer.data->coordinates().size(), 300u * 4 * 2);
    EXPECT_EQ(expectReadAsOgrReadsIt(path, "the grid"), 4 * 300);
}

} // namespace
