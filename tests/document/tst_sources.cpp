// Data sources that try the reader's bounds: integer keys at the ends of their range, a
// GeoPackage view that never gives a row, sources that hold more than a layer may, reads
// cancelled on the way.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/sources/GdalMessages.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/document/sources/ogr/OgrReader.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <limits>
#include <ogrsf_frmts.h>
#include <optional>
#include <sqlite3.h>
#include <string>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::expectSameChunk;
using orvada::fixtures::joined;
using orvada::fixtures::runSql;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeVectorFile;

namespace {

constexpr long long Min64 = std::numeric_limits<long long>::min();
constexpr long long Max64 = std::numeric_limits<long long>::max();

// A GeoPackage of n points (i, 0), in the order of their keys.
QString pointsFile(const Workspace &ws, const QString &name, int n)
{
    std::vector<std::string> wkt;
    for (int i = 0; i < n; ++i)
        wkt.push_back(
            "POINT (" + std::to_string(i % 360 - 180) + " " + std::to_string(i / 360 % 90) + ")");
    std::vector<const char *> texts;
    for (const auto &w : wkt)
        texts.push_back(w.c_str());
    const QString path = ws.path(name);
    writeVectorFile(path, "GPKG", 4326, texts);
    return path;
}

// A layer "endless" that is a recursive view with no end, whose filter lets no row through:
// counting or reading it would run for ever.
void addEndlessView(const QString &path)
{
    runSql(path,
        { "CREATE VIEW endless AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM "
          "r) SELECT n AS fid, (SELECT geom FROM items LIMIT 1) AS geom FROM r WHERE n < 0",
            "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES "
            "('endless', 'features', 'endless', 4326)",
            "INSERT INTO gpkg_geometry_columns VALUES ('endless', 'geom', 'POINT', 4326, 0, 0)" });
}

const Layer &onlyLayer(const DocumentContent &content)
{
    return content.page->focusGeoMap()->layers().at(0);
}

DocumentContent loadOver(const Workspace &ws, const QString &source, const QByteArray &extra = {})
{
    const QString doc = ws.write(
        QStringLiteral("doc.gvd"), documentOver(source, QStringLiteral("EPSG:4326"), extra));
    return readDocument(doc);
}

TEST(Sources, KeysAtTheEndsOfTheirRangeLoadEveryFeature)
{
    // More features than a layer reads in one run, so that the read is split into key ranges
    // that reach the ends of the 64-bit integers.
    const int n = 40000;
    const struct
    {
        const char *name;
        std::vector<std::string> sql;
    } cases[] = {
        { "lowest", { "UPDATE items SET fid = " + std::to_string(Min64) + " WHERE fid = 1" } },
        { "highest", { "UPDATE items SET fid = " + std::to_string(Max64) + " WHERE fid = 40000" } },
        { "both",
            { "UPDATE items SET fid = " + std::to_string(Min64) + " WHERE fid = 1",
                "UPDATE items SET fid = " + std::to_string(Max64) + " WHERE fid = 40000" } },
    };
    for (const auto &c : cases) {
        Workspace ws;
        const QString path = pointsFile(ws, QStringLiteral("keys.gpkg"), n);
        runSql(path, c.sql);
        const DocumentContent content = loadOver(ws, QStringLiteral("keys.gpkg"));
        const Layer &layer = onlyLayer(content);
        ASSERT_TRUE(layer.isAvailable()) << c.name << ": " << layer.problem.toStdString();
        EXPECT_TRUE(content.warnings.isEmpty()) << c.name;
        ASSERT_EQ(layer.data->featureCount(), std::size_t(n)) << c.name;
        // In the order of the keys: the lowest key first, the highest last.
        EXPECT_EQ(layer.data->featureBounds(0).xMin(), -180) << c.name;
        EXPECT_EQ(layer.data->featureBounds(n - 1).xMin(), (n - 1) % 360 - 180) << c.name;
    }
}

TEST(Sources, RunsCoverAnyRangeOfKeysInFewPieces)
{
    const struct
    {
        const char *name;
        long long first, last, features;
    } cases[] = {
        { "dense", 1, 100000, 100000 },
        { "the whole 64-bit range", Min64, Max64, 40000 },
        { "from the lowest key", Min64, 40000, 40000 },
        { "to the highest key", 1, Max64, 40000 },
        { "negative keys", -1'000'000, -1, 50000 },
        { "a count larger than the range", 0, 99, 1'000'000 },
    };
    const long long perRun = 16384;
    for (const auto &c : cases) {
        SourcePlan plan;
        plan.access = SourceAccess::KeyRange;
        plan.rangeFirst = c.first;
        plan.rangeLast = c.last;
        plan.featureCount = c.features;
        const std::vector<ReadRun> runs = planRuns(plan, perRun);
        ASSERT_FALSE(runs.empty()) << c.name;
        EXPECT_LE(runs.size(), std::size_t(c.features / perRun + 2)) << c.name;
        EXPECT_EQ(runs.front().first, c.first) << c.name;
        EXPECT_EQ(runs.back().last, c.last) << c.name;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_LE(runs[i].first, runs[i].last) << c.name << " run " << i;
            if (i > 0) {
                EXPECT_EQ(runs[i].first - 1, runs[i - 1].last) << c.name << " run " << i;
            }
        }
    }
    SourcePlan small;
    small.access = SourceAccess::KeyRange;
    small.rangeFirst = Min64;
    small.rangeLast = Max64;
    small.featureCount = 2 * perRun;
    EXPECT_TRUE(planRuns(small, perRun).empty()); // read whole
}

