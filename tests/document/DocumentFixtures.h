#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace orvada::fixtures {

// A temporary folder for documents and data sources made by a test.
class Workspace
{
public:
    Workspace();

    QString path(const QString &name) const;
    // Writes the text to the file and returns its path.
    QString write(const QString &name, const QByteArray &text) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A minimal valid document whose one map holds one inline point; the parts in braces
// replace the defaults.
QByteArray minimalDocument();

} // namespace orvada::fixtures

#include "orvada/document/geometry/GeometryChunk.h"

#include <array>
#include <cstdint>
#include <gdal.h>
#include <optional>
#include <string>
#include <vector>

namespace orvada::fixtures {

// Everything a read put into its chunks, as one chunk.
GeometryChunk joined(const std::vector<GeometryChunk> &chunks);

// Expects two reads of the same features to have written the same chunk, to the bit; part
// names the case in a failure.
void expectSameChunk(const GeometryChunk &a, const GeometryChunk &b, const std::string &part);

// Writes a vector file with GDAL: one layer "items" of the given coordinate system (an EPSG
// code; 0 for none), one feature per geometry given as WKT.
void writeVectorFile(
    const QString &path, const char *driver, int epsg, const std::vector<const char *> &wkt);

// Runs statements on a GeoPackage through GDAL, whose connection knows the functions that the
// file's triggers call; fails the test on an error.
void runSql(const QString &path, const std::vector<std::string> &statements);

// Whether the ring of x, y pairs xy[2 * begin, 2 * end) holds the point (even-odd).
bool ringHolds(const double *xy, std::uint32_t begin, std::uint32_t end, double x, double y);

// A document with one map in mapCrs whose one layer reads the source; extra goes into the
// layer object (e.g. R"("driver": "GeoJSON")").
QByteArray documentOver(const QString &source, const QString &mapCrs = QStringLiteral("EPSG:4326"),
    const QByteArray &extra = {});

// A GeoTIFF for a test, written with GDAL: every cell of band b (from 1) at column c and row
// r holds rasterCell(b, c, r).
struct GeoTiffLayout
{
    int width = 64, height = 32, bands = 1;
    GDALDataType type = GDT_Float32;
    int epsg = 4326; // 0: no coordinate system
    std::optional<std::array<double, 6>> geoTransform
        = std::array<double, 6> { -180, 360.0 / 64, 0, 90, 0, -180.0 / 32 };
    std::vector<int> overviews; // their factors, e.g. { 2, 4 }: in the file
    std::optional<double> noData;
    bool palette = false; // band 1 through a table of 256 entries, entry i (i, 255 - i, i / 2)
    bool statistics = false; // the file stores each band's least and greatest value
    std::vector<std::string> options; // GDAL's creation options, e.g. "TILED=YES"
};

double rasterCell(int band, int column, int row);
void writeGeoTiff(const QString &path, const GeoTiffLayout &layout);

} // namespace orvada::fixtures
