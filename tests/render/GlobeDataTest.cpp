// Data made for a globe, loaded and drawn in maps of every kind: polygons over a pole or the
// whole world against a raster reference (the same area rasterised in longitudes and latitudes
// and warped into the map's system by GDAL), Antarctica as a globe's data gives it at every
// outline width, the inked area of an equal-area map whatever its centre, and no seam where a
// fill meets itself across the antimeridian.

#include "orvada/document/MapDocument.h"
#include "orvada/document/sources/DataAccess.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/RenderSnapshot.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdalwarper.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <string>
#include <vector>

using namespace orvada;

namespace {

// A ring of longitudes and latitudes as GeoJSON writes it.
using Ring = std::vector<std::pair<double, double>>;

QByteArray json(const Ring &ring)
{
    QByteArray out = "[";
    for (const auto &[x, y] : ring)
        out += (out.size() > 1 ? ", [" : "[") + QByteArray::number(x, 'g', 17) + ", "
            + QByteArray::number(y, 'g', 17) + "]";
    return out + "]";
}

QByteArray wkt(const Ring &ring)
{
    QByteArray out = "(";
    for (const auto &[x, y] : ring)
        out += (out.size() > 1 ? ", " : "") + QByteArray::number(x, 'g', 17) + " "
            + QByteArray::number(y, 'g', 17);
    return out + ")";
}

// Along a parallel from one longitude to another (either way), a vertex a degree.
void alongParallel(Ring &ring, double lat, double from, double to)
{
    const int steps = int(std::lround(std::abs(to - from)));
    for (int i = 0; i <= steps; ++i)
        ring.emplace_back(from + (to - from) * i / steps, lat);
}

// The world from south to north, a vertex every degree, as a globe's sea or background is
// written.
Ring worldBox(double south = -90, double north = 90)
{
    Ring ring;
    alongParallel(ring, south, -180, 180);
    alongParallel(ring, north, 180, -180);
    ring.push_back(ring.front());
    return ring;
}

// A coast round the south pole, as a globe's data has Antarctica's: from the antimeridian
// east round the world, between 65 and 80 degrees south.
Ring antarcticCoast()
{
    Ring ring;
    for (int lon = -180; lon < 180; lon += 2)
        ring.emplace_back(lon, -72 + 7 * std::sin(lon * M_PI / 45) * std::cos(lon * M_PI / 170));
    ring.emplace_back(ring.front().first + 360, ring.front().second);
    ring.back().first = 180;
    ring.push_back(ring.front());
    return ring;
}

// The same land drawn flat: the coast, then back along the pole.
Ring antarcticLandFlat()
{
    Ring ring = antarcticCoast();
    ring.pop_back();
    ring.emplace_back(180, -90);
    ring.emplace_back(-180, -90);
    ring.push_back(ring.front());
    return ring;
}

// As GDAL reads world-atlas's Antarctica: an outline of no area along -89.999 degrees, round
// the world westwards, with the real coast as its hole.
QByteArray antarcticaAsAGlobeHasIt()
{
    Ring offThePole;
    alongParallel(offThePole, -89.999, -180, 180);
    std::reverse(offThePole.begin(), offThePole.end());
    offThePole.back().first = -180;
    return "[" + json(offThePole) + ", " + json(antarcticCoast()) + "]";
}

struct LoadedMap
{
    MapSnapshot snapshot;
    ExtentRect extent;
    QSize size;
};

// Loads a map of one layer of one inline polygon (rings as GeoJSON coordinates) in crs,
// framed by the box of longitudes and latitudes, at about width pixels.
LoadedMap loadMap(const char *crs, const QByteArray &rings, const char *lonLatBox, int width,
    const char *style = R"({ "fill": "#000000", "outline": "none", "outlineWidth": 0 })")
{
    const QByteArray text = R"({ "format": "orvada-map-document", "version": 1,
      "page": { "width": 100, "height": 100 },
      "maps": [ { "name": "M", "crs": ")"
        + QByteArray(crs) + R"(", "visibleBoundsLonLat": )" + lonLatBox + R"(,
        "layers": [ { "features": [ { "type": "Polygon", "coordinates": )"
        + rings + R"( } ], "style": )" + style + R"( } ] } ],
      "focusMap": "M" })";
    const DocumentContent content = readDocumentText(text, QStringLiteral("globe.gvd"), {});
    EXPECT_TRUE(content.warnings.isEmpty())
        << content.warnings.join(QLatin1Char('\n')).toStdString();
    const GeoMap &map = *content.page->focusGeoMap();
    LoadedMap m { MapSnapshot::of(map), map.visibleBounds(), {} };
    m.size
        = QSize(width, std::max(1, int(std::lround(width * m.extent.height() / m.extent.width()))));
    return m;
}

QImage render(const LoadedMap &m)
{
    return renderMap({ m.snapshot, m.extent, m.size, 1, false })
        .convertToFormat(QImage::Format_ARGB32);
}

// Which pixels hold ink (darker than half).
std::vector<bool> inkOf(const QImage &image)
{
    std::vector<bool> ink(std::size_t(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink[std::size_t(y) * image.width() + x] = qGray(image.pixel(x, y)) < 128;
    return ink;
}

// What GDAL makes of the flat polygons (WKT's rings in longitudes and latitudes, holes cut
// even-odd) in the map's system over its extent: a raster of a tenth of a degree warped into
// it, each pixel taken from the nearest source pixel. With whole set, the whole world: where
// the map shows the Earth.
std::vector<bool> reference(const LoadedMap &m, const char *crs, const QByteArray &polygonWkt)
{
    initialiseDataAccess();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    const int w = 3600, h = 1800;
    GDALDatasetH source = GDALCreate(mem, "", w, h, 1, GDT_Byte, nullptr);
    double sourceTransform[6] = { -180, 360.0 / w, 0, 90, 0, -180.0 / h };
    GDALSetGeoTransform(source, sourceTransform);
    OGRSpatialReferenceH lonLat = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(lonLat, "EPSG:4326");
    OSRSetAxisMappingStrategy(lonLat, OAMS_TRADITIONAL_GIS_ORDER);
    char *lonLatWkt = nullptr;
    OSRExportToWkt(lonLat, &lonLatWkt);
    GDALSetProjection(source, lonLatWkt);
    if (polygonWkt.isEmpty()) {
        GDALFillRaster(GDALGetRasterBand(source, 1), 255, 0);
    } else {
        OGRGeometryH g = nullptr;
        char *text = const_cast<char *>(polygonWkt.constData());
        EXPECT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &g), OGRERR_NONE);
        int band = 1;
        double burn = 255;
        EXPECT_EQ(GDALRasterizeGeometries(
                      source, 1, &band, 1, &g, nullptr, nullptr, &burn, nullptr, nullptr, nullptr),
            CE_None);
        OGR_G_DestroyGeometry(g);
    }
    GDALDatasetH target
        = GDALCreate(mem, "", m.size.width(), m.size.height(), 1, GDT_Byte, nullptr);
    double targetTransform[6] = { m.extent.xMin(), m.extent.width() / m.size.width(), 0,
        m.extent.yMax(), 0, -m.extent.height() / m.size.height() };
    GDALSetGeoTransform(target, targetTransform);
    OGRSpatialReferenceH mapSrs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(mapSrs, crs);
    OSRSetAxisMappingStrategy(mapSrs, OAMS_TRADITIONAL_GIS_ORDER);
    char *mapWkt = nullptr;
    OSRExportToWkt(mapSrs, &mapWkt);
    GDALSetProjection(target, mapWkt);
    // Beyond a map's edge some projections still give a longitude and latitude for a point
    // (outside Equal Earth's outline): a point counts only where it projects back onto itself.
    CPLSetConfigOption("CHECK_WITH_INVERT_PROJ", "YES");
    EXPECT_EQ(GDALReprojectImage(source, lonLatWkt, target, mapWkt, GRA_NearestNeighbour, 0, 0,
                  nullptr, nullptr, nullptr),
        CE_None);
    CPLSetConfigOption("CHECK_WITH_INVERT_PROJ", nullptr);
    std::vector<unsigned char> pixels(std::size_t(m.size.width()) * m.size.height());
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(target, 1), GF_Read, 0, 0, m.size.width(),
                  m.size.height(), pixels.data(), m.size.width(), m.size.height(), GDT_Byte, 0, 0),
        CE_None);
    GDALClose(target);
    GDALClose(source);
    CPLFree(mapWkt);
    CPLFree(lonLatWkt);
    OSRDestroySpatialReference(mapSrs);
    OSRDestroySpatialReference(lonLat);
    std::vector<bool> ink(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        ink[i] = pixels[i] > 127;
    return ink;
}

// The pixels at least margin away from where the map stops showing the Earth (its edge) and
// from the side of the image.
std::vector<bool> awayFromTheEdge(const std::vector<bool> &earth, QSize size, int margin)
{
    std::vector<bool> away(earth.size());
    for (int y = margin; y < size.height() - margin; ++y)
        for (int x = margin; x < size.width() - margin; ++x) {
            bool all = true;
            for (int dy = -margin; dy <= margin && all; ++dy)
                for (int dx = -margin; dx <= margin && all; ++dx)
                    all = earth[std::size_t(y + dy) * size.width() + x + dx];
            away[std::size_t(y) * size.width() + x] = all;
        }
    return away;
}

// Intersection over union of two masks within a third.
double iou(const std::vector<bool> &a, const std::vector<bool> &b, const std::vector<bool> &within)
{
    long long both = 0, either = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!within[i])
            continue;
        both += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either == 0 ? 1 : double(both) / double(either);
}

long long count(const std::vector<bool> &mask)
{
    return std::count(mask.begin(), mask.end(), true);
}

} // namespace

TEST(GlobeData, PolygonsOverAPoleOrTheWorldMatchARasterReference)
{
    const QByteArray world = "[" + json(worldBox()) + "]";
    Ring band { { -180, -80 }, { 180, -80 }, { 180, 80 }, { -180, 80 }, { -180, -80 } };
    // An island across the seam of a map centred on 150 degrees east, and one across the
    // antimeridian, as holes of the world.
    const Ring seamIsland { { -40, 10 }, { -20, 10 }, { -20, 30 }, { -40, 30 }, { -40, 10 } };
    const Ring dateIsland { { 170, -30 }, { -170, -30 }, { -170, -10 }, { 170, -10 },
        { 170, -30 } };
    const Ring dateIslandFlatEast { { 170, -30 }, { 180, -30 }, { 180, -10 }, { 170, -10 },
        { 170, -30 } };
    const Ring dateIslandFlatWest { { -180, -30 }, { -170, -30 }, { -170, -10 }, { -180, -10 },
        { -180, -30 } };
    const QByteArray seas
        = "[" + json(worldBox()) + ", " + json(seamIsland) + ", " + json(dateIsland) + "]";
    const QByteArray seasFlat = "POLYGON (" + wkt(worldBox()) + ", " + wkt(seamIsland) + ", "
        + wkt(dateIslandFlatEast) + ", " + wkt(dateIslandFlatWest) + ")";
    const QByteArray antarctica = "POLYGON (" + wkt(antarcticLandFlat()) + ")";
    const struct
    {
        const char *name;
        const char *crs;
        QByteArray rings;
        QByteArray flat; // the same area drawn flat, as the reference is rasterised
        const char *box;
    } cases[] = {
        { "the world, Pacific-centred Robinson", "+proj=robin +lon_0=150", world,
            "POLYGON (" + wkt(worldBox()) + ")", "[-180, -90, 180, 90]" },
        { "the world, equal-area azimuthal on 50 E", "+proj=laea +lon_0=50 +lat_0=0", world,
            "POLYGON (" + wkt(worldBox()) + ")", "[-180, -90, 180, 90]" },
        { "the world, oblique equal-area azimuthal", "+proj=laea +lon_0=10 +lat_0=40", world,
            "POLYGON (" + wkt(worldBox()) + ")", "[-180, -90, 180, 90]" },
        { "the world, Mollweide on 100 W", "+proj=moll +lon_0=-100", world,
            "POLYGON (" + wkt(worldBox()) + ")", "[-180, -90, 180, 90]" },
        { "the world, south polar", "EPSG:3031", world, "POLYGON (" + wkt(worldBox()) + ")",
            "[-180, -90, 180, -30]" },
        { "the world, north polar", "EPSG:3995", world, "POLYGON (" + wkt(worldBox()) + ")",
            "[-180, 30, 180, 90]" },
        { "the world, Mercator", "EPSG:3857", world, "POLYGON (" + wkt(worldBox()) + ")",
            "[-180, -85, 180, 85]" },
        { "a band written with its four corners, Pacific-centred", "+proj=eqearth +lon_0=150",
            "[" + json(band) + "]", "POLYGON (" + wkt(band) + ")", "[-180, -90, 180, 90]" },
        { "seas with islands across the seam and the antimeridian", "+proj=robin +lon_0=150", seas,
            seasFlat, "[-180, -90, 180, 90]" },
        { "seas with islands, equal-area azimuthal", "+proj=laea +lon_0=50 +lat_0=0", seas,
            seasFlat, "[-180, -90, 180, 90]" },
        { "Antarctica as a globe has it, south polar", "EPSG:3031", antarcticaAsAGlobeHasIt(),
            antarctica, "[-180, -90, 180, -55]" },
        { "Antarctica as a globe has it, Mollweide", "ESRI:54009", antarcticaAsAGlobeHasIt(),
            antarctica, "[-180, -90, 180, 90]" },
        { "Antarctica as a globe has it, north polar", "EPSG:3995", antarcticaAsAGlobeHasIt(),
            antarctica, "[-180, 30, 180, 90]" },
        { "Antarctica as a globe has it, Mercator", "EPSG:3857", antarcticaAsAGlobeHasIt(),
            antarctica, "[-180, -85, 180, 85]" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedMap m = loadMap(c.crs, c.rings, c.box, 400);
        const std::vector<bool> ink = inkOf(render(m));
        const std::vector<bool> expected = reference(m, c.crs, c.flat);
        const std::vector<bool> away = awayFromTheEdge(reference(m, c.crs, {}), m.size, 3);
        EXPECT_GT(count(away), m.size.width() * m.size.height() / 8);
        EXPECT_GE(iou(ink, expected, away), 0.99);
    }
}

TEST(GlobeData, AntarcticaAsAGlobeHasItIsLandAtEveryOutlineWidth)
{
    // Its outline of no area must neither paint the land in the outline's colour (as a thin
    // outline once did) nor take the land away (as a part smaller than a pixel), in polar,
    // world and equal-area maps, with a fill and without one.
    const QRgb fill = qRgb(0xc8, 0xe0, 0xb0);
    const QByteArray land = "POLYGON (" + wkt(antarcticLandFlat()) + ")";
    const struct
    {
        const char *crs, *box;
        int width;
    } maps[] = { { "EPSG:3031", "[-180, -90, 180, -55]", 400 },
        { "ESRI:54009", "[-180, -90, 180, -50]", 800 },
        { "EPSG:4326", "[-180, -90, 180, -50]", 800 },
        { "EPSG:8857", "[-180, -90, 180, -50]", 800 } };
    for (const auto &map : maps) {
        for (const char *fillColour : { "#c8e0b0", "none" }) {
            for (const double width : { 0.1, 0.3, 0.5, 0.75, 1.0, 1.5, 3.0 }) {
                SCOPED_TRACE(std::string(map.crs) + ", fill " + fillColour + ", outline "
                    + std::to_string(width));
                const QByteArray style = R"({ "fill": ")" + QByteArray(fillColour)
                    + R"(", "outline": "#202020", "outlineWidth": )" + QByteArray::number(width)
                    + " }";
                const LoadedMap m = loadMap(
                    map.crs, antarcticaAsAGlobeHasIt(), map.box, map.width, style.constData());
                const QImage image = render(m);
                // Well inside the land, away from its coast and the map's edge, at least a
                // pixel and a half plus the outline's width in.
                const std::vector<bool> inside
                    = awayFromTheEdge(reference(m, map.crs, land), m.size, 2 + int(width * 2));
                long long pixels = 0, outlined = 0, filled = 0;
                for (int y = 0; y < m.size.height(); ++y)
                    for (int x = 0; x < m.size.width(); ++x) {
                        if (!inside[std::size_t(y) * m.size.width() + x])
                            continue;
                        const QRgb c = image.pixel(x, y);
                        ++pixels;
                        outlined += qGray(c) < 128;
                        filled += c == (fillColour[0] == '#' ? fill : qRgb(255, 255, 255));
                    }
                ASSERT_GT(pixels, 1000);
                // The cut's own edges (down the antimeridian, along the pole) are outlined
                // too, a line through the land; nothing more.
                EXPECT_LT(double(outlined) / double(pixels), 0.02);
                EXPECT_GT(double(filled) / double(pixels), 0.95);
            }
        }
    }
}

TEST(GlobeData, AnEqualAreaMapInksTheSameAreaWhereverItIsCentred)
{
    // Seas: the world less an island across the antimeridian, one across the seam of each
    // centre in turn, and a cap of land round the south pole.
    const Ring dateIsland { { 170, -30 }, { -170, -30 }, { -170, -10 }, { 170, -10 },
        { 170, -30 } };
    for (const char *projection : { "+proj=eqearth", "+proj=moll" }) {
        std::vector<long long> areas;
        for (const int centre : { 0, 60, 150, 180, -100, -30 }) {
            const Ring seamIsland { { centre + 170.0, 20 }, { centre + 190.0, 20 },
                { centre + 190.0, 40 }, { centre + 170.0, 40 }, { centre + 170.0, 20 } };
            const QByteArray seas = "[" + json(worldBox(-70, 90)) + ", " + json(dateIsland) + ", "
                + json(seamIsland) + "]";
            const std::string crs = std::string(projection) + " +lon_0=" + std::to_string(centre);
            SCOPED_TRACE(crs);
            const LoadedMap m = loadMap(crs.c_str(), seas, "[-180, -90, 180, 90]", 600);
            areas.push_back(count(inkOf(render(m))));
        }
        const auto [least, most] = std::minmax_element(areas.begin(), areas.end());
        EXPECT_LT(double(*most - *least) / double(*most), 0.01) << projection;
    }
}

TEST(GlobeData, AFillMeetingItselfAcrossTheAntimeridianShowsNoSeam)
{
    // A sea as a globe's data writes it: down the antimeridian on its east side and up it on
    // its west side in long edges, with small bays just before and after them that merging
    // takes away, drawn in a map centred on the Pacific, where the two sides meet in its
    // middle. Well inside the sea every pixel is the fill's colour.
    Ring sea;
    alongParallel(sea, 90, -180, 180);
    for (const auto &p : std::vector<std::pair<double, double>> { { 180, 61 }, { 179.6, 60.6 },
             { 179.7, 60.3 }, { 179.9, 60.1 }, { 180, 60 }, { 180, -60 }, { 179.9, -60.1 },
             { 179.7, -60.3 }, { 179.6, -60.6 }, { 180, -61 } })
        sea.push_back(p);
    alongParallel(sea, -75, 180, -180);
    for (const auto &p : std::vector<std::pair<double, double>> { { -180, -61 }, { -179.6, -60.6 },
             { -179.7, -60.3 }, { -179.9, -60.1 }, { -180, -60 }, { -180, 60 }, { -179.9, 60.1 },
             { -179.7, 60.3 }, { -179.6, 60.6 }, { -180, 61 } })
        sea.push_back(p);
    sea.push_back(sea.front());
    for (const char *crs : { "+proj=robin +lon_0=150", "+proj=laea +lon_0=170 +lat_0=0" }) {
        for (const int width : { 400, 700, 1000 }) {
            SCOPED_TRACE(std::string(crs) + " at " + std::to_string(width));
            const LoadedMap m = loadMap(crs, "[" + json(sea) + "]", "[-180, -90, 180, 90]", width,
                R"({ "fill": "#6090e0", "outline": "none", "outlineWidth": 0 })");
            const QImage image = render(m);
            // The sea less a few degrees round each bay: a bay is no seam.
            QByteArray aroundBays;
            for (const double side : { -1.0, 1.0 })
                for (const double lat : { -60.0, 60.0 }) {
                    const Ring around { { 180 * side, lat - 3 }, { 177 * side, lat - 3 },
                        { 177 * side, lat + 3 }, { 180 * side, lat + 3 }, { 180 * side, lat - 3 } };
                    aroundBays += ", " + wkt(around);
                }
            const std::vector<bool> inside = awayFromTheEdge(
                reference(m, crs, "POLYGON (" + wkt(worldBox(-75, 90)) + aroundBays + ")"), m.size,
                2);
            long long pixels = 0, light = 0;
            for (int y = 0; y < m.size.height(); ++y)
                for (int x = 0; x < m.size.width(); ++x) {
                    if (!inside[std::size_t(y) * m.size.width() + x])
                        continue;
                    ++pixels;
                    light += image.pixel(x, y) != qRgb(0x60, 0x90, 0xe0);
                }
            ASSERT_GT(pixels, width * width / 8);
            EXPECT_EQ(light, 0);
        }
    }
}