// The coordinates of every feature of the file, read with OGR alone, in the order of its keys.
std::vector<std::vector<double>> ogrCoordinates(const QString &path)
{
    std::vector<std::vector<double>> features;
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(QFile::encodeName(path).constData(), GDAL_OF_VECTOR));
    for (const auto &feature : *dataset->GetLayer(0)) {
        std::vector<double> &xy = features.emplace_back();
        for (const OGRLinearRing *ring : *feature->GetGeometryRef()->toPolygon()) {
            for (const OGRPoint &p : *ring)
                xy.insert(xy.end(), { p.getX(), p.getY() });
        }
    }
    return features;
}

TEST(Sources, FewLargeFeaturesAreReadInRunsOfEqualBytes)
{
    // A dozen features in all, three of them rings of 200 000 vertices: too few for runs of
    // counts, too many bytes for one thread. The keys reach the ends of the 64-bit integers.
    Workspace ws;
    std::vector<std::string> wkt;
    for (int f = 0; f < 12; ++f) {
        const int n = f % 4 == 1 ? 200000 : 8;
        std::string text = "POLYGON ((";
        for (int i = 0; i <= n; ++i) {
            const double a = 2 * M_PI * (i % n) / n;
            text += (i ? ", " : "") + std::to_string(f * 25 - 170 + 10 * std::cos(a)) + " "
                + std::to_string(10 * std::sin(a));
        }
        wkt.push_back(text + "))");
    }
    std::vector<const char *> texts;
    for (const auto &w : wkt)
        texts.push_back(w.c_str());
    const QString path = ws.path(QStringLiteral("large.gpkg"));
    writeVectorFile(path, "GPKG", 4326, texts);
    runSql(path,
        { "UPDATE items SET fid = " + std::to_string(Min64) + " WHERE fid = 1",
            "UPDATE items SET fid = " + std::to_string(Max64) + " WHERE fid = 12" });

    LayerDescription described;
    described.path = path;
    described.drivers = { QStringLiteral("GPKG") };
    const SourcePlan plan = planSource(described);
    ASSERT_TRUE(plan.opened) << plan.problem.toStdString();
    const std::vector<ReadRun> runs = planRuns(plan, 16384);
    ASSERT_GE(runs.size(), 3u); // a giant is a run of its own
    EXPECT_EQ(runs.front().first, Min64);
    EXPECT_EQ(runs.back().last, Max64);

    const DocumentContent content = loadOver(ws, QStringLiteral("large.gpkg"));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    EXPECT_TRUE(content.warnings.isEmpty());
    const FeatureData &d = *layer.data;
    const std::vector<std::vector<double>> expected = ogrCoordinates(path);
    ASSERT_EQ(d.featureCount(), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f) {
        const std::uint32_t first = d.featureVertexStart(f), end = d.featureVertexStart(f + 1);
        ASSERT_EQ(std::size_t(end - first), expected[f].size() / 2) << "feature " << f;
        EXPECT_TRUE(std::equal(expected[f].begin(), expected[f].end(),
            d.coordinates().begin() + 2 * std::ptrdiff_t(first)))
            << "feature " << f;
        // The giants are split into runs for the views, the others stay one unit.
        EXPECT_EQ(d.pieces(f).size(), f % 4 == 1 ? 98u : 0u) << "feature " << f;
    }
}

