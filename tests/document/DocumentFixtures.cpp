/*
 * Makes the input for document tests and helps to check the geometry read from it. Workspace holds
 * text files in a temporary folder, two writers create vector and raster data through GDAL, and
 * documentOver composes a JSON document that refers to a source. The makers of files throw
 * std::runtime_error when creation fails, whereas runSql and expectSameChunk report through
 * GoogleTest. A written data set is closed when its owning pointer leaves scope, so it should be
 * opened elsewhere only after the writer has returned.
 */
#include "DocumentFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <stdexcept>

namespace orvada::fixtures {

// QTemporaryDir deletes the folder with its contents when it is destroyed, so paths from this
// workspace are of use only while it lives.
Workspace::Workspace() : m_dir(std::make_unique<QTemporaryDir>())
{
    if (!m_dir->isValid())
        throw std::runtime_error("cannot make a temporary folder");
}

QString Workspace::path(const QString &name) const { return m_dir->filePath(name); }

QString Workspace::write(const QString &name, const QByteArray &text) const
{
    const QString p = path(name);
    // Opening a file does not create its folders, so a name with subfolders needs them made first.
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write a fixture");
    f.write(text);
    return p;
}

QByteArray minimalDocument()
{
    return R"({
  "format": "orvada-map-document",
  "version": 1,
  "page": { "width": 200, "height": 100, "units": "mm" },
  "maps": [ { "name": "A", "layers": [ { "name": "P", "features": [ { "type": "Point", "coordinates": [1, 2] } ] } ] } ],
  "focusMap": "A"
})";
}

} // namespace orvada::fixtures

#include "orvada/document/sources/DataAccess.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

