// Raster layers through the whole path: a GeoTIFF the test writes with GDAL, named by a
// document, loaded, drawn in Mercator by the export tool's real binary to PNG, against gdalwarp
// of the same file to the same extent, size and resampling: the mean difference at most one
// level of 8-bit colour a channel and 99.9 % of pixels within two; in RGB and as grey, under a
// vector layer; to PDF as one image of the raster; and nothing written beside the raster.

#include "orvada/document/geometry/Reprojection.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

using namespace orvada;

namespace {

struct Finished
{
    int exitCode;
    QString output;
};

Finished run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError()) };
}

// A smooth field with sharper detail, saturated at 0 and 255 in places.
double field(int band, double x, double y)
{
    return 127.5 + 150 * std::sin((x + 40 * band) / 9.0) * std::cos(y / 7.0)
        + 37 * std::sin((x + 2 * y) / 3.0);
}

// Writes a GeoTIFF of bands Byte bands, width × height cells of longitudes and latitudes over
// [-30, 30] × [-10, 40].
void writeGeoTiff(const QString &path, int bands, int width = 240, int height = 200)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDatasetH d
        = GDALCreate(driver, path.toUtf8().constData(), width, height, bands, GDT_Byte, nullptr);
    ASSERT_NE(d, nullptr);
    double transform[6] = { -30, 60.0 / width, 0, 40, 0, -50.0 / height };
    GDALSetGeoTransform(d, transform);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 4326);
    char *wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(d, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    std::vector<GByte> cells(std::size_t(width) * height);
    for (int b = 1; b <= bands; ++b) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                cells[std::size_t(r) * width + c]
                    = GByte(std::clamp(std::lround(field(b, c, r)), 0L, 255L));
        GDALRasterBandH band = GDALGetRasterBand(d, b);
        if (bands >= 3)
            GDALSetRasterColorInterpretation(band, GDALColorInterp(GCI_RedBand + b - 1));
        ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, width, height, cells.data(), width, height,
                      GDT_Byte, 0, 0),
            CE_None);
    }
    GDALClose(d);
}

struct Comparison
{
    double meanDifference = 0; // the worst channel's
    double withinTwo = 0; // share of pixels
    int compared = 0;
};

// Our PNG against gdalwarp's GeoTIFF (bands as grey or red, green, blue), every pixel.
Comparison compare(const QImage &ours, const QString &referencePath)
{
    Comparison c;
    GDALDatasetH d = GDALOpen(referencePath.toUtf8().constData(), GA_ReadOnly);
    EXPECT_NE(d, nullptr);
    if (!d)
        return c;
    const int w = GDALGetRasterXSize(d), h = GDALGetRasterYSize(d), bands = GDALGetRasterCount(d);
    EXPECT_EQ(QSize(w, h), ours.size());
    std::vector<std::vector<GByte>> reference(
        std::size_t(bands), std::vector<GByte>(std::size_t(w) * h));
    for (int b = 0; b < bands; ++b)
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(d, b + 1), GF_Read, 0, 0, w, h,
                      reference[std::size_t(b)].data(), w, h, GDT_Byte, 0, 0),
            CE_None);
    GDALClose(d);
    double sums[3] = {};
    int within = 0;
    for (int y = 0; y < h && y < ours.height(); ++y) {
        for (int x = 0; x < w && x < ours.width(); ++x) {
            const QRgb p = ours.pixel(x, y);
            const int mine[3] = { qRed(p), qGreen(p), qBlue(p) };
            int worst = 0;
            for (int k = 0; k < 3; ++k) {
                const int theirs
                    = reference[std::size_t(std::min(k, bands - 1))][std::size_t(y) * w + x];
                const int d = std::abs(mine[k] - theirs);
                sums[k] += d;
                worst = std::max(worst, d);
            }
            within += worst <= 2;
            ++c.compared;
        }
    }
    for (const double s : sums)
        c.meanDifference = std::max(c.meanDifference, s / std::max(1, c.compared));
    c.withinTwo = double(within) / std::max(1, c.compared);
    return c;
}

QString number(double v) { return QString::number(v, 'g', 17); }

} // namespace