// Reads the whole of a GeoPackage, and a range of its keys, from its blobs and through OGR:
// both must give the same chunks, to the bit.
void expectBlobsReadAsOgrReadsThem(const QString &path, const std::string &what)
{
    LayerDescription layer;
    layer.path = path;
    layer.drivers = { QStringLiteral("GPKG") };
    const SourcePlan plan = planSource(layer);
    ASSERT_TRUE(plan.opened) << what << ": " << plan.problem.toStdString();
    ASSERT_EQ(plan.access, SourceAccess::KeyRange) << what;
    const SourcePlan ogr = throughOgr(plan);
    const long long middle = plan.rangeFirst / 2 + plan.rangeLast / 2;
    for (const std::optional<ReadRun> &run :
        { std::optional<ReadRun>(), std::optional<ReadRun>(ReadRun { plan.rangeFirst, middle }) }) {
        const GeometryChunk a = joined(readSourceChunks(layer, plan, run));
        const GeometryChunk b = joined(readSourceChunks(layer, ogr, run));
        const std::string part = what + (run ? ", a range" : ", whole");
        EXPECT_GT(a.featureCount(), 0u) << part;
        expectSameChunk(a, b, part);
    }
}

TEST(Sources, GeoPackageBlobsReadAsOgrReadsThem)
{
    // Every kind of geometry, in every dimension, empty ones, curves and surfaces only OGR
    // reads, rings across the antimeridian, and points off the Earth.
    const std::vector<const char *> wkt = { "POINT (1 2)", "POINT Z (1 2 3)", "POINT M (1 2 4)",
        "POINT ZM (1 2 3 4)", "POINT EMPTY", "LINESTRING (0 0, 1 1, 2 0)",
        "LINESTRING ZM (0 0 1 2, 1 1 1 2)", "LINESTRING EMPTY",
        "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))",
        "POLYGON Z ((0 0 1, 1 0 1, 1 1 1, 0 0 1))", "POLYGON EMPTY",
        "MULTIPOINT ((1 1), (2 2), (3 3))", "MULTIPOINT Z ((1 1 1), (2 2 2))",
        "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3, 4 2))",
        "MULTIPOLYGON (((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30), (30.2 30.1, "
        "30.8 30.1, 30.8 30.7, 30.2 30.1)))",
        "MULTIPOLYGON EMPTY",
        "GEOMETRYCOLLECTION (POINT (5 5), LINESTRING (6 6, 7 7), GEOMETRYCOLLECTION (POLYGON ((0 "
        "0, 1 0, 1 1, 0 0))))",
        "GEOMETRYCOLLECTION EMPTY", "CIRCULARSTRING (0 0, 1 1, 2 0)",
        "CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))",
        "COMPOUNDCURVE ((0 0, 1 0), CIRCULARSTRING (1 0, 2 1, 3 0))",
        "MULTISURFACE (CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0)))",
        "TRIANGLE ((0 0, 1 0, 0 1, 0 0))", "TIN (((0 0, 1 0, 0 1, 0 0)), ((1 0, 1 1, 0 1, 1 0)))",
        "POLYHEDRALSURFACE (((0 0, 1 0, 1 1, 0 0)))",
        "POLYGON ((170 0, -170 0, -170 10, 170 10, 170 0))", "LINESTRING (170 5, -170 5)",
        "MULTIPOINT ((10 95), (600 0), (1 1))" };
    Workspace ws;
    const QString path = ws.path(QStringLiteral("kinds.gpkg"));
    writeVectorFile(path, "GPKG", 4326, wkt);
    // A feature without geometry and a big-endian blob, which the format's writers do not make
    // but a file may hold.
    runSql(path,
        { "INSERT INTO items (geom) VALUES (NULL)",
            "INSERT INTO items (geom) VALUES (X'47500000000010E6000000000140000000000000004008"
            "000000000000')" });
    expectBlobsReadAsOgrReadsThem(path, "every kind");
    expectBlobsReadAsOgrReadsThem(
        QStringLiteral(VIEWER_SAMPLES_DIR "/data/europe-110m.gpkg"), "the sample");
}

