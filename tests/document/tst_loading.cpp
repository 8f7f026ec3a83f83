// Reading documents in full: every data format, reprojection, unavailable layers, the page
// built from a document, and copies of a loaded map.

#include "DocumentFixtures.h"
#include "components/RuntimeError.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/Copier.h"
#include "orvada/model/ElementList.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/GraphicElement.h"
#include "orvada/model/PageLayout.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeVectorFile;

namespace {

const Layer &onlyLayer(const DocumentContent &content)
{
    return content.page->focusGeoMap()->layers().at(0);
}

DocumentContent load(const Workspace &ws, const QByteArray &text)
{
    const QString path = ws.write(QStringLiteral("doc.gvd"), text);
    QString why;
    EXPECT_TRUE(validateDocument(path, &why)) << why.toStdString();
    return readDocument(path);
}

// What the mixed fixture below must read as, whatever the format.
void expectMixedGeometry(const FeatureData &d)
{
    ASSERT_EQ(d.featureCount(), 5u);
    // point
    EXPECT_EQ(d.partKind(d.featurePartStart(0)), PartKind::Points);
    // line with Z: the Z is dropped
    EXPECT_EQ(d.partKind(d.featurePartStart(1)), PartKind::Line);
    EXPECT_EQ(d.ringStart(d.partRingStart(d.featurePartStart(1)) + 1)
            - d.ringStart(d.partRingStart(d.featurePartStart(1))),
        3u);
    // polygon with a hole: one part, two rings
    const auto polygonPart = d.featurePartStart(2);
    EXPECT_EQ(d.featurePartStart(3) - polygonPart, 1u);
    EXPECT_EQ(d.partKind(polygonPart), PartKind::Polygon);
    EXPECT_EQ(d.partRingStart(polygonPart + 1) - d.partRingStart(polygonPart), 2u);
    // multipolygon: two parts
    EXPECT_EQ(d.featurePartStart(4) - d.featurePartStart(3), 2u);
    // collection of a point and a line: two parts of their kinds
    const auto collection = d.featurePartStart(4);
    EXPECT_EQ(d.featurePartStart(5) - collection, 2u);
    EXPECT_EQ(d.partKind(collection), PartKind::Points);
    EXPECT_EQ(d.partKind(collection + 1), PartKind::Line);
    EXPECT_DOUBLE_EQ(d.featureBounds(0).xMin(), 1);
    EXPECT_DOUBLE_EQ(d.featureBounds(0).yMin(), 2);
}

const std::vector<const char *> MixedWkt = {
    "POINT (1 2)",
    "LINESTRING Z (0 0 5, 1 1 5, 2 0 5)",
    "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))",
    "MULTIPOLYGON (((20 20, 21 20, 21 21, 20 20)), ((30 30, 31 30, 31 31, 30 30)))",
    "GEOMETRYCOLLECTION (POINT (5 5), LINESTRING (6 6, 7 7))",
};

struct Format
{
    const char *driver;
    const char *file;
};

class EachFormat : public ::testing::TestWithParam<Format>
{
};

TEST_P(EachFormat, ReadsEveryKindOfGeometry)
{
    Workspace ws;
    writeVectorFile(
        ws.path(QString::fromLatin1(GetParam().file)), GetParam().driver, 4326, MixedWkt);
    const DocumentContent content = load(ws, documentOver(QString::fromLatin1(GetParam().file)));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    EXPECT_TRUE(content.warnings.isEmpty())
        << content.warnings.join(QLatin1Char('\n')).toStdString();
    expectMixedGeometry(*layer.data);
}

INSTANTIATE_TEST_SUITE_P(Formats, EachFormat,
    ::testing::Values(Format { "GeoJSON", "data.geojson" }, Format { "GPKG", "data.gpkg" },
        Format { "FlatGeobuf", "data.fgb" }),
    [](const auto &info) { return std::string(info.param.driver); });

TEST(Loading, ReadsShapefilePolygonsWithHoles)
{
    // A shapefile holds one kind of geometry a file.
    Workspace ws;
    writeVectorFile(
        ws.path(QStringLiteral("data.shp")), "ESRI Shapefile", 4326, { MixedWkt[2], MixedWkt[3] });
    const DocumentContent content = load(ws, documentOver(QStringLiteral("data.shp")));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    ASSERT_EQ(layer.data->featureCount(), 2u);
    EXPECT_EQ(layer.data->partCount(), 3u);
    EXPECT_EQ(layer.data->ringCount(), 4u);
}

TEST(Loading, ReadsTopoJson)
{
    // GDAL cannot write TopoJSON: a small quantized topology by hand, with a shared arc.
    Workspace ws;
    ws.write(QStringLiteral("topo.json"), R"({
  "type": "Topology",
  "transform": { "scale": [1, 1], "translate": [0, 0] },
  "objects": { "shapes": { "type": "GeometryCollection", "geometries": [
    { "type": "Polygon", "arcs": [[0, 1]] },
    { "type": "LineString", "arcs": [0] },
    { "type": "Point", "coordinates": [4, 5] } ] } },
  "arcs": [ [[0, 0], [10, 0], [0, 10]], [[10, 10], [-10, 0], [0, -10]] ]
})");
    const DocumentContent content = load(ws, documentOver(QStringLiteral("topo.json")));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    ASSERT_EQ(layer.data->featureCount(), 3u);
    EXPECT_EQ(layer.data->partKind(0), PartKind::Polygon);
    EXPECT_EQ(layer.data->featureBounds(0), ExtentRect(0, 0, 10, 10));
    EXPECT_EQ(layer.data->partKind(2), PartKind::Points);
    EXPECT_EQ(layer.data->featureBounds(2), ExtentRect(4, 5, 4, 5));
}

TEST(Loading, LinearisesCurves)
{
    Workspace ws;
    writeVectorFile(ws.path(QStringLiteral("curves.gpkg")), "GPKG", 4326,
        { "CIRCULARSTRING (0 0, 1 1, 2 0)", "CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))" });
    const DocumentContent content = load(ws, documentOver(QStringLiteral("curves.gpkg")));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    ASSERT_EQ(layer.data->featureCount(), 2u);
    EXPECT_EQ(layer.data->partKind(0), PartKind::Line);
    EXPECT_GT(layer.data->ringStart(1), 10u); // many vertices along the arc
    EXPECT_NEAR(layer.data->featureBounds(0).yMax(), 1, 1e-3);
    EXPECT_EQ(layer.data->partKind(1), PartKind::Polygon);
}

