// Data sources that try the reader's bounds: integer keys at the ends of their range, a
// GeoPackage view that never gives a row, sources that hold more than a layer may, reads
// cancelled on the way.

#include "DocumentFixtures.h"
#include "orvada/document/GdalMessages.h"
#include "orvada/document/MapDocument.h"
#include "orvada/document/ReadPlan.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QFile>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <limits>
#include <ogrsf_frmts.h>
#include <string>

using namespace orvada;
using orvada::fixtures::documentOver;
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