TEST(Sources, GiantGeoPackageBlobsReadAsOgrReadsThem)
{
    // Blobs of more than a megabyte are read on their own and give their pages back as their
    // rings are written: lands of 20 000 lakes each, one of them across the antimeridian, so
    // that it is cut after most of its blob has gone back.
    auto land = [](double west, double east) {
        std::string wkt = "POLYGON ((" + std::to_string(west) + " -40, " + std::to_string(east)
            + " -40, " + std::to_string(east) + " 40, " + std::to_string(west) + " 40, "
            + std::to_string(west) + " -40)";
        for (int i = 0; i < 20000; ++i) {
            const double x = west + 1 + (i % 160) * 0.1, y = -39 + (i / 160) * 0.5;
            auto at = [&](double dx, double dy) {
                const double lon = x + dx > 180 ? x + dx - 360 : x + dx;
                return std::to_string(lon) + " " + std::to_string(y + dy);
            };
            wkt += ", (" + at(0, 0) + ", " + at(0.05, 0) + ", " + at(0.05, 0.05) + ", "
                + at(0, 0.05) + ", " + at(0, 0) + ")";
        }
        return wkt + ")";
    };
    const std::string flat = land(-20, 0), across = land(165, -170);
    Workspace ws;
    const QString path = ws.path(QStringLiteral("giants.gpkg"));
    writeVectorFile(path, "GPKG", 4326, { flat.c_str(), "POINT (1 2)", across.c_str() });
    expectBlobsReadAsOgrReadsThem(path, "giants");
}

TEST(Sources, MalformedGeoPackageBlobsFailAsThroughOgr)
{
    // Blobs cut short, with a count past their end, nested past any depth, or not of the
    // format: the layer fails, or reads, as it does through OGR, with OGR's words.
    const struct
    {
        const char *name;
        std::string blob;
    } cases[] = {
        { "cut short", "4750000100000000010100000000" },
        { "a count past the end", "47500001E610000001020000000000001000000000" },
        { "a ring count past the end", "47500001E6100000010300000000FFFFFF" },
        { "plain well-known binary", "0101000000000000000000F03F000000000000F03F" },
        { "nested past any depth",
            "47500001E6100000" +
                [] {
                    std::string nested;
                    for (int i = 0; i < 40; ++i)
                        nested += "010700000001000000";
                    return nested + "0101000000000000000000F03F000000000000F03F";
                }() },
        { "an unknown kind", "47500001E6100000016300000000000000" },
    };
    for (const auto &c : cases) {
        Workspace ws;
        const QString path = pointsFile(ws, QStringLiteral("bad.gpkg"), 3);
        // Without the triggers that keep the spatial index, which would refuse the blob.
        runSql(path,
            { "DROP TRIGGER IF EXISTS rtree_items_geom_insert",
                "INSERT INTO items (geom) VALUES (X'" + c.blob + "')" });
        LayerDescription layer;
        layer.path = path;
        layer.drivers = { QStringLiteral("GPKG") };
        const SourcePlan plan = planSource(layer);
        ASSERT_TRUE(plan.opened) << c.name;
        auto outcome = [&](const SourcePlan &read) {
            try {
                const GeometryChunk all = joined(readSourceChunks(layer, read, {}));
                return "read " + std::to_string(all.featureCount()) + " features, "
                    + std::to_string(all.xy.size()) + " coordinates";
            } catch (const std::runtime_error &e) {
                return std::string("failed: ") + e.what();
            }
        };
        EXPECT_EQ(outcome(plan), outcome(throughOgr(plan))) << c.name;
    }
}

TEST(Sources, ViewThatNeverGivesARowIsBounded)
{
    Workspace ws;
    const QString path = pointsFile(ws, QStringLiteral("view.gpkg"), 3);
    addEndlessView(path);
    const DocumentContent content
        = loadOver(ws, QStringLiteral("view.gpkg"), R"("sourceLayer": "endless")");
    const Layer &layer = onlyLayer(content);
    EXPECT_FALSE(layer.isAvailable());
    EXPECT_TRUE(layer.problem.contains(QStringLiteral("steps without giving a row")))
        << layer.problem.toStdString();
    // The file's table itself still reads.
    const DocumentContent table = loadOver(ws, QStringLiteral("view.gpkg"));
    ASSERT_TRUE(onlyLayer(table).isAvailable()) << onlyLayer(table).problem.toStdString();
    EXPECT_EQ(onlyLayer(table).data->featureCount(), 3u);
}