TEST(Loading, ReadsInlineFeatures)
{
    Workspace ws;
    const DocumentContent content = load(ws, R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ { "features": [
      { "type": "Point", "coordinates": [1, 2, 99] },
      { "type": "Feature", "properties": { "a": 1 }, "id": 7,
        "geometry": { "type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[2, 2], [3, 3]]] } },
      { "type": "Feature", "properties": null, "geometry": null },
      { "type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 0]], [[1, 1], [2, 1], [2, 2], [1, 1]]] },
      { "type": "GeometryCollection", "geometries": [ { "type": "MultiPoint", "coordinates": [[5, 5], [6, 6]] } ] }
  ] } ] } ], "focusMap": "M" })");
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable());
    EXPECT_EQ(layer.name, QStringLiteral("Layer 1"));
    const FeatureData &d = *layer.data;
    ASSERT_EQ(d.featureCount(), 4u); // the feature without geometry holds nothing
    EXPECT_EQ(d.featureBounds(0), ExtentRect(1, 2, 1, 2));
    EXPECT_EQ(d.featurePartStart(2) - d.featurePartStart(1), 2u);
    EXPECT_EQ(
        d.partRingStart(d.featurePartStart(2) + 1) - d.partRingStart(d.featurePartStart(2)), 2u);
    EXPECT_EQ(d.featureBounds(3), ExtentRect(5, 5, 6, 6));
}

TEST(Loading, CutsAtTheAntimeridian)
{
    // Data made for a globe crosses the antimeridian the short way; drawn flat, such an edge
    // would run across the whole map.
    Workspace ws;
    const DocumentContent content = load(ws, R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ { "features": [
      { "type": "Polygon", "coordinates": [[[170, -10], [-170, -10], [-170, 10], [170, 10], [170, -10]],
                                           [[175, -5], [179, -5], [179, 5], [175, 5], [175, -5]]] },
      { "type": "LineString", "coordinates": [[170, 0], [-170, 20]] },
      { "type": "Polygon", "coordinates": [[[-180, -80], [0, -85], [180, -80], [180, -90], [-180, -90], [-180, -80]]] },
      { "type": "Polygon", "coordinates": [[[10, 10], [20, 10], [20, 20], [10, 10]]] }
  ] } ] } ], "focusMap": "M" })");
    const FeatureData &d = *onlyLayer(content).data;
    ASSERT_EQ(d.featureCount(), 4u);
    for (double v : d.coordinates())
        EXPECT_LE(std::abs(v), 180);
    // The polygon falls into two, the east one keeping its hole.
    ASSERT_EQ(d.featurePartStart(1) - d.featurePartStart(0), 2u);
    EXPECT_EQ(d.featureBounds(0), ExtentRect(-180, -10, 180, 10));
    EXPECT_EQ(d.partRingStart(1) - d.partRingStart(0), 2u); // east: outline and hole
    EXPECT_EQ(d.partRingStart(2) - d.partRingStart(1), 1u);
    // The line ends at the antimeridian, half way up, and goes on from the other side.
    ASSERT_EQ(d.featurePartStart(2) - d.featurePartStart(1), 2u);
    const std::uint32_t end = d.ringStart(d.partRingStart(d.featurePartStart(1)) + 1);
    EXPECT_DOUBLE_EQ(d.coordinates()[2 * (end - 1)], 180);
    EXPECT_DOUBLE_EQ(d.coordinates()[2 * (end - 1) + 1], 10);
    // A ring round the pole keeps its place, and one far from the antimeridian stays as it was.
    EXPECT_EQ(d.featurePartStart(3) - d.featurePartStart(2), 1u);
    EXPECT_EQ(d.featureBounds(2), ExtentRect(-180, -90, 180, -80));
    EXPECT_EQ(d.featureBounds(3), ExtentRect(10, 10, 20, 20));
}

TEST(Loading, CutsWhereTheMapItIsReadForHasItsSeam)
{
    // A map centred away from Greenwich has its edges on the meridian opposite its centre;
    // what crosses that meridian is cut there, so that it ends at one edge and goes on from the
    // other, while what crosses the antimeridian is drawn whole in the map's middle.
    const struct
    {
        const char *crs;
        const char *ring;
        std::uint32_t parts;
    } cases[] = {
        { "+proj=eqc +lon_0=180 +datum=WGS84",
            "[[-10, 10], [10, 10], [10, 20], [-10, 20], [-10, 10]]", 2 },
        { "+proj=eqc +lon_0=180 +datum=WGS84",
            "[[170, 10], [-170, 10], [-170, 20], [170, 20], [170, 10]]", 1 },
        { "EPSG:3832", "[[-40, 10], [-20, 10], [-20, 20], [-40, 20], [-40, 10]]", 2 },
        { "EPSG:3832", "[[170, 10], [-170, 10], [-170, 20], [170, 20], [170, 10]]", 1 },
        { "+proj=robin +lon_0=-100 +datum=WGS84",
            "[[70, -5], [90, -5], [90, 5], [70, 5], [70, -5]]", 2 },
        { "EPSG:3857", "[[-10, 10], [10, 10], [10, 20], [-10, 20], [-10, 10]]", 1 },
        { "EPSG:3857", "[[170, 10], [-170, 10], [-170, 20], [170, 20], [170, 10]]", 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.crs) + " " + c.ring);
        Workspace ws;
        QByteArray text
            = documentOver(QStringLiteral("unused.geojson"), QString::fromLatin1(c.crs));
        text.replace(R"("source": "unused.geojson")",
            QByteArray(R"("features": [ { "type": "Polygon", "coordinates": [)") + c.ring
                + "] } ]");
        const DocumentContent content = load(ws, text);
        const FeatureData &d = *onlyLayer(content).data;
        ASSERT_EQ(d.featureCount(), 1u);
        EXPECT_EQ(d.featurePartStart(1), c.parts);
        // Every piece lies on its own side of the map, some 2 000 km wide: none spans the
        // 34 000 km or more of the map's width.
        for (std::uint32_t p = 0; p < d.partCount(); ++p) {
            double lo = 1e300, hi = -1e300;
            for (auto v = d.ringStart(d.partRingStart(p)); v < d.ringStart(d.partRingStart(p + 1));
                 ++v) {
                lo = std::min(lo, d.coordinates()[2 * v]);
                hi = std::max(hi, d.coordinates()[2 * v]);
            }
            EXPECT_LT(hi - lo, 5e6) << "part " << p;
        }
    }
}

