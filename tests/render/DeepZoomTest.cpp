#include "Fixtures.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/PageRenderer.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

// Views a millimetre wide in projected metres and a hundred-millionth of a degree wide in
// geographic coordinates, far from the origin: the edge of a county some 50 km (half a degree)
// across runs through the view, its other corners billions of pixels away. Drawn as an image,
// as vectors and in a page's frame, and by the export tool, the fill ends at the edge.

namespace {

const QColor County(0x8c, 0xb3, 0x6e), Background(0xf4, 0xf1, 0xe8);

struct DeepCase
{
    const char *name;
    const char *crs;
    double east; // the county's east edge
    double north; // a point inside, on the view's centre line
    double size; // the county's size
    double width; // the view's width
};

const DeepCase Cases[] = {
    { "a millimetre in projected metres", "EPSG:3857", -10'812'345.678, 3'865'432.1, 50'000, 1e-3 },
    { "1e-8 degrees", "EPSG:4326", -97.123456789, 32.987654321, 0.5, 1e-8 },
};

std::shared_ptr<const FeatureData> county(const DeepCase &c)
{
    return polygonData(
        { { { box(c.east - c.size, c.north - c.size / 2, c.east, c.north + c.size / 2) } } });
}

// A view of 100 x 50 pixels whose column 60 starts at the edge plus 0.3 pixel: columns 0 to
// 59 are the county's, 61 to 99 background, and 60 is covered 0.3.
ExtentRect deepView(const DeepCase &c)
{
    const double pixel = c.width / 100;
    const double x0 = c.east - 60.3 * pixel;
    return { x0, c.north - 25 * pixel, x0 + c.width, c.north + 25 * pixel };
}

MapSnapshot deepMap(const DeepCase &c)
{
    MapSnapshot map = mapOf({ layerOf(county(c), County, 0) }, Background);
    map.crs = QString::fromLatin1(c.crs);
    return map;
}

// Every pixel of columns [0, 60) is the county's and of [61, 100) the background's; the
// column between is a mix of the two.
void expectEdgeAt60(const QImage &drawn, const char *name, const char *how)
{
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), 100) << name << " " << how;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 100; ++x) {
            const QRgb p = image.pixel(x, y);
            if (x < 60)
                wrong += p != County.rgb();
            else if (x > 60)
                wrong += p != Background.rgb();
        }
    EXPECT_EQ(wrong, 0) << name << " " << how;
    const QRgb mixed = image.pixel(60, image.height() / 2);
    const double share
        = double(qGreen(mixed) - Background.green()) / (County.green() - Background.green());
    EXPECT_NEAR(share, 0.3, 0.05) << name << " " << how;
}

} // namespace

TEST(DeepZoom, MapImageVectorsAndPageFrameDrawTheEdgeWhereItIs)
{
    for (const DeepCase &c : Cases) {
        const MapSnapshot map = deepMap(c);
        const ExtentRect view = deepView(c);
        expectEdgeAt60(renderMap({ map, view, { 100, 50 }, 1 }), c.name, "image");

        QImage vectors(100, 50, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&vectors);
        ASSERT_TRUE(paintMap(p, map, view, QRectF(0, 0, 100, 50), 1));
        p.end();
        expectEdgeAt60(vectors, c.name, "vectors");

        // A page of 100 x 50 mm whose one frame fills it, drawn at a pixel a millimetre.
        PageSnapshot page;
        page.size = QSizeF(100, 50);
        page.frames.push_back({ ExtentRect(0, 0, 100, 50), map, view, true });
        ElementSnapshot frame;
        frame.kind = ElementKind::MapFrame;
        frame.place = ExtentRect(0, 0, 100, 50);
        frame.frame = 0;
        frame.mapFrame.borderWidth = 0;
        page.elements.push_back(frame);
        expectEdgeAt60(renderPage({ page, { 0, 0, 100, 50 }, { 100, 50 }, 1 }, { false, false }),
            c.name, "page frame");
    }
}

TEST(DeepZoom, ExportToolDrawsTheEdgeWhereItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const DeepCase &c : Cases) {
        const ExtentRect v = deepView(c);
        const double w = c.east - c.size, s = c.north - c.size / 2, n = c.north + c.size / 2;
        // The same county inline, in the map's own coordinates, at 17 significant digits.
        auto num = [](double x) { return QString::number(x, 'g', 17); };
        const QString document
            = QStringLiteral(R"({
  "format": "orvada-map-document", "version": 1,
  "page": { "width": 100, "height": 50, "units": "mm" },
  "maps": [ { "name": "Deep", "crs": "%1", "background": "#f4f1e8",
    "visibleBounds": [%2, %3, %4, %5],
    "layers": [ { "name": "County", "sourceCrs": "%1",
      "features": [ { "type": "Polygon",
        "coordinates": [[[%6, %7], [%8, %7], [%8, %9], [%6, %9], [%6, %7]]] } ],
      "style": { "fill": "#8cb36e", "outlineWidth": 0 } } ] } ],
  "focusMap": "Deep",
  "elements": [ { "type": "mapFrame", "map": "Deep", "border": "none",
    "place": { "x": 0, "y": 0, "width": 100, "height": 50 } } ]
})")
                  .arg(QString::fromLatin1(c.crs), num(v.xMin()), num(v.yMin()), num(v.xMax()),
                      num(v.yMax()), num(w), num(s), num(c.east), num(n));
        const QString path = dir.filePath(QStringLiteral("deep.gvd"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(document.toUtf8());
        file.close();
        const struct
        {
            const char *how;
            QStringList arguments;
        } runs[] = {
            { "map", { QStringLiteral("--map=0"), QStringLiteral("--size=100x50") } },
            { "page", { QStringLiteral("--size=100x50") } },
        };
        for (const auto &run : runs) {
            const QString out = dir.filePath(QStringLiteral("deep.png"));
            QProcess tool;
            tool.start(QStringLiteral(ORVADA_EXPORT_TOOL),
                QStringList { path } + run.arguments + QStringList { out });
            ASSERT_TRUE(tool.waitForFinished(60000));
            ASSERT_EQ(tool.exitCode(), 0)
                << c.name << " " << run.how << ": " << tool.readAllStandardError().toStdString();
            expectEdgeAt60(QImage(out), c.name, run.how);
        }
    }
}