// A view "costly" of the file's points whose every row's geometry takes about a million of
// SQLite's steps to compute: well within the bound of steps without a row.
void addCostlyView(const QString &path)
{
    runSql(path,
        { "CREATE VIEW costly AS SELECT i.fid AS fid, (WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL "
          "SELECT n + 1 FROM r WHERE n < 300000) SELECT i.geom FROM r WHERE n = 300000) AS geom "
          "FROM items AS i",
            "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES "
            "('costly', 'features', 'costly', 4326)",
            "INSERT INTO gpkg_geometry_columns VALUES ('costly', 'geom', 'POINT', 4326, 0, 0)" });
}

TEST(Sources, AllTheStepsOfALayerAreBoundedTogether)
{
    // Ten rows of about a million steps each: the geometry is computed once a row, so the
    // layer's opening, planning and reading take some ten million steps in all, within the
    // larger bound (three times a row would not be) and past the smaller.
    Workspace ws;
    const QString path = pointsFile(ws, QStringLiteral("costly.gpkg"), 10);
    addCostlyView(path);
    LayerDescription layer;
    layer.path = path;
    layer.drivers = { QStringLiteral("GPKG") };
    layer.sourceLayer = QStringLiteral("costly");
    for (const long long bound : { 20'000'000LL, 4'000'000LL }) {
        SCOPED_TRACE(bound);
        std::atomic<long long> steps { 0 };
        ReadControl control;
        control.maxLayerSteps = bound;
        control.stepsTaken = &steps;
        QString problem;
        try {
            const SourcePlan plan = planSource(layer, control);
            problem = plan.problem;
            if (plan.opened) {
                EXPECT_EQ(joined(readSourceChunks(layer, plan, {}, control)).featureCount(), 10u);
            }
        } catch (const std::runtime_error &e) {
            problem = QString::fromUtf8(e.what());
        }
        if (bound > 10'000'000) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            EXPECT_GT(steps.load(), 10'000'000LL);
        } else {
            EXPECT_TRUE(problem.contains(QStringLiteral("steps a layer may take")))
                << problem.toStdString();
        }
        EXPECT_LT(steps.load(), bound + 1'000'000);
    }
}

TEST(Sources, NoStatementMakesAValueLargerThanAGeometryMayBe)
{
    // A view whose rows are filtered by a search through a string of 80 MB, which SQLite would
    // take long over in one step, row after row; a million bytes is fine. (SQLite's printf gives
    // nothing at all past the bound, so a made string is asked for.)
    for (const int bytes : { 1'000'000, 80'000'000 }) {
        SCOPED_TRACE(bytes);
        Workspace ws;
        const QString path = pointsFile(ws, QStringLiteral("large.gpkg"), 3);
        runSql(path,
            { "CREATE VIEW large AS SELECT fid, geom FROM items WHERE instr(CAST(zeroblob("
                    + std::to_string(bytes) + ") AS TEXT), 'y') = 0",
                "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES "
                "('large', 'features', 'large', 4326)",
                "INSERT INTO gpkg_geometry_columns VALUES ('large', 'geom', 'POINT', 4326, 0, "
                "0)" });
        const DocumentContent content
            = loadOver(ws, QStringLiteral("large.gpkg"), R"("sourceLayer": "large")");
        const Layer &layer = onlyLayer(content);
        if (bytes < 2'000'000) {
            ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
            EXPECT_EQ(layer.data->featureCount(), 3u);
        } else {
            EXPECT_FALSE(layer.isAvailable());
            EXPECT_TRUE(layer.problem.contains(QStringLiteral("too big")))
                << layer.problem.toStdString();
        }
    }
}

