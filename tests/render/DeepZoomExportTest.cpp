/*
 * Runs the export tool as a separate process on documents that place the county's edge at 60.3 of
 * the image's 100 columns, and checks the PNG it writes. Bounds and corners reach the tool as
 * text, so reading them must keep as much precision as the drawing does. Each case is exported
 * twice from one document, as a bare map and as a page, and expectEdgeAt60 judges both.
 */
#include "DeepZoom.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

TEST(DeepZoom, ExportToolDrawsTheEdgeWhereItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const DeepCase &c : Cases) {
        const ExtentRect v = deepView(c);
        const double w = c.east - c.size, s = c.north - c.size / 2, n = c.north + c.size / 2;
        // The same county inline, in the map's own coordinates, at 17 significant digits.
        auto num = [](double x) { return QString::number(x, 'g', 17); };
        // The multi-argument arg() fills the places in one pass, so %1 can stand twice. The
        // corners run anticlockwise from the south-west and end on the first again.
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
        // Both runs give 100 x 50 pixels: the map has the view's 2:1 shape, and the page of 100 x
        // 50 mm gets one pixel a millimetre.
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
            // Checked before the image is read: out is the same path in each run, so an earlier
            // image could still lie there.
            ASSERT_EQ(tool.exitCode(), 0)
                << c.name << " " << run.how << ": " << tool.readAllStandardError().toStdString();
            expectEdgeAt60(QImage(out), c.name, run.how);
        }
    }
}