namespace orvada::fixtures {

// An epsg of 0 writes a layer without a reference system. Each text becomes one feature, in the
// order given, with the same label.
void writeVectorFile(
    const QString &path, const char *driverName, int epsg, const std::vector<const char *> &wkt)
{
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (!driver)
        throw std::runtime_error("no such GDAL driver");
    GDALDatasetUniquePtr dataset(
        driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        throw std::runtime_error("cannot create a fixture data set");
    OGRSpatialReference srs;
    if (epsg)
        srs.importFromEPSG(epsg);
    OGRwkbGeometryType type = wkbUnknown;
    // A shapefile holds a single shape type, so the layer takes that of the first geometry. For
    // this driver the list must therefore not be empty and its first text must parse.
    if (QByteArray(driverName) == "ESRI Shapefile") {
        OGRGeometry *first = nullptr;
        OGRGeometryFactory::createFromWkt(wkt.front(), nullptr, &first);
        type = first->getGeometryType();
        OGRGeometryFactory::destroyGeometry(first);
    }
    // Unindexed, a FlatGeobuf keeps the features in the order written.
    const char *options[] = { "SPATIAL_INDEX=NO", nullptr };
    OGRLayer *layer = dataset->CreateLayer("items", epsg ? &srs : nullptr, type,
        QByteArray(driverName) == "FlatGeobuf" ? const_cast<char **>(options) : nullptr);
    if (!layer)
        throw std::runtime_error("cannot create a fixture layer");
    OGRFieldDefn field("label", OFTString);
    layer->CreateField(&field);
    // One transaction: a GeoPackage otherwise commits each feature on its own.
    const bool transaction = dataset->StartTransaction() == OGRERR_NONE;
    for (const char *text : wkt) {
        OGRGeometry *g = nullptr;
        if (OGRGeometryFactory::createFromWkt(text, nullptr, &g) != OGRERR_NONE)
            throw std::runtime_error(std::string("bad WKT in a fixture: ") + text);
        // WKT has no word for them: 999 stands for NaN and 998 for infinity.
        if (auto *line = dynamic_cast<OGRSimpleCurve *>(g)) {
            for (int i = 0; i < line->getNumPoints(); ++i) {
                // For LINESTRING (0 0, 999 1, 998 2) the x values become 0, NaN and infinity. Only
                // simple curves are treated this way: in a point or a polygon 999 stays an
                // ordinary number.
                auto fix = [](double v) {
                    return v == 999 ? std::nan("") : v == 998 ? HUGE_VAL : v;
                };
                line->setPoint(i, fix(line->getX(i)), fix(line->getY(i)));
            }
        }
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("label", "x");
        // The feature takes ownership of g and frees it, so it must not be destroyed here.
        feature.SetGeometryDirectly(g);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            throw std::runtime_error("cannot write a fixture feature");
    }
    // A driver without transactions refuses the start, and its features are then written directly
    // with nothing to commit.
    if (transaction)
        dataset->CommitTransaction();
}

// Stops at the first statement that fails. The assertions leave only this function, so the caller
// carries on after a failure.
void runSql(const QString &path, const std::vector<std::string> &statements)
{
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    for (const std::string &sql : statements) {
        // ExecuteSQL also returns null for statements that yield no rows, so success is read from
        // GDAL's error state, cleared first to keep an earlier error from counting.
        CPLErrorReset();
        dataset->ExecuteSQL(sql.c_str(), nullptr, nullptr);
        ASSERT_EQ(CPLGetLastErrorType(), CE_None) << sql << ": " << CPLGetLastErrorMsg();
    }
}

void expectSameChunk(const GeometryChunk &a, const GeometryChunk &b, const std::string &part)
{
    EXPECT_EQ(a.featureCount(), b.featureCount()) << part;
    // Compared as a plain truth value, so a failure names the part without listing the
    // coordinates.
    EXPECT_TRUE(a.xy == b.xy) << part;
    EXPECT_EQ(a.ringEnd, b.ringEnd) << part;
    EXPECT_EQ(a.partRingEnd, b.partRingEnd) << part;
    EXPECT_EQ(a.partKind, b.partKind) << part;
    EXPECT_EQ(a.featurePartEnd, b.featurePartEnd) << part;
    EXPECT_EQ(a.poleVertices, b.poleVertices) << part;
    EXPECT_EQ(a.nonFinite, b.nonFinite) << part;
    EXPECT_EQ(a.unrepresentable, b.unrepresentable) << part;
}

// Appends the chunks in order as if they had been built as one. The end arrays count from the
// start of their own chunk, so each entry is shifted by what is already there: after a chunk of 4
// vertices, a ring end of 3 becomes 7.
GeometryChunk joined(const std::vector<GeometryChunk> &chunks)
{
    GeometryChunk all;
    for (const GeometryChunk &c : chunks) {
        // Taken before anything is appended, since the inserts below change these sizes. xy holds
        // two numbers per vertex.
        const auto vertices = std::uint32_t(all.xy.size() / 2),
                   rings = std::uint32_t(all.ringEnd.size()),
                   parts = std::uint32_t(all.partKind.size());
        all.xy.insert(all.xy.end(), c.xy.begin(), c.xy.end());
        for (const std::uint32_t e : c.ringEnd)
            all.ringEnd.push_back(vertices + e);
        for (const std::uint32_t e : c.partRingEnd)
            all.partRingEnd.push_back(rings + e);
        all.partKind.insert(all.partKind.end(), c.partKind.begin(), c.partKind.end());
        for (const std::uint32_t e : c.featurePartEnd)
            all.featurePartEnd.push_back(parts + e);
        all.nonFinite += c.nonFinite;
        all.unrepresentable += c.unrepresentable;
        for (const std::uint32_t v : c.poleVertices)
            all.poleVertices.push_back(vertices + v);
    }
    return all;
}

// Even-odd test over the vertices from begin up to, not including, end: each edge crossed to the
// right of the point flips the result. For the square (0,0), (4,0), (4,4), (0,4) and the point
// (1,1) only the edge at x = 4 counts, so the answer is true. An empty range gives false.
bool ringHolds(const double *v, std::uint32_t begin, std::uint32_t end, double x, double y)
{
    bool inside = false;
    // Starting j at the last vertex adds the edge that closes the ring.
    for (auto i = begin, j = end - 1; i < end; j = i++) {
        // The ends must lie on different sides of y, which rules out horizontal edges and so a
        // division by zero. Because the comparison is strict, a vertex at exactly y counts as
        // below, and a crossing there is not counted twice.
        if ((v[2 * i + 1] > y) != (v[2 * j + 1] > y)
            && x < v[2 * j]
                    + (y - v[2 * j + 1]) * (v[2 * i] - v[2 * j]) / (v[2 * i + 1] - v[2 * j + 1]))
            inside = !inside;
    }
    return inside;
}

// The arguments are inserted as they stand, so they must need no JSON escaping; extra holds
// complete members for the layer object, without a leading comma.
QByteArray documentOver(const QString &source, const QString &mapCrs, const QByteArray &extra)
{
    QByteArray layer = R"({ "name": "L", "source": ")" + source.toUtf8() + "\"";
    if (!extra.isEmpty())
        layer += ", " + extra;
    layer += " }";
    return R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 100, "height": 100 },
  "maps": [ { "name": "M", "crs": ")"
        + mapCrs.toUtf8() + R"(", "layers": [ )" + layer + R"( ] } ],
  "focusMap": "M" })";
}