TEST(Sources, NoStatementOfTheFileIsLongerThanOneStepMayParse)
{
    // SQLite parses each view of a schema in one step as it first reads the file: a view of a
    // megabyte and more is refused, not parsed for seconds where no cancel reaches it.
    Workspace ws;
    const QString path = pointsFile(ws, QStringLiteral("long.gpkg"), 3);
    std::string list;
    for (int i = 0; list.size() < (1u << 20); ++i)
        list += (i ? "," : "") + std::to_string(i);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    const std::string sql = "PRAGMA writable_schema = ON; INSERT INTO sqlite_master (type, name, "
                            "tbl_name, rootpage, sql) VALUES ('view', 'long', 'long', 0, 'CREATE "
                            "VIEW long AS SELECT fid, geom FROM items WHERE fid IN ("
        + list + ")')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const DocumentContent content = loadOver(ws, QStringLiteral("long.gpkg"));
    EXPECT_FALSE(onlyLayer(content).isAvailable());
    EXPECT_TRUE(onlyLayer(content).problem.contains(QStringLiteral("too big")))
        << onlyLayer(content).problem.toStdString();
}

TEST(Sources, AGeometryLargerThanAnyValueOfAStatementIsReadInPieces)
{
    // A ring of 4.4 million points: 70 MB of geometry, past what a statement may make.
    Workspace ws;
    std::string wkt = "POLYGON ((";
    const int n = 4'400'000;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * (i % n) / n;
        wkt += (i ? "," : "") + std::to_string(10 * std::cos(a)) + " "
            + std::to_string(10 * std::sin(a));
    }
    wkt += "))";
    writeVectorFile(ws.path(QStringLiteral("giant.gpkg")), "GPKG", 4326, { wkt.c_str() });
    const DocumentContent content = loadOver(ws, QStringLiteral("giant.gpkg"));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    EXPECT_EQ(layer.data->vertexCount(), std::size_t(n + 1));
}

TEST(Sources, LayerPastTheFeatureLimitIsUnavailable)
{
    // Told by the file: the count a GeoPackage keeps of its table.
    Workspace ws;
    const QString path = pointsFile(ws, QStringLiteral("many.gpkg"), 3);
    runSql(path, { "UPDATE gpkg_ogr_contents SET feature_count = 1000000000000" });
    const DocumentContent content = loadOver(ws, QStringLiteral("many.gpkg"));
    EXPECT_FALSE(onlyLayer(content).isAvailable());
    EXPECT_TRUE(onlyLayer(content).problem.contains(QStringLiteral("a layer may hold")))
        << onlyLayer(content).problem.toStdString();

    // Found while reading, in every format, whatever the file said before.
    const std::pair<const char *, const char *> formats[]
        = { { "GPKG", "points.gpkg" }, { "FlatGeobuf", "points.fgb" },
              { "GeoJSON", "points.geojson" }, { "ESRI Shapefile", "points.shp" } };
    for (const auto &[driver, name] : formats) {
        const QString file = QString::fromLatin1(name);
        const std::vector<const char *> wkt(20, "POINT (1 2)");
        writeVectorFile(ws.path(file), driver, 4326, wkt);
        LayerDescription layer;
        layer.path = ws.path(file);
        layer.drivers = { QString::fromLatin1(driver) };
        const SourcePlan plan = planSource(layer);
        ASSERT_TRUE(plan.opened) << driver << ": " << plan.problem.toStdString();
        ReadControl control;
        control.maxFeatures = 10;
        try {
            readSourceChunks(layer, plan, {}, control);
            ADD_FAILURE() << driver << ": read past the limit";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("more than the 10 features"), std::string::npos)
                << driver << ": " << e.what();
        }
        control.maxFeatures = 20;
        EXPECT_EQ(readSourceChunks(layer, plan, {}, control).at(0).featureCount(), 20u) << driver;
    }
}

TEST(Sources, CancelledReadStopsInsideAStatement)
{
    Workspace ws;
    const QString path = pointsFile(ws, QStringLiteral("view.gpkg"), 3);
    addEndlessView(path);
    LayerDescription layer;
    layer.path = path;
    layer.drivers = { QStringLiteral("GPKG") };
    layer.sourceLayer = QStringLiteral("endless");
    const std::atomic<bool> cancelled { true };
    ReadControl control;
    control.cancelled = &cancelled;
    const SourcePlan plan = planSource(layer, control);
    EXPECT_FALSE(plan.opened);
    EXPECT_TRUE(plan.problem.contains(QStringLiteral("cancelled"))) << plan.problem.toStdString();
}

