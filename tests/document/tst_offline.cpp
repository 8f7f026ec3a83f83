// Data that names places on the network, in every way a data file can: a GeoJSON file's
// linked coordinate system, a coordinate system given as a URL in GeoJSON, TopoJSON, a
// GeoPackage and a shapefile's .prj, and "$ref" members. Each loads from the file alone. The
// whole test program runs again under tests/document/offline.sh, which fails on any attempt to
// reach the network, and on any file opened in the folder of the last test here other than
// without blocking, to read, and checked at once: by the load, and by a raster's reads after
// it.

#include "DocumentFixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::runSql;
using orvada::fixtures::Workspace;
using orvada::fixtures::writeVectorFile;

namespace {

const char *const Loopback = "http://127.0.0.1:9/crs.prj";
const char *const HostName = "http://crs.example.com/epsg/4326.prj";

QByteArray geoJson(const QByteArray &crs, const QByteArray &extra = {})
{
    return R"({ "type": "FeatureCollection", )" + extra + R"("crs": )" + crs + R"(,
  "features": [ { "type": "Feature", "properties": { "$ref": "http://127.0.0.1:9/p" },
                  "geometry": { "type": "Point", "coordinates": [1, 2] } } ] })";
}

// What the call writes to the process's standard error, which goes to a file meanwhile.
QByteArray standardErrorOf(const std::function<void()> &call)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    call();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

QByteArray link(const char *url)
{
    return R"({ "type": "link", "properties": { "href": ")" + QByteArray(url)
        + R"(", "type": "proj4" } })";
}

QByteArray named(const char *url)
{
    return R"({ "type": "name", "properties": { "name": ")" + QByteArray(url) + R"(" } })";
}

TEST(Offline, DataNamingUrlsLoadsFromTheFileAlone)
{
    Workspace ws;
    ws.write(QStringLiteral("link-loopback.geojson"), geoJson(link(Loopback)));
    ws.write(QStringLiteral("link-host.geojson"), geoJson(link(HostName)));
    ws.write(QStringLiteral("name-loopback.geojson"), geoJson(named(Loopback)));
    ws.write(QStringLiteral("name-host.geojson"), geoJson(named(HostName)));
    ws.write(QStringLiteral("ref.geojson"),
        geoJson(named("urn:ogc:def:crs:OGC:1.3:CRS84"),
            R"("$ref": "http://127.0.0.1:9/more.json", "$schema": "http://crs.example.com/s", )"));
    ws.write(QStringLiteral("topo.topojson"),
        R"({ "type": "Topology", "crs": )" + link(HostName)
            + R"(, "objects": { "o": { "type": "GeometryCollection", "geometries": [
          { "type": "Point", "coordinates": [1, 2] } ] } }, "arcs": [] })");
    writeVectorFile(ws.path(QStringLiteral("url.gpkg")), "GPKG", 4326, { "POINT (1 2)" });
    runSql(ws.path(QStringLiteral("url.gpkg")),
        { "INSERT INTO gpkg_spatial_ref_sys VALUES ('url', 99999, 'NONE', 99999, "
          "'http://127.0.0.1:9/srs.wkt', NULL)",
            "UPDATE gpkg_contents SET srs_id = 99999",
            "UPDATE gpkg_geometry_columns SET srs_id = 99999" });
    writeVectorFile(ws.path(QStringLiteral("url.shp")), "ESRI Shapefile", 4326, { "POINT (1 2)" });
    ws.write(QStringLiteral("url.prj"), HostName);

    const char *const sources[]
        = { "link-loopback.geojson", "link-host.geojson", "name-loopback.geojson",
              "name-host.geojson", "ref.geojson", "topo.topojson", "url.gpkg", "url.shp" };
    QByteArray layers;
    for (const char *source : sources)
        layers += QByteArray(layers.isEmpty() ? "" : ", ") + R"({ "source": ")" + source + "\" }";
    const QString path = ws.write(QStringLiteral("doc.gvd"),
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [ )"
            + layers + R"( ] } ], "focusMap": "M" })");
    QString why;
    DocumentContent content;
    const QByteArray said = standardErrorOf([&] {
        ASSERT_TRUE(validateDocument(path, &why)) << why.toStdString();
        content = readDocument(path);
    });
    // GDAL's own "ERROR 1:" and "Warning 1:" lines never reach standard error: what matters is
    // in the load's warnings.
    EXPECT_EQ(said, QByteArray());
    const auto &loaded = content.page->focusGeoMap()->layers();
    ASSERT_EQ(loaded.size(), std::size(sources));
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // Read, where the coordinate system is unknown, as longitudes and latitudes.
        ASSERT_TRUE(loaded[i].isAvailable())
            << sources[i] << ": " << loaded[i].problem.toStdString();
        EXPECT_EQ(loaded[i].data->featureBounds(0), ExtentRect(1, 2, 1, 2)) << sources[i];
    }
    // A linked coordinate system, and one that a .prj or a GeoPackage gives as a URL, is named
    // as not fetched, by the layer that names it.
    const QString warnings = content.warnings.join(QLatin1Char('\n'));
    for (const char *expected :
        { R"(layer "link-loopback": http://127.0.0.1:9/crs.prj was not fetched)",
            R"(layer "link-host": http://crs.example.com/epsg/4326.prj was not fetched)",
            R"(layer "url": http://127.0.0.1:9/srs.wkt was not fetched)",
            R"(layer "url": http://crs.example.com/epsg/4326.prj was not fetched)" })
        EXPECT_TRUE(warnings.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                    << warnings.toStdString();
    // Said once a layer, and nothing else of those layers: GDAL's failure to read the URL as a
    // definition is not the user's news.
    EXPECT_EQ(warnings.count(QStringLiteral("srs.wkt")), 1) << warnings.toStdString();
}