TEST(Loading, CompoundSystemsDrawAsTheirHorizontalPart)
{
    // A system with heights beside its horizontal part (a compound one, or a bound one that
    // carries its way to WGS 84) is read and drawn in that part: the same coordinates, the
    // same cut at the map's seam and at the antimeridian, the same bound on how far out a
    // point may lie.
    const QByteArray rings[] = {
        "[[170, 10], [-170, 10], [-170, 20], [170, 20], [170, 10]]", // across the antimeridian
        "[[-40, 10], [-20, 10], [-20, 20], [-40, 20], [-40, 10]]", // across -30, a seam
        "[[4, 51], [6, 51], [6, 53], [4, 53], [4, 51]]",
    };
    const struct
    {
        const char *mapCrs, *sourceCrs; // with heights
        const char *horizontalMapCrs, *horizontalSourceCrs;
    } cases[] = {
        { "EPSG:3832+5773", "EPSG:4326", "EPSG:3832", "EPSG:4326" },
        { "EPSG:9705", "EPSG:4326", "EPSG:4326", "EPSG:4326" },
        { "EPSG:7415", "EPSG:4326", "EPSG:28992", "EPSG:4326" },
        { "EPSG:3857", "EPSG:4326+5773", "EPSG:3857", "EPSG:4326" },
        { "EPSG:3857", "+proj=longlat +ellps=WGS84 +towgs84=0,0,0 +no_defs", "EPSG:3857",
            "EPSG:4326" },
    };
    auto loaded = [](const char *mapCrs, const char *sourceCrs, const QByteArray &ring) {
        Workspace ws;
        QByteArray text = documentOver(QStringLiteral("unused.geojson"),
            QString::fromLatin1(mapCrs), R"("sourceCrs": ")" + QByteArray(sourceCrs) + "\"");
        text.replace(R"("source": "unused.geojson")",
            R"("features": [ { "type": "Polygon", "coordinates": [)" + ring + "] } ]");
        return load(ws, text);
    };
    for (const auto &c : cases) {
        for (const QByteArray &ring : rings) {
            SCOPED_TRACE(std::string(c.mapCrs) + " from " + c.sourceCrs + ": " + ring.data());
            const DocumentContent heights = loaded(c.mapCrs, c.sourceCrs, ring);
            const DocumentContent flat = loaded(c.horizontalMapCrs, c.horizontalSourceCrs, ring);
            ASSERT_TRUE(onlyLayer(heights).isAvailable())
                << onlyLayer(heights).problem.toStdString();
            const FeatureData &a = *onlyLayer(heights).data;
            const FeatureData &b = *onlyLayer(flat).data;
            EXPECT_EQ(a.partCount(), b.partCount());
            ASSERT_EQ(a.vertexCount(), b.vertexCount());
            for (std::size_t i = 0; i < a.coordinates().size(); ++i)
                EXPECT_NEAR(a.coordinates()[i], b.coordinates()[i], 1e-6) << i;
            EXPECT_EQ(heights.page->focusGeoMap()->visibleBounds(),
                flat.page->focusGeoMap()->visibleBounds());
        }
    }
}

namespace {

    // Whether a point is drawn in a feature: within a part, its exterior counts once and each
    // hole takes one away where they hold the point (the renderer turns them so), and any
    // count but zero fills. A hole counts only in its own part.
    bool filledAt(const FeatureData &d, std::size_t f, double x, double y)
    {
        for (auto p = d.featurePartStart(f); p < d.featurePartStart(f + 1); ++p) {
            int count = 0;
            for (auto r = d.partRingStart(p); r < d.partRingStart(p + 1); ++r) {
                if (fixtures::ringHolds(
                        d.coordinates().data(), d.ringStart(r), d.ringStart(r + 1), x, y))
                    count += r == d.partRingStart(p) ? 1 : -1;
            }
            if (count != 0)
                return true;
        }
        return false;
    }

} // namespace

TEST(Loading, HolesTravelWithTheirOutlineAcrossTheAntimeridian)
{
    // As in a globe's land: a landmass whose outline crosses the antimeridian at its eastern
    // end and holds a lake half the world away. Written twice, the outline starting west of
    // the antimeridian and east of it; the lake stays a lake either way.
    const QByteArray lake = "[[47, 42], [54, 42], [54, 47], [47, 47], [47, 42]]";
    const struct
    {
        QByteArray outline;
        bool eastOfTheAntimeridian; // whether it reaches past it, to 170 degrees west
    } outlines[] = {
        { "[[20, 40], [170, 40], [-170, 40], [-170, 70], [170, 70], [20, 70], [20, 40]]", true },
        { "[[-170, 40], [-170, 70], [170, 70], [20, 70], [20, 40], [170, 40], [-170, 40]]", true },
        // As the globe's data has it: from the antimeridian itself, its first edge running
        // along it.
        { "[[-180, 40], [-180, 70], [170, 70], [20, 70], [20, 40], [170, 40], [180, 40], [-180, "
          "40]]",
            false },
    };
    for (const auto &[outline, east] : outlines) {
        for (const char *crs : { "EPSG:4326", "EPSG:8857" }) {
            Workspace ws;
            QByteArray text
                = documentOver(QStringLiteral("unused.geojson"), QString::fromLatin1(crs));
            text.replace(R"("source": "unused.geojson")",
                R"("features": [ { "type": "Polygon", "coordinates": [)" + outline + ", " + lake
                    + "] } ]");
            const DocumentContent content = load(ws, text);
            EXPECT_TRUE(content.warnings.isEmpty());
            const FeatureData &d = *onlyLayer(content).data;
            SCOPED_TRACE(outline.toStdString() + " in " + crs);
            ASSERT_EQ(d.featureCount(), 1u);
            ASSERT_GE(d.partCount(), 1u);
            // Where the probes lie in the map's coordinates.
            QByteArray probes
                = R"([ { "type": "MultiPoint", "coordinates": [[50, 44], [30, 50], [175, 50], [-175, 50], [-160, 50]] } ])";
            QByteArray probeText
                = documentOver(QStringLiteral("unused.geojson"), QString::fromLatin1(crs));
            probeText.replace(R"("source": "unused.geojson")", R"("features": )" + probes);
            const DocumentContent probed = load(ws, probeText);
            const FeatureData &p = *onlyLayer(probed).data;
            const bool expected[] = { false, true, true, east, false };
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_EQ(
                    filledAt(d, 0, p.coordinates()[2 * i], p.coordinates()[2 * i + 1]), expected[i])
                    << "probe " << i;
        }
    }
}

TEST(Loading, ClosesRingsRoundAPoleAlongThePole)
{
    // As a globe's data has them: a coast that goes once round the world, with, here, a ring
    // just off the pole given as the outline and the coast as its hole. Drawn flat, the land
    // lies between the coast and the pole.
    Workspace ws;
    const DocumentContent content = load(ws, R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ { "features": [
      { "type": "Polygon", "coordinates": [
          [[-180, -89.999], [120, -89.999], [0, -89.999], [-120, -89.999], [-180, -89.999]],
          [[-180, -70], [-60, -65], [60, -72], [179, -70], [-180, -70]]] },
      { "type": "Polygon", "coordinates": [[[-180, 70], [0, 75], [179, 72], [-180, 70]]] }
  ] } ] } ], "focusMap": "M" })");
    const FeatureData &d = *onlyLayer(content).data;
    ASSERT_EQ(d.featureCount(), 2u);
    for (std::size_t i = 0; i < d.coordinates().size(); i += 2) {
        EXPECT_LE(std::abs(d.coordinates()[i]), 180);
        EXPECT_LE(std::abs(d.coordinates()[i + 1]), 90);
    }
    const struct
    {
        std::size_t feature;
        double x, y;
        bool filled;
    } points[] = { { 0, 0, -80, true }, { 0, -170, -85, true }, { 0, 170, -75, true },
        { 0, 0, -60, false }, { 1, 0, 80, true }, { 1, 90, 85, true }, { 1, 0, 60, false } };
    for (const auto &p : points)
        EXPECT_EQ(filledAt(d, p.feature, p.x, p.y), p.filled)
            << p.feature << " at " << p.x << ", " << p.y;
    EXPECT_EQ(d.featureBounds(0).yMin(), -90);
    EXPECT_EQ(d.featureBounds(1).yMax(), 90);
}