// Chunks of square polygons, one ring each, as a read leaves them.
std::vector<GeometryChunk> squareChunks(int chunks, int features)
{
    std::vector<GeometryChunk> all { std::size_t(chunks) };
    for (GeometryChunk &c : all) {
        for (int f = 0; f < features; ++f) {
            const double x = f % 360 - 180, y = f / 360 % 80;
            for (const double v : { x, y, x + 0.5, y, x + 0.5, y + 0.5, x, y + 0.5, x, y })
                c.xy.push_back(v);
            c.ringEnd.push_back(std::uint32_t(c.xy.size() / 2));
            c.partRingEnd.push_back(std::uint32_t(c.ringEnd.size()));
            c.partKind.push_back(PartKind::Polygon);
            c.featurePartEnd.push_back(std::uint32_t(c.partKind.size()));
        }
    }
    return all;
}

// Building a layer's storage is the last long step of a large load: a cancel stops it too,
// and what it had read is given back.
TEST(Sources, CancelledStorageBuildStopsAndGivesBackItsChunks)
{
    for (const bool cancel : { false, true }) {
        std::vector<GeometryChunk> chunks = squareChunks(4, 20000);
        const std::atomic<bool> cancelled { cancel };
        QStringList warnings;
        const auto data = buildFeatureData(chunks, warnings, &cancelled);
        EXPECT_TRUE(chunks.empty()) << cancel;
        EXPECT_TRUE(warnings.isEmpty()) << cancel;
        if (cancel) {
            EXPECT_EQ(data, nullptr);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->featureCount(), 80000u);
            EXPECT_EQ(data->vertexCount(), 400000u);
        }
    }

    // The assembly's own last step, boxes and index, stops as well.
    FeatureDataAssembly assembly(3, 1, 1, 1);
    const std::array<double, 6> xy { 0, 0, 1, 0, 0, 1 };
    std::copy(xy.begin(), xy.end(), assembly.coordinates().begin());
    const std::array<std::uint32_t, 2> ringStarts { 0, 3 }, starts { 0, 1 };
    std::copy(ringStarts.begin(), ringStarts.end(), assembly.ringStarts().begin());
    std::copy(starts.begin(), starts.end(), assembly.partRingStarts().begin());
    std::copy(starts.begin(), starts.end(), assembly.featurePartStarts().begin());
    assembly.partKinds()[0] = PartKind::Polygon;
    const std::atomic<bool> cancelled { true };
    EXPECT_EQ(assembly.finish(&cancelled), nullptr);
}

} // namespace

namespace {

TEST(Sources, GdalMessagesKeepTheFirstFailureAndEveryWarning)
{
    GdalMessages messages;
    CPLError(CE_Warning, CPLE_AppDefined, "first warning");
    CPLError(CE_Failure, CPLE_AppDefined, "GeoJSON object too complex/large");
    CPLError(CE_Failure, CPLE_AppDefined, "Failed to read GeoJSON data");
    CPLError(CE_Warning, CPLE_AppDefined, "first warning");
    for (int i = 0; i < 1000; ++i)
        CPLError(CE_Warning, CPLE_AppDefined, "warning %d", i);
    CPLError(CE_Warning, CPLE_AppDefined, "%s", std::string(100000, 'w').c_str());
    EXPECT_EQ(messages.firstError(), QStringLiteral("GeoJSON object too complex/large"));
    ASSERT_GE(messages.warnings().size(), 2);
    EXPECT_EQ(messages.warnings()[0], QStringLiteral("first warning"));
    EXPECT_EQ(messages.warnings()[1], QStringLiteral("warning 0"));
    // A hostile file's flood of warnings makes a message of a few lines, not of megabytes.
    EXPECT_LT(messages.summary().size(), 2000);
    EXPECT_TRUE(messages.summary().startsWith(QStringLiteral("GeoJSON object too complex")));
    EXPECT_TRUE(messages.summary().endsWith(QStringLiteral("more warnings")));
}

} // namespace