TEST(Offline, CoordinateSystemsGivenAsUrlsAreNotFetched)
{
    // PROJ takes the standard's own URLs as names it knows; others it refuses, fetching nothing.
    Workspace ws;
    QString why;
    const QString known = ws.write(QStringLiteral("known.gvd"),
        documentOver(QStringLiteral("a.geojson"),
            QStringLiteral("http://www.opengis.net/def/crs/EPSG/0/3857")));
    EXPECT_TRUE(validateDocument(known, &why)) << why.toStdString();
    for (const char *url : { Loopback, HostName }) {
        const QString path = ws.write(QStringLiteral("url.gvd"),
            documentOver(QStringLiteral("a.geojson"), QString::fromLatin1(url)));
        EXPECT_FALSE(validateDocument(path, &why)) << url;
        const QString source = ws.write(QStringLiteral("source.gvd"),
            documentOver(QStringLiteral("a.geojson"), QStringLiteral("EPSG:4326"),
                R"("sourceCrs": ")" + QByteArray(url) + "\""));
        EXPECT_FALSE(validateDocument(source, &why)) << url;
    }
}

// The folder whose every file offline.sh watches being opened: what the load here opens of it
// must be opened without blocking, to read only, and checked at once on what was opened.
const char *const WatchedFolder = "orvada-watched-opens";

TEST(Offline, EveryFileALoadOpensIsOpenedWithoutBlockingToReadAndChecked)
{
    // Made elsewhere, then moved into the watched folder whole, so that only the load opens
    // anything there: every format with the files beside it, a GeoPackage in WAL mode, a grid
    // and an init file that the document names.
    Workspace ws;
    const QString staging = ws.path(QStringLiteral("staging"));
    QDir().mkpath(staging);
    auto at = [&](const char *name) { return staging + QLatin1Char('/') + QLatin1String(name); };
    writeVectorFile(at("a.shp"), "ESRI Shapefile", 4326, { "POINT (1 2)" });
    writeVectorFile(at("b.gpkg"), "GPKG", 4326, { "POINT (1 2)" });
    writeVectorFile(at("wal.gpkg"), "GPKG", 4326, { "POINT (1 2)" });
    runSql(at("wal.gpkg"), { "PRAGMA journal_mode = WAL" });
    writeVectorFile(at("c.fgb"), "FlatGeobuf", 4326, { "POINT (1 2)" });
    writeVectorFile(at("d.geojson"), "GeoJSON", 4326, { "POINT (1 2)" });
    fixtures::GeoTiffLayout tiff;
    tiff.overviews = { 2 };
    fixtures::writeGeoTiff(at("f.tif"), tiff);
    QFile topo(at("e.topojson"));
    ASSERT_TRUE(topo.open(QIODevice::WriteOnly));
    topo.write(R"({ "type": "Topology", "objects": { "o": { "type": "GeometryCollection",
      "geometries": [ { "type": "Point", "coordinates": [1, 2] } ] } }, "arcs": [] })");
    topo.close();
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/share/proj/ntf_r93.gsb"), at("grid.gsb")));
    QFile init(at("init"));
    ASSERT_TRUE(init.open(QIODevice::WriteOnly));
    init.write("<merc> +proj=merc +ellps=WGS84 <>\n");
    init.close();
    const QString folder = ws.path(QString::fromLatin1(WatchedFolder));
    const QByteArray watched = QFile::encodeName(folder);
    const QByteArray grid = "+proj=longlat +ellps=clrk80ign +nadgrids=" + watched + "/grid.gsb";
    QByteArray layers;
    for (const char *source :
        { "a.shp", "b.gpkg", "wal.gpkg", "c.fgb", "d.geojson", "e.topojson", "f.tif" })
        layers += R"({ "source": ")" + QByteArray(source) + R"(" }, )";
    layers += R"({ "source": "d.geojson", "sourceCrs": ")" + grid + R"(" })";
    QFile doc(at("doc.gvd"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "crs": "+init=)"
        + watched + R"(/init:merc", "layers": [ )" + layers + R"( ] } ], "focusMap": "M" })");
    doc.close();
    ASSERT_TRUE(QDir().rename(staging, folder));

    const QString path = folder + QStringLiteral("/doc.gvd");
    QString why;
    ASSERT_TRUE(validateDocument(path, &why)) << why.toStdString();
    const DocumentContent content = readDocument(path);
    for (const Layer &layer : content.page->focusGeoMap()->layers())
        EXPECT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
    // A raster's cells are read per draw, on the render's threads: each opens the file again.
    const Layer &raster = content.page->focusGeoMap()->layers().at(6);
    ASSERT_TRUE(raster.isRaster());
    for (const int overview : { -1, 0 }) {
        std::thread([&] {
            std::vector<float> cells(16 * 16);
            const int band = 1;
            const RasterRead read = raster.raster->read({ &band, 1 }, QRect(0, 0, 64, 32), overview,
                QSize(16, 16), RasterResampling::Bilinear, nullptr, cells.data());
            EXPECT_TRUE(read.warning.isEmpty()) << read.warning.toStdString();
            EXPECT_FALSE(std::isnan(cells[0]));
        }).join();
    }
    // Moved away before the folder is removed, which would open it again.
    ASSERT_TRUE(QDir().rename(folder, ws.path(QStringLiteral("done"))));
}

} // namespace