struct Known
{
    const char *crs;
    double lon, lat, x, y;
};

TEST(Reprojection, MatchesKnownCoordinates)
{
    const Known cases[] = {
        { "EPSG:3857", 10, 50, 1113194.9079327357, 6446275.841017158 },
        { "EPSG:3035", 10, 52, 4321000, 3210000 }, // the false origin of this projection
        { "EPSG:8857", 0, 0, 0, 0 },
        { "EPSG:4326", 10, 50, 10, 50 }, // no change, longitude stays first
        { "+proj=merc +datum=WGS84", 10, 50, 1113194.9079327357, 6413524.5940 }, // ellipsoidal
    };
    for (const Known &c : cases) {
        Workspace ws;
        const QByteArray point
            = QStringLiteral(R"("features": [ { "type": "Point", "coordinates": [%1, %2] } ])")
                  .arg(c.lon)
                  .arg(c.lat)
                  .toUtf8();
        QByteArray text
            = documentOver(QStringLiteral("unused.geojson"), QString::fromLatin1(c.crs));
        text.replace(R"("source": "unused.geojson")", point);
        const DocumentContent content = load(ws, text);
        const ExtentRect b = onlyLayer(content).data->featureBounds(0);
        EXPECT_NEAR(b.xMin(), c.x, 0.01) << c.crs;
        EXPECT_NEAR(b.yMin(), c.y, 0.01) << c.crs;
    }
}

TEST(Reprojection, EqualEarthScalesByKnownFactor)
{
    // In EPSG:8857 the equator at 180 degrees lies at x = 17243959.06 m.
    Workspace ws;
    QByteArray text = documentOver(QStringLiteral("unused.geojson"), QStringLiteral("EPSG:8857"));
    text.replace(R"("source": "unused.geojson")",
        R"("features": [ { "type": "Point", "coordinates": [180, 0] } ])");
    const DocumentContent content = load(ws, text);
    EXPECT_NEAR(onlyLayer(content).data->featureBounds(0).xMin(), 17243959.06, 1);
}

TEST(Reprojection, HonoursSourceCoordinateSystemAndAxisOrder)
{
    Workspace ws;
    // A GeoPackage in EPSG:4326 (latitude first by its authority) and a FlatGeobuf in
    // EPSG:3035 (northing first): both come out with longitude first.
    writeVectorFile(ws.path(QStringLiteral("geo.gpkg")), "GPKG", 4326, { "POINT (10 52)" });
    writeVectorFile(
        ws.path(QStringLiteral("laea.fgb")), "FlatGeobuf", 3035, { "POINT (4321000 3210000)" });
    for (const char *file : { "geo.gpkg", "laea.fgb" }) {
        const DocumentContent content = load(ws, documentOver(QString::fromLatin1(file)));
        const ExtentRect b = onlyLayer(content).data->featureBounds(0);
        EXPECT_NEAR(b.xMin(), 10, 1e-6) << file;
        EXPECT_NEAR(b.yMin(), 52, 1e-6) << file;
    }
}

TEST(Reprojection, DocumentOverridesSourceCoordinateSystem)
{
    Workspace ws;
    writeVectorFile(
        ws.path(QStringLiteral("none.fgb")), "FlatGeobuf", 0, { "POINT (4321000 3210000)" });
    const DocumentContent content = load(ws,
        documentOver(QStringLiteral("none.fgb"), QStringLiteral("EPSG:4326"),
            R"("sourceCrs": "EPSG:3035")"));
    const ExtentRect b = onlyLayer(content).data->featureBounds(0);
    EXPECT_NEAR(b.xMin(), 10, 1e-6);
    EXPECT_NEAR(b.yMin(), 52, 1e-6);
}

TEST(Reprojection, DropsPointsTheTargetCannotShow)
{
    Workspace ws;
    QByteArray text = documentOver(QStringLiteral("unused.geojson"), QStringLiteral("EPSG:3857"));
    text.replace(R"("source": "unused.geojson")",
        R"("features": [ { "type": "MultiPoint", "coordinates": [[0, 90], [10, 50], [0, -90]] },
                                  { "type": "Point", "coordinates": [0, 90] } ])");
    const DocumentContent content = load(ws, text);
    const FeatureData &d = *onlyLayer(content).data;
    EXPECT_EQ(d.featureCount(), 1u);
    EXPECT_EQ(d.vertexCount(), 1u);
    for (double v : d.coordinates())
        EXPECT_TRUE(std::isfinite(v));
    ASSERT_EQ(content.warnings.size(), 1);
    EXPECT_TRUE(content.warnings[0].contains(QStringLiteral("3 points")))
        << content.warnings[0].toStdString();
}

TEST(Reprojection, RingRoundAPoleTheMapCannotShowIsClippedToWhatItShows)
{
    // Mercator cannot show the poles: a coast round the south pole closes along the last
    // latitude the map shows (where the world is a square), not along the pole, which it would
    // drop, nor along its own last edge; and since the clip is the loader's own, quietly. A
    // map of the north pole shows no latitude so far south: there the land is nothing at all,
    // rather than all that lies north of its coast.
    const QByteArray coast = R"("features": [ { "type": "Polygon",
              "coordinates": [[[-180, -70], [-60, -65], [60, -72], [179, -70], [-180, -70]]] } ])";
    Workspace ws;
    QByteArray text = documentOver(QStringLiteral("unused.geojson"), QStringLiteral("EPSG:3857"));
    text.replace(R"("source": "unused.geojson")", coast);
    DocumentContent content = load(ws, text);
    EXPECT_TRUE(content.warnings.isEmpty())
        << content.warnings.join(QLatin1Char('\n')).toStdString();
    const FeatureData &d = *onlyLayer(content).data;
    ASSERT_EQ(d.featureCount(), 1u);
    for (double v : d.coordinates())
        EXPECT_TRUE(std::isfinite(v));
    const double square = 20037508.342789244;
    EXPECT_NEAR(d.featureBounds(0).yMin(), -square, 1);
    EXPECT_NEAR(d.featureBounds(0).xMin(), -square, 1);
    EXPECT_NEAR(d.featureBounds(0).xMax(), square, 1);
    // Between the coast and the square's edge, land; north of the coast, none.
    EXPECT_TRUE(filledAt(d, 0, 0, -15e6));
    EXPECT_TRUE(filledAt(d, 0, -19e6, -19.9e6));
    EXPECT_FALSE(filledAt(d, 0, 0, -8e6));
    EXPECT_FALSE(filledAt(d, 0, 0, 0));

    text = documentOver(QStringLiteral("unused.geojson"), QStringLiteral("EPSG:3995"));
    text.replace(R"("source": "unused.geojson")", coast);
    content = load(ws, text);
    EXPECT_TRUE(content.warnings.isEmpty())
        << content.warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(onlyLayer(content).data->featureCount(), 0u);
}