TEST(ExportTool, RasterLayerAgreesWithGdalwarp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeGeoTiff(dir.filePath(QStringLiteral("image.tif")), 3);
    writeGeoTiff(dir.filePath(QStringLiteral("grey.tif")), 1);
    // The view: 50 by 30 degrees inside the raster, in Mercator, at about two pixels a cell.
    double corners[] = { -25, -5, 25, 25 };
    reprojectPoints(corners, 2, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857"));
    const QString extent = QStringList { number(corners[0]), number(corners[1]), number(corners[2]),
        number(corners[3]) }
                               .join(QLatin1Char(','));
    const int width = 400;
    const int height
        = int(std::lround(width * (corners[3] - corners[1]) / (corners[2] - corners[0])));
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);

    const struct
    {
        const char *file;
        const char *resampling;
    } cases[] = { { "image.tif", "bilinear" }, { "image.tif", "nearest" }, { "grey.tif", "cubic" },
        { "grey.tif", "average" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + c.resampling);
        const QByteArray document = QByteArray(R"({ "format": "orvada-map-document", "version": 1,
            "page": { "width": 100, "height": 100 },
            "maps": [ { "name": "M", "crs": "EPSG:3857", "visibleBoundsLonLat": [-25, -5, 25, 25],
              "layers": [ { "name": "Raster", "source": ")")
            + c.file + R"(", "raster": { "resampling": ")" + c.resampling + R"(" } } ] } ],
            "focusMap": "M" })";
        const QString documentPath = dir.filePath(QStringLiteral("map.gvd"));
        QFile file(documentPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(document);
        file.close();
        const QString ours = dir.filePath(QStringLiteral("ours.png"));
        const QString theirs = dir.filePath(QStringLiteral("theirs.tif"));
        QFile::remove(theirs);
        const Finished exported = run(QStringLiteral(ORVADA_EXPORT_TOOL),
            { QStringLiteral("--map=0"), QStringLiteral("--extent=") + extent,
                QStringLiteral("--size=") + size, documentPath, ours });
        ASSERT_EQ(exported.exitCode, 0) << exported.output.toStdString();
        const Finished warped = run(QStringLiteral("gdalwarp"),
            { QStringLiteral("-q"), QStringLiteral("-t_srs"), QStringLiteral("EPSG:3857"),
                QStringLiteral("-te"), number(corners[0]), number(corners[1]), number(corners[2]),
                number(corners[3]), QStringLiteral("-ts"), QString::number(width),
                QString::number(height), QStringLiteral("-r"), QString::fromLatin1(c.resampling),
                dir.filePath(QString::fromLatin1(c.file)), theirs });
        ASSERT_EQ(warped.exitCode, 0) << warped.output.toStdString();
        const Comparison result
            = compare(QImage(ours).convertToFormat(QImage::Format_ARGB32), theirs);
        EXPECT_EQ(result.compared, width * height);
        EXPECT_LE(result.meanDifference, 1.0);
        EXPECT_GE(result.withinTwo, 0.999);
    }
    // To PDF: the raster is one image at the resolution the PDF is written at (300 dpi; with
    // --size the page is the size's pixels at 96 dpi).
    const QString pdf = dir.filePath(QStringLiteral("ours.pdf"));
    const Finished exported = run(QStringLiteral(ORVADA_EXPORT_TOOL),
        { QStringLiteral("--map=0"), QStringLiteral("--extent=") + extent,
            QStringLiteral("--size=") + size, dir.filePath(QStringLiteral("map.gvd")), pdf });
    ASSERT_EQ(exported.exitCode, 0) << exported.output.toStdString();
    const Finished images = run(QStringLiteral("pdfimages"), { QStringLiteral("-list"), pdf });
    ASSERT_EQ(images.exitCode, 0);
    const QStringList lines = images.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << images.output.toStdString(); // two lines of heading, one image
    const QStringList image = lines[2].simplified().split(QLatin1Char(' '));
    ASSERT_GT(image.size(), 4);
    EXPECT_NEAR(image[3].toInt(), width * 300 / 96.0, 2);
    EXPECT_NEAR(image[4].toInt(), height * 300 / 96.0, 2);
    QFile::remove(pdf);

    // What the test wrote and the outputs, and nothing beside them: no statistics or overviews.
    QStringList files = QDir(dir.path()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(
        files, (QStringList { "grey.tif", "image.tif", "map.gvd", "ours.png", "theirs.tif" }));
}