namespace {

TEST(Sources, CoordinateSystemsThatSourcesDeclareAreCheckedAtLoad)
{
    Workspace ws;
    // One PROJ does not know: GeoJSON's default is read, and the load says what PROJ said.
    ws.write(QStringLiteral("unknown.geojson"),
        R"({ "type": "FeatureCollection",
             "crs": { "type": "name", "properties": { "name": "EPSG:99999" } },
             "features": [ { "type": "Feature", "properties": {},
                             "geometry": { "type": "Point", "coordinates": [1, 2] } } ] })");
    const DocumentContent unknown = loadOver(ws, QStringLiteral("unknown.geojson"));
    ASSERT_TRUE(onlyLayer(unknown).isAvailable()) << onlyLayer(unknown).problem.toStdString();
    EXPECT_EQ(unknown.warnings
                  .filter(QStringLiteral(
                      "the file's coordinate system was not understood (PROJ: crs not found)"))
                  .size(),
        1)
        << unknown.warnings.join(QLatin1Char('\n')).toStdString();

    // A .prj that GDAL cannot parse: read as longitudes and latitudes with a word, or as the
    // document says, never a failed read.
    writeVectorFile(ws.path(QStringLiteral("broken.shp")), "ESRI Shapefile", 4326,
        { "POINT (1 2)", "POINT (3 4)" });
    ws.write(QStringLiteral("broken.prj"), "GEOGCS[broken");
    for (const QByteArray &extra : { QByteArray(), QByteArray(R"("sourceCrs": "EPSG:4326")") }) {
        const DocumentContent broken = loadOver(ws, QStringLiteral("broken.shp"), extra);
        ASSERT_TRUE(onlyLayer(broken).isAvailable())
            << extra.constData() << ": " << onlyLayer(broken).problem.toStdString();
        EXPECT_EQ(onlyLayer(broken).data->featureBounds(1), ExtentRect(3, 4, 3, 4));
        EXPECT_EQ(
            broken.warnings.filter(QStringLiteral("coordinate system was not understood")).size(),
            extra.isEmpty() ? 1 : 0)
            << broken.warnings.join(QLatin1Char('\n')).toStdString();
    }

    // One of heights alone: nothing of the file can be drawn by it, unless the document says
    // what its coordinates are.
    const QString heights = pointsFile(ws, QStringLiteral("heights.gpkg"), 3);
    runSql(heights,
        { "INSERT INTO gpkg_spatial_ref_sys VALUES ('EGM96 height', 5773, 'EPSG', 5773, "
          "'VERT_CS[\"EGM96 height\",VERT_DATUM[\"EGM96 geoid\",2005],UNIT[\"metre\",1],"
          "AXIS[\"Up\",UP],AUTHORITY[\"EPSG\",\"5773\"]]', NULL)",
            "UPDATE gpkg_contents SET srs_id = 5773",
            "UPDATE gpkg_geometry_columns SET srs_id = 5773" });
    const DocumentContent vertical = loadOver(ws, QStringLiteral("heights.gpkg"));
    EXPECT_FALSE(onlyLayer(vertical).isAvailable());
    EXPECT_TRUE(onlyLayer(vertical).problem.contains(
        QStringLiteral("\"EGM96 height\" (EPSG:5773) is a vertical coordinate system")))
        << onlyLayer(vertical).problem.toStdString();
    const DocumentContent overridden
        = loadOver(ws, QStringLiteral("heights.gpkg"), R"("sourceCrs": "EPSG:4326")");
    ASSERT_TRUE(onlyLayer(overridden).isAvailable()) << onlyLayer(overridden).problem.toStdString();
    EXPECT_EQ(onlyLayer(overridden).data->featureCount(), 3u);
}

TEST(Sources, GeoPackageWhoseOwnTableIsAViewIsNotOpened)
{
    // GDAL reads gpkg_contents while it opens the file, before any bound can be set on it.
    Workspace ws;
    const QString path = pointsFile(ws, QStringLiteral("meta.gpkg"), 3);
    runSql(path,
        { "ALTER TABLE gpkg_contents RENAME TO contents",
            "CREATE VIEW gpkg_contents AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
            "FROM r) SELECT c.* FROM contents c, r WHERE r.n < 0" });
    const DocumentContent content = loadOver(ws, QStringLiteral("meta.gpkg"));
    EXPECT_FALSE(onlyLayer(content).isAvailable());
    EXPECT_TRUE(onlyLayer(content).problem.contains(QStringLiteral("gpkg_contents is a view")))
        << onlyLayer(content).problem.toStdString();
}

} // namespace