TEST(Loading, DropsAndCountsNonFiniteCoordinates)
{
    Workspace ws;
    writeVectorFile(ws.path(QStringLiteral("nan.fgb")), "FlatGeobuf", 4326,
        { "LINESTRING (0 0, 999 1, 2 2, 3 998)", "POINT (1 1)" });
    const DocumentContent content = load(ws, documentOver(QStringLiteral("nan.fgb")));
    const FeatureData &d = *onlyLayer(content).data;
    EXPECT_EQ(d.featureCount(), 2u);
    EXPECT_EQ(d.vertexCount(), 3u);
    ASSERT_EQ(content.warnings.size(), 1);
    EXPECT_TRUE(content.warnings[0].contains(QStringLiteral("2 coordinates that were not finite")))
        << content.warnings[0].toStdString();
}

TEST(Loading, DroppedArcsAndNestingAreCounted)
{
    // GDAL leaves out, without a word, references to arcs that a TopoJSON file does not hold
    // and what the reader would not follow; the load counts them as it counts coordinates.
    Workspace ws;
    ws.write(QStringLiteral("topo.json"), R"({
  "type": "Topology",
  "objects": {
    "shapes": { "type": "GeometryCollection", "geometries": [
      { "type": "Polygon", "arcs": [[0]] },
      { "type": "Polygon", "arcs": [[999]] },
      { "type": "Polygon", "arcs": [[-1000]] },
      { "type": "MultiPolygon", "arcs": [[[2147483648]], [[1e20]]] },
      { "type": "LineString", "arcs": [0.5, -1] } ] },
    "other": { "type": "GeometryCollection", "geometries": [
      { "type": "LineString", "arcs": [7] } ] } },
  "arcs": [ [[0, 0], [10, 0], [0, 10], [-10, -10]] ]
})");
    const DocumentContent topo = load(
        ws, documentOver(QStringLiteral("topo.json"), "EPSG:4326", R"("sourceLayer": "shapes")"));
    const Layer &shapes = onlyLayer(topo);
    ASSERT_TRUE(shapes.isAvailable()) << shapes.problem.toStdString();
    EXPECT_EQ(shapes.data->partCount(), 2u); // the first polygon and the line backwards
    ASSERT_EQ(topo.warnings.size(), 1) << topo.warnings.join('\n').toStdString();
    EXPECT_TRUE(topo.warnings[0].contains(QStringLiteral(
        "5 references to arcs that the file does not hold were dropped (it holds 1)")))
        << topo.warnings[0].toStdString();

    // A point inside a hundred collections, beside one that is not.
    QByteArray deep = R"({ "type": "Point", "coordinates": [1, 2] })";
    for (int i = 0; i < 100; ++i)
        deep = R"({ "type": "GeometryCollection", "geometries": [ )" + deep + " ] }";
    ws.write(QStringLiteral("deep.geojson"),
        R"({ "type": "FeatureCollection", "features": [ { "type": "Feature", "properties": {},
      "geometry": )"
            + deep + R"( }, { "type": "Feature", "properties": {},
      "geometry": { "type": "Point", "coordinates": [3, 4] } } ] })");
    const DocumentContent nested = load(ws, documentOver(QStringLiteral("deep.geojson")));
    ASSERT_TRUE(onlyLayer(nested).isAvailable()) << onlyLayer(nested).problem.toStdString();
    EXPECT_EQ(onlyLayer(nested).data->vertexCount(), 1u);
    ASSERT_EQ(nested.warnings.size(), 1);
    EXPECT_TRUE(nested.warnings[0].contains(
        QStringLiteral("1 geometries nested in collections more than 32 deep were dropped")))
        << nested.warnings[0].toStdString();
}

TEST(Loading, GeoJsonOfOneLargeObjectReads)
{
    // One feature of 1.6 million vertices in 40 MB of text: more than GDAL's own estimate of
    // 200 MiB for one object allows, within what the engine lets it take.
    Workspace ws;
    const QString path = ws.path(QStringLiteral("world.geojson"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                  R"("geometry":{"type":"MultiPolygon","coordinates":[)");
        for (int p = 0; p < 4000; ++p) {
            QByteArray ring = p ? ",[[" : "[[";
            const double cx = -170 + (p % 80) * 4.2, cy = -80 + (p / 80) * 3.2;
            for (int v = 0; v < 400; ++v) {
                const double a = 6.283185307179586 * v / 400;
                ring += QByteArray(v ? "," : "") + "["
                    + QByteArray::number(cx + std::cos(a), 'f', 8) + ","
                    + QByteArray::number(cy + std::sin(a), 'f', 8) + "]";
            }
            out.write(ring + ",[" + QByteArray::number(cx + 1, 'f', 8) + ","
                + QByteArray::number(cy, 'f', 8) + "]]]");
        }
        out.write("]}}]}");
    }
    ASSERT_GT(QFile(path).size(), 30 << 20);
    const DocumentContent content = load(ws, documentOver(QStringLiteral("world.geojson")));
    const Layer &layer = onlyLayer(content);
    ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    EXPECT_EQ(layer.data->featureCount(), 1u);
    EXPECT_EQ(layer.data->vertexCount(), 4000u * 401);
}

TEST(Loading, UnreadableSourcesLeaveLayersUnavailable)
{
    Workspace ws;
    ws.write(QStringLiteral("garbage.geojson"), "this is not JSON");
    ws.write(QStringLiteral("empty.fgb"), "");
    QDir().mkpath(ws.path(QStringLiteral("folder.geojson")));
    writeVectorFile(ws.path(QStringLiteral("one.gpkg")), "GPKG", 4326, { "POINT (1 2)" });
    ws.write(QStringLiteral("good.geojson"), R"({ "type": "FeatureCollection", "features": [
        { "type": "Feature", "properties": {}, "geometry": { "type": "Point", "coordinates": [1, 2] } } ] })");
    const DocumentContent content = load(ws, R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [
      { "name": "missing", "source": "missing.geojson" },
      { "name": "garbage", "source": "garbage.geojson" },
      { "name": "empty", "source": "empty.fgb" },
      { "name": "folder", "source": "folder.geojson" },
      { "name": "zero", "source": "/dev/zero", "driver": "GeoJSON" },
      { "name": "wrong driver", "source": "one.gpkg", "driver": "FlatGeobuf" },
      { "name": "no such layer", "source": "one.gpkg", "sourceLayer": "roads" },
      { "name": "good", "source": "good.geojson" } ] } ],
  "focusMap": "M" })");
    const auto &layers = content.page->focusGeoMap()->layers();
    ASSERT_EQ(layers.size(), 8u);
    for (std::size_t i = 0; i + 1 < layers.size(); ++i) {
        EXPECT_FALSE(layers[i].isAvailable()) << layers[i].name.toStdString();
        EXPECT_FALSE(layers[i].problem.isEmpty()) << layers[i].name.toStdString();
    }
    EXPECT_TRUE(layers[6].problem.contains(QStringLiteral("roads")))
        << layers[6].problem.toStdString();
    EXPECT_TRUE(layers.back().isAvailable());
    EXPECT_EQ(content.warnings.size(), 7);
    for (const QString &w : content.warnings)
        EXPECT_TRUE(w.contains(QStringLiteral("unavailable"))) << w.toStdString();
    EXPECT_TRUE(content.page->focusGeoMap()->hasData());
}