// Whole numbers from 0 to 250, which fit a byte, computed so that a test can predict any cell:
// band 1, column 2, row 3 gives 37 + 6 + 15 = 58. Bands count from 1, as in GDAL.
double rasterCell(int band, int column, int row)
{
    return (band * 37 + column * 3 + row * 5) % 251;
}

void writeGeoTiff(const QString &path, const GeoTiffLayout &layout)
{
    initialiseDataAccess();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::vector<const char *> options;
    for (const std::string &o : layout.options)
        options.push_back(o.c_str());
    // GDAL reads the options up to a null pointer. The entries point into layout.options, which
    // must stay unchanged until Create returns.
    options.push_back(nullptr);
    GDALDatasetUniquePtr dataset(driver->Create(QFile::encodeName(path).constData(), layout.width,
        layout.height, layout.bands, layout.type, const_cast<char **>(options.data())));
    if (!dataset)
        throw std::runtime_error("cannot write a GeoTIFF fixture");
    if (layout.geoTransform) {
        std::array<double, 6> t = *layout.geoTransform;
        dataset->SetGeoTransform(t.data());
    }
    if (layout.epsg) {
        OGRSpatialReference srs;
        srs.importFromEPSG(layout.epsg);
        // Keeps x before y even for systems such as EPSG:4326, whose definition puts latitude
        // first.
        srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        dataset->SetSpatialRef(&srs);
    }
    std::vector<double> cells(std::size_t(layout.width) * std::size_t(layout.height));
    for (int b = 1; b <= layout.bands; ++b) {
        GDALRasterBand *band = dataset->GetRasterBand(b);
        double least = 1e300, greatest = -1e300;
        for (int r = 0; r < layout.height; ++r) {
            for (int c = 0; c < layout.width; ++c) {
                const double v = rasterCell(b, c, r);
                cells[std::size_t(r) * std::size_t(layout.width) + std::size_t(c)] = v;
                least = std::min(least, v);
                greatest = std::max(greatest, v);
            }
        }
        // The cells are handed over as doubles, row by row, and GDAL converts them to the band's
        // own type.
        if (band->RasterIO(GF_Write, 0, 0, layout.width, layout.height, cells.data(), layout.width,
                layout.height, GDT_Float64, 0, 0, nullptr)
            != CE_None)
            throw std::runtime_error("cannot write a GeoTIFF fixture's cells");
        if (layout.noData)
            band->SetNoDataValue(*layout.noData);
        // The extremes come from all cells, including those equal to the no-data value.
        if (layout.statistics) {
            band->SetMetadataItem("STATISTICS_MINIMUM", std::to_string(least).c_str());
            band->SetMetadataItem("STATISTICS_MAXIMUM", std::to_string(greatest).c_str());
        }
        if (layout.palette && b == 1) {
            GDALColorTable table;
            for (short i = 0; i < 256; ++i) {
                // Every index gets its own opaque colour: 100 becomes red 100, green 155, blue 50.
                const GDALColorEntry e { i, short(255 - i), short(i / 2), 255 };
                table.SetColorEntry(i, &e);
            }
            band->SetColorTable(&table);
            band->SetColorInterpretation(GCI_PaletteIndex);
        }
    }
    // Runs after all bands are filled, because overviews are sampled from the cells present at
    // that time. NEAREST picks existing values instead of averaging.
    if (!layout.overviews.empty()
        && dataset->BuildOverviews("NEAREST", int(layout.overviews.size()), layout.overviews.data(),
               0, nullptr, nullptr, nullptr)
            != CE_None)
        throw std::runtime_error("cannot build a GeoTIFF fixture's overviews");
}

} // namespace orvada::fixtures