TEST(Loading, FirstLayerWithGeometryIsTheDefault)
{
    Workspace ws;
    const QString path = ws.path(QStringLiteral("mixed.gpkg"));
    {
        initialiseDataAccess();
        GDALDriver *gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
        GDALDatasetUniquePtr dataset(
            gpkg->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
        dataset->CreateLayer("a_table", nullptr, wkbNone, nullptr);
        OGRSpatialReference srs;
        srs.importFromEPSG(4326);
        OGRLayer *points = dataset->CreateLayer("points", &srs, wkbPoint, nullptr);
        OGRFeature feature(points->GetLayerDefn());
        feature.SetGeometryDirectly(new OGRPoint(3, 4));
        ASSERT_EQ(points->CreateFeature(&feature), OGRERR_NONE);
    }
    const DocumentContent content = load(ws, documentOver(QStringLiteral("mixed.gpkg")));
    ASSERT_TRUE(onlyLayer(content).isAvailable()) << onlyLayer(content).problem.toStdString();
    EXPECT_EQ(onlyLayer(content).data->featureBounds(0), ExtentRect(3, 4, 3, 4));
}

TEST(Loading, PipeBesideAShapefileDoesNotHang)
{
    Workspace ws;
    writeVectorFile(
        ws.path(QStringLiteral("roads.shp")), "ESRI Shapefile", 4326, { "LINESTRING (0 0, 1 1)" });
    const QString dbf = ws.path(QStringLiteral("roads.dbf"));
    ASSERT_TRUE(QFile::remove(dbf));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dbf).constData(), 0600), 0);
    const DocumentContent content = load(ws, documentOver(QStringLiteral("roads.shp")));
    EXPECT_FALSE(onlyLayer(content).isAvailable());
    EXPECT_TRUE(onlyLayer(content).problem.contains(QStringLiteral("roads.dbf")))
        << onlyLayer(content).problem.toStdString();
}

TEST(Loading, SourcesAreRelativeToTheDocumentOrAbsolute)
{
    Workspace ws;
    QDir().mkpath(ws.path(QStringLiteral("data")));
    QDir().mkpath(ws.path(QStringLiteral("other")));
    writeVectorFile(ws.path(QStringLiteral("data/a.fgb")), "FlatGeobuf", 4326, { "POINT (1 2)" });
    writeVectorFile(ws.path(QStringLiteral("other/b.fgb")), "FlatGeobuf", 4326, { "POINT (3 4)" });
    const QByteArray text
        = R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ { "source": "data/a.fgb" }, { "source": "./data/../other/b.fgb" },
                                        { "source": ")"
        + ws.path(QStringLiteral("data/a.fgb")).toUtf8() + R"(" } ] } ],
  "focusMap": "M" })";
    QDir().mkpath(ws.path(QStringLiteral("docs")));
    const DocumentContent content = load(ws, text);
    const auto &layers = content.page->focusGeoMap()->layers();
    ASSERT_EQ(layers.size(), 3u);
    for (const Layer &layer : layers)
        EXPECT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    EXPECT_EQ(layers[0].name, QStringLiteral("a")); // a layer's name defaults to its file's
    EXPECT_EQ(layers[1].data->featureBounds(0), ExtentRect(3, 4, 3, 4));
}

// The bounds of every feature in the order that a plain sequential OGR read gives them.
std::vector<ExtentRect> sequentialBounds(const QString &path)
{
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(QFile::encodeName(path).constData(), GDAL_OF_VECTOR));
    std::vector<ExtentRect> bounds;
    for (auto &feature : *dataset->GetLayer(0)) {
        OGREnvelope e;
        feature->GetGeometryRef()->getEnvelope(&e);
        bounds.emplace_back(e.MinX, e.MinY, e.MaxX, e.MaxY);
    }
    return bounds;
}

TEST(Loading, SplitLayerKeepsFeatureOrder)
{
    // Enough features that a layer that can seek is read in runs on several threads.
    Workspace ws;
    std::vector<std::string> wkt;
    for (int i = 0; i < 50000; ++i) {
        // Within the longitudes and latitudes of the Earth, as its coordinate system says.
        const double x = (i % 500) * 0.7 - 175, y = (i / 500) * 0.8;
        wkt.push_back("POLYGON ((" + std::to_string(x) + " " + std::to_string(y) + ", "
            + std::to_string(x + 0.5) + " " + std::to_string(y) + ", " + std::to_string(x) + " "
            + std::to_string(y + 0.5) + ", " + std::to_string(x) + " " + std::to_string(y) + "))");
    }
    std::vector<const char *> texts;
    for (const auto &w : wkt)
        texts.push_back(w.c_str());
    writeVectorFile(ws.path(QStringLiteral("grid.shp")), "ESRI Shapefile", 4326, texts);
    writeVectorFile(ws.path(QStringLiteral("grid.fgb")), "FlatGeobuf", 4326, texts);
    writeVectorFile(ws.path(QStringLiteral("grid.gpkg")), "GPKG", 4326, texts);
    // With its spatial index a FlatGeobuf stores the features in another order.
    GDALDatasetUniquePtr indexed(GDALDataset::Open(
        QFile::encodeName(ws.path(QStringLiteral("grid.fgb"))).constData(), GDAL_OF_VECTOR));
    GDALDriver *fgb = GetGDALDriverManager()->GetDriverByName("FlatGeobuf");
    const char *options[] = { "SPATIAL_INDEX=YES", nullptr };
    GDALDatasetUniquePtr copy(
        fgb->Create(QFile::encodeName(ws.path(QStringLiteral("indexed.fgb"))).constData(), 0, 0, 0,
            GDT_Unknown, nullptr));
    copy->CopyLayer(indexed->GetLayer(0), "grid", const_cast<char **>(options));
    copy.reset();

    for (const char *file : { "grid.shp", "grid.fgb", "indexed.fgb", "grid.gpkg" }) {
        const QString source = QString::fromLatin1(file);
        std::atomic<int> calls { 0 }; // progress comes from the worker threads
        const QString path = ws.write(QStringLiteral("doc.gvd"), documentOver(source));
        const DocumentContent content = readDocument(path, [&](int, int) { ++calls; });
        const FeatureData &d = *onlyLayer(content).data;
        ASSERT_EQ(d.featureCount(), 50000u) << file;
        EXPECT_EQ(d.vertexCount(), 50000u * 4) << file;
        EXPECT_GE(calls.load(), 1) << file;
        const std::vector<ExtentRect> expected = sequentialBounds(ws.path(source));
        ASSERT_EQ(expected.size(), d.featureCount());
        for (std::size_t i = 0; i < d.featureCount(); ++i)
            ASSERT_EQ(d.featureBounds(i), expected[i]) << file << " feature " << i;
    }
}

const QByteArray PageDocument = R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 11, "height": 8.5, "units": "in" },
  "maps": [
    { "name": "Overview", "crs": "EPSG:8857", "background": "#abcdef",
      "layers": [ { "name": "Dots", "features": [ { "type": "MultiPoint", "coordinates": [[-20, -10], [20, 10]] } ],
                    "visible": false, "style": { "marker": "diamond", "markerSize": 6, "fill": "#ff000080" } } ] },
    { "name": "Detail", "crs": "EPSG:3035", "visibleBoundsLonLat": [0, 45, 20, 55], "layers": [] },
    { "name": "Hidden", "visibleBounds": [0, 0, 1, 1], "layers": [] } ],
  "focusMap": "Hidden",
  "elements": [
    { "type": "rectangle", "place": { "x": 0.25, "y": 0.25, "width": 10.5, "height": 8 }, "fill": "none" },
    { "type": "mapFrame", "id": "o", "map": "Overview", "place": { "x": 0.5, "y": 1, "width": 6, "height": 4 } },
    { "type": "mapFrame", "id": "d", "name": "Detail frame", "map": "Detail", "place": { "x": 7, "y": 1, "width": 3, "height": 4 } },
    { "type": "text", "name": "Title", "text": "Two maps", "place": { "x": 0.5, "y": 0.3, "width": 10, "height": 0.6 } },
    { "type": "legend", "frame": "o", "place": { "x": 0.5, "y": 5.5, "width": 3, "height": 2 } },
    { "type": "scaleBar", "frame": "d", "unit": "mi", "place": { "x": 7, "y": 5.5, "width": 3, "height": 0.4 } },
    { "type": "northArrow", "frame": "d", "place": { "x": 9, "y": 6.5, "width": 0.6, "height": 0.8 } } ] })";

TEST(Page, IsBuiltAsWritten)
{
    Workspace ws;
    const DocumentContent content = load(ws, PageDocument);
    const PageLayout &page = *content.page;
    EXPECT_EQ(page.unit(), PageUnit::Inch);
    EXPECT_EQ(page.pageSize(), QSizeF(11, 8.5));
    ASSERT_EQ(page.maps().size(), 3u);
    EXPECT_EQ(page.maps()[0]->name(), QStringLiteral("Overview")); // in the document's order
    EXPECT_EQ(page.maps()[2]->name(), QStringLiteral("Hidden"));
    EXPECT_EQ(page.focusGeoMap()->name(), QStringLiteral("Hidden"));
    EXPECT_TRUE(page.framesOf(*page.focusGeoMap()).empty());
    EXPECT_EQ(page.focusGeoMap()->visibleBounds(), ExtentRect(0, 0, 1, 1));

    const auto &items = page.elements()->items();
    ASSERT_EQ(items.size(), 7u);
    const ElementKind kinds[]
        = { ElementKind::Rectangle, ElementKind::MapFrame, ElementKind::MapFrame, ElementKind::Text,
              ElementKind::Legend, ElementKind::ScaleBar, ElementKind::NorthArrow };
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i]->kind(), kinds[i]) << i;
    // Places are x, y, width, height in the document and corners in the model.
    EXPECT_EQ(items[2]->place(), ExtentRect(7, 1, 10, 5));

    const auto overviewFrame = std::dynamic_pointer_cast<MapFrameElement>(items[1]);
    const auto detailFrame = std::dynamic_pointer_cast<MapFrameElement>(items[2]);
    EXPECT_EQ(
        overviewFrame->name(), QStringLiteral("Overview")); // a frame's name defaults to its map's
    EXPECT_EQ(detailFrame->name(), QStringLiteral("Detail frame"));
    EXPECT_EQ(std::dynamic_pointer_cast<LegendElement>(items[4])->frame(), overviewFrame);
    EXPECT_EQ(std::dynamic_pointer_cast<ScaleBarElement>(items[5])->frame(), detailFrame);
    EXPECT_EQ(
        std::dynamic_pointer_cast<ScaleBarElement>(items[5])->style().unit, DistanceUnit::Miles);
    EXPECT_EQ(std::dynamic_pointer_cast<NorthArrowElement>(items[6])->frame(), detailFrame);
    EXPECT_EQ(std::dynamic_pointer_cast<RectangleElement>(items[0])->style().fill.alpha(), 0);

    const GeoMap &overview = *overviewFrame->geoMap();
    EXPECT_EQ(overview.crs(), QStringLiteral("EPSG:8857"));
    EXPECT_EQ(overview.background(), QColor(0xab, 0xcd, 0xef));
    const Layer &dots = overview.layers().at(0);
    EXPECT_FALSE(dots.visible);
    EXPECT_EQ(dots.style.marker, MarkerShape::Diamond);
    EXPECT_EQ(dots.style.fill, QColor(255, 0, 0, 0x80));
    // Without bounds a map shows its data.
    EXPECT_TRUE(overview.visibleBounds().xMin() <= dots.data->bounds().xMin());
    EXPECT_TRUE(overview.visibleBounds().xMax() >= dots.data->bounds().xMax());
    // Bounds in degrees cover the rectangle in the map's projection (metres here).
    const ExtentRect detail = detailFrame->geoMap()->visibleBounds();
    EXPECT_GT(detail.width(), 1e6);
    EXPECT_LT(detail.width(), 3e6);
}

TEST(Page, ElementByNameAndContainerWalk)
{
    Workspace ws;
    const DocumentContent content = load(ws, PageDocument);
    const PageLayout &page = *content.page;
    const ElementRef title = page.elementByName(QStringLiteral("Title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title.get(), static_cast<Element *>(page.elements()->items()[3].get()));
    EXPECT_FALSE(page.elementByName(QStringLiteral("title")));

    // Walk the container as the program does, naming every frame after its map meanwhile.
    const ElementContainerRef container = page.Elements();
    container->Reset();
    int count = 0, frames = 0;
    while (const ElementRef element = container->Next()) {
        ++count;
        if (auto frame = std::dynamic_pointer_cast<MapFrameElement>(element)) {
            ++frames;
            frame->setName(frame->geoMap()->name());
        }
    }
    EXPECT_EQ(count, 7);
    EXPECT_EQ(frames, 2);
    const ElementRef detail = page.elementByName(QStringLiteral("Detail"));
    ASSERT_TRUE(detail);
    EXPECT_EQ(std::dynamic_pointer_cast<MapFrameElement>(detail)->geoMap()->name(),
        QStringLiteral("Detail"));
}

TEST(Page, CopyOfLoadedMapIsIndependent)
{
    Workspace ws;
    const DocumentContent content = load(ws, PageDocument);
    const std::shared_ptr<GeoMap> original
        = std::dynamic_pointer_cast<MapFrameElement>(content.page->elements()->items()[1])
              ->geoMap();
    ASSERT_EQ(original->name(), QStringLiteral("Overview"));
    Copier copier;
    const auto copy = std::dynamic_pointer_cast<GeoMap>(copier.Copy(original));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->layers().at(0).data, original->layers().at(0).data); // immutable data shared

    const ExtentRect bounds = original->visibleBounds();
    copy->setName(QStringLiteral("Changed"));
    copy->setVisibleBounds({ 0, 0, 1, 1 });
    auto layers = copy->layers();
    layers[0].style.fill = Qt::green;
    layers[0].visible = true;
    layers.push_back(Layer {});
    copy->setLayers(layers);
    EXPECT_EQ(original->name(), QStringLiteral("Overview"));
    EXPECT_EQ(original->visibleBounds(), bounds);
    ASSERT_EQ(original->layers().size(), 1u);
    EXPECT_EQ(original->layers()[0].style.fill, QColor(255, 0, 0, 0x80));
    EXPECT_FALSE(original->layers()[0].visible);

    original->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(copy->name(), QStringLiteral("Changed"));
}

TEST(Builtin, StartDocumentShowsTheWorld)
{
    const DocumentContent content = readBuiltinStartDocument();
    ASSERT_TRUE(content.page);
    EXPECT_TRUE(content.warnings.isEmpty())
        << content.warnings.join(QLatin1Char('\n')).toStdString();
    const auto focus = content.page->focusGeoMap();
    EXPECT_EQ(focus->crs(), QStringLiteral("EPSG:8857"));
    ASSERT_EQ(focus->layers().size(), 1u);
    ASSERT_TRUE(focus->layers()[0].isAvailable()) << focus->layers()[0].problem.toStdString();
    EXPECT_EQ(focus->layers()[0].data->featureCount(), 177u);
    EXPECT_EQ(content.page->framesOf(*focus).size(), 1u);
    // Equal Earth spans about 34 500 km from east to west.
    EXPECT_NEAR(focus->visibleBounds().width(), 2 * 17243959.06, 1e5);
    // Twice in a row: the resource copy is made once.
    EXPECT_EQ(
        readBuiltinStartDocument().page->focusGeoMap()->layers()[0].data->featureCount(), 177u);
}

TEST(Samples, EveryShippedSampleLoads)
{
    const QDir samples(QStringLiteral(VIEWER_SAMPLES_DIR));
    const QStringList documents = samples.entryList({ QStringLiteral("*.gvd") }, QDir::Files);
    ASSERT_FALSE(documents.isEmpty());
    for (const QString &name : documents) {
        const QString path = samples.filePath(name);
        QString why;
        ASSERT_TRUE(validateDocument(path, &why)) << why.toStdString();
        const DocumentContent content = readDocument(path);
        int unavailable = 0;
        for (const auto &map : content.page->maps()) {
            for (const Layer &layer : map->layers()) {
                if (!layer.isAvailable())
                    ++unavailable;
                else
                    EXPECT_GT(layer.data->featureCount(), 0u)
                        << name.toStdString() << ": " << layer.name.toStdString();
            }
        }
        // Only the sample about a missing source has an unavailable layer, and only one.
        EXPECT_EQ(unavailable, name.contains(QStringLiteral("missing")) ? 1 : 0)
            << name.toStdString();
        EXPECT_EQ(content.warnings.size(), unavailable)
            << content.warnings.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace

namespace {

TEST(Reprojection, BoundsInDegreesCoverTheirWholeBox)
{
    // Given in degrees, a box covers in the map's projection as far as any of its points
    // reaches, its middle as well as its edges, and never the huge numbers a projection gives
    // for points it cannot show (a pole in Mercator).
    const struct
    {
        const char *crs;
        QByteArray box;
        ExtentRect expected;
        double tolerance;
    } cases[] = {
        { "EPSG:3857", "[-180, -90, 180, 90]",
            { -20037508.34, -19971868.88, 20037508.34, 19971868.88 }, 1e6 },
        { "EPSG:8857", "[-180, -90, 180, 90]", { -17243959.06, -8392927.6, 17243959.06, 8392927.6 },
            1 },
        { "+proj=ortho +lat_0=40 +lon_0=10", "[-180, -90, 180, 90]",
            { -6378137, -6378137, 6378137, 6378137 }, 1e5 },
        { "EPSG:3031", "[-180, -90, 180, -60]", { -3.36e6, -3.36e6, 3.36e6, 3.36e6 }, 5e4 },
        // East less than west reaches across the antimeridian: the Pacific, framed in maps
        // centred there, and in maps centred on Greenwich, where it lies at both edges.
        { "+proj=eqc +lon_0=180 +datum=WGS84", "[120, -50, -70, 10]",
            { -6679169.45, -5565974.54, 12245143.99, 1113194.91 }, 1 },
        { "EPSG:3832", "[120, -50, -70, 10]", { -3339584.72, -6413524.59, 15584728.71, 1111475.10 },
            10 },
        { "EPSG:4326", "[120, -50, -70, 10]", { -180, -50, 180, 10 }, 1e-9 },
        // The whole world in maps centred away from Greenwich reaches both their edges, on
        // the meridian opposite the centre, which a box round the world has inside it.
        { "+proj=robin +lon_0=150", "[-180, -90, 180, 90]",
            { -17005833.33, -8625154.67, 17005833.33, 8625154.67 }, 1 },
        { "+proj=eqearth +lon_0=-100", "[-180, -90, 180, 90]",
            { -17243959.06, -8392927.6, 17243959.06, 8392927.6 }, 1 },
        { "+proj=eqearth +lon_0=150", "[-90, -90, 170, 90]",
            { -17243959.06, -8392927.6, 17243959.06, 8392927.6 }, 1 },
        { "+proj=eqc +lon_0=0 +datum=WGS84", "[170, 0, -170, 10]",
            { -20037508.34, 0, 20037508.34, 1113194.91 }, 1 },
    };
    for (const auto &c : cases) {
        Workspace ws;
        QByteArray text
            = documentOver(QStringLiteral("unused.geojson"), QString::fromLatin1(c.crs));
        text.replace(R"("source": "unused.geojson")", R"("features": [])");
        text.replace(R"("layers")", R"("visibleBoundsLonLat": )" + c.box + R"(, "layers")");
        const ExtentRect b = load(ws, text).page->focusGeoMap()->visibleBounds();
        EXPECT_NEAR(b.xMin(), c.expected.xMin(), c.tolerance) << c.crs;
        EXPECT_NEAR(b.yMin(), c.expected.yMin(), c.tolerance) << c.crs;
        EXPECT_NEAR(b.xMax(), c.expected.xMax(), c.tolerance) << c.crs;
        EXPECT_NEAR(b.yMax(), c.expected.yMax(), c.tolerance) << c.crs;
    }
}

} // namespace

namespace {

TEST(Loading, WarningsAreReturnedNotPrinted)
{
    // The library reports; the program that asked decides what to show. Standard error is
    // caught around the load itself.
    Workspace ws;
    const QString path
        = ws.write(QStringLiteral("doc.gvd"), documentOver(QStringLiteral("missing.geojson")));
    const QString caught = ws.path(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(QFile::encodeName(caught).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    const DocumentContent content = readDocument(path);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    ASSERT_EQ(content.warnings.size(), 1);
    EXPECT_TRUE(content.warnings[0].contains(QStringLiteral("missing.geojson")));
    QFile printed(caught);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll(), QByteArray());
}

} // namespace
