// Labels: texts shaped for their scripts, placed without overlaps inside their frame and clear
// of what lies over it, the same every time, and standing at the same places on screen at any
// device pixel ratio, in a PNG at 300 dpi and in a PDF, where they are text.

#include "Fixtures.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/PageRenderer.h"
#include "orvada/render/labels/LabelPlacer.h"
#include "orvada/render/labels/ShapedText.h"

#include <QFile>
#include <QLineF>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace orvada;
using namespace orvada::test;

namespace {

const QColor Ink(220, 0, 0);

std::shared_ptr<const LayerLabels> labelsOf(const std::vector<QString> &texts)
{
    auto labels = std::make_shared<LayerLabels>();
    for (const QString &t : texts) {
        labels->chars.insert(labels->chars.end(), t.utf16(), t.utf16() + t.size());
        labels->textEnd.push_back(std::uint32_t(labels->chars.size()));
    }
    return labels;
}

LayerSnapshot labelled(std::shared_ptr<const FeatureData> data, const std::vector<QString> &texts,
    LabelStyle style = {})
{
    LayerSnapshot layer = layerOf(std::move(data), Qt::white);
    layer.style.markerSize = 2;
    layer.labels = labelsOf(texts);
    style.color = style.color == QColor(Qt::black) ? Ink : style.color;
    layer.labelStyle = style;
    return layer;
}

// The glyphs of the text as a font maps its characters one by one, unshaped.
std::vector<quint32> nominal(const QRawFont &font, const QString &text)
{
    const QList<quint32> ids = font.glyphIndexesForString(text);
    return { ids.begin(), ids.end() };
}

std::vector<quint32> shapedGlyphs(const ShapedText &t)
{
    std::vector<quint32> ids;
    for (const ShapedText::Glyph &g : t.glyphs)
        ids.push_back(t.runs[std::size_t(g.run)].glyphs[std::size_t(g.index)]);
    return ids;
}

} // namespace

TEST(LabelShaping, EachScriptShapesInAFontThatHasIt)
{
    struct Row
    {
        const char *name;
        QString text;
        QString family;
        bool marksMoved = false; // shaped by where its glyphs go, not which
    };
    const Row rows[] = {
        // Letters join: the shaped glyphs are contextual forms, not the nominal ones, and run
        // from right to left.
        { "arabic", QStringLiteral("القاهرة"), {} },
        // Conjuncts and a vowel sign placed before its consonant.
        { "devanagari", QStringLiteral("नमस्ते दिल्ली"), {} },
        // Marks stacked above and below their consonant.
        { "thai", QStringLiteral("กรุงเทพมหานคร ที่นี่"), {}, true },
        { "unknown_family", QStringLiteral("القاهرة"), QStringLiteral("No Such Family Anywhere") },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto shaped = shapeText(row.text, { row.family, false, false });
        ASSERT_TRUE(shaped);
        for (const ShapedText::Run &run : shaped->runs) {
            for (const quint32 g : run.glyphs)
                EXPECT_NE(g, 0u) << "a glyph missing from " << run.face.family.toStdString();
        }
        const std::vector<quint32> glyphs = shapedGlyphs(*shaped);
        const QRawFont font = ShapedText::rawFont(shaped->runs.front().face);
        ASSERT_EQ(font.familyName(), shaped->runs.front().face.family);
        const std::vector<quint32> unshaped = nominal(font, row.text);
        if (row.marksMoved) {
            // Unshaped, each glyph would stand at the end of the advances before it.
            const ShapedText::Run &run = shaped->runs.front();
            const QList<QPointF> advances = font.advancesForGlyphIndexes(
                QList<quint32>(run.glyphs.begin(), run.glyphs.end()));
            double x = 0, moved = 0;
            for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
                moved = std::max(
                    moved, std::abs(run.positions[i].x() - x) + std::abs(run.positions[i].y()));
                x += advances[qsizetype(i)].x();
            }
            EXPECT_GT(moved, 1.0);
            continue;
        }
        std::vector<quint32> reversed(unshaped.rbegin(), unshaped.rend());
        EXPECT_NE(glyphs, unshaped);
        EXPECT_NE(glyphs, reversed);
    }
    // Arabic runs right to left: its first letter is drawn rightmost.
    const auto arabic = shapeText(QStringLiteral("بيت"), {});
    ASSERT_TRUE(arabic);
    EXPECT_TRUE(arabic->runs.front().positions.front().x() > arabic->width / 2);
    // Mixed scripts fall back, font by font, to faces that have their glyphs.
    const auto mixed = shapeText(QStringLiteral("Cairo القاهرة नई दिल्ली กรุงเทพ"), {});
    ASSERT_TRUE(mixed);
    EXPECT_GE(mixed->runs.size(), 3u);
    for (const ShapedText::Run &run : mixed->runs) {
        for (const quint32 g : run.glyphs)
            EXPECT_NE(g, 0u);
        // Each thread that draws finds the run's face again by its name.
        EXPECT_EQ(ShapedText::rawFont(run.face).familyName(), run.face.family);
    }
}

TEST(LabelShaping, ASecondFrameShapesNothingAgain)
{
    MapSnapshot map = mapOf({ labelled(pointData({ 10, 10, 50, 50, 90, 90 }),
        { QStringLiteral("Alpha-cache-test"), QStringLiteral("Beta-cache-test"),
            QStringLiteral("Alpha-cache-test") }) });
    const LabelFrame frame { { 300, 300 }, { 0, 0, 100, 100 }, {} };
    ASSERT_TRUE(placeLabels(map, frame));
    const std::size_t shaped = ShapedTextCache::shared().shapings();
    const auto again = placeLabels(map, { { 200, 200 }, { 0, 0, 100, 100 }, {} });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->labels.size(), 3u);
    EXPECT_EQ(ShapedTextCache::shared().shapings(), shaped);
}

namespace {

// Many points close together with names of many lengths, in two layers of which the lower is
// placed first by its priority, and a rectangle over the frame.
struct Crowd
{
    MapSnapshot map;
    LabelFrame frame { { 400, 300 }, { 0, 0, 100, 75 }, { QRectF(250, 20, 100, 80) } };

    Crowd()
    {
        QRandomGenerator random(7);
        for (int l = 0; l < 2; ++l) {
            Ring points;
            std::vector<QString> names;
            for (int i = 0; i < 300; ++i) {
                points.push_back(random.bounded(100.0));
                points.push_back(random.bounded(75.0));
                names.push_back(QString(1 + random.bounded(12), QLatin1Char('a' + i % 26)));
            }
            LabelStyle style;
            style.priority = l == 0 ? 5 : 0;
            style.haloWidth = 1;
            map.layers.push_back(labelled(pointData(points), names, style));
        }
    }
};

} // namespace

TEST(LabelPlacement, TheSameEveryTimeWithoutOverlaps)
{
    const Crowd crowd;
    const auto first = placeLabels(crowd.map, crowd.frame);
    const auto second = placeLabels(crowd.map, crowd.frame);
    ASSERT_TRUE(first && second);
    ASSERT_GT(first->labels.size(), 60u);
    ASSERT_EQ(first->labels.size(), second->labels.size());
    for (std::size_t i = 0; i < first->labels.size(); ++i) {
        EXPECT_EQ(first->labels[i].origin, second->labels[i].origin);
        EXPECT_EQ(first->labels[i].text, second->labels[i].text);
    }
    const QRectF inside(QPointF(0, 0), crowd.frame.size);
    // Boxes hold the halo and half the spacing on each side: those shrunk by it never meet.
    std::vector<QRectF> boxes;
    for (const PlacedLabel &l : first->labels)
        boxes.push_back(l.box.adjusted(0.49, 0.49, -0.49, -0.49));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(inside.contains(first->labels[i].box));
        EXPECT_FALSE(boxes[i].intersects(crowd.frame.obstacles[0]));
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            ASSERT_FALSE(boxes[i].intersects(boxes[j])) << i << " meets " << j;
    }
    // No label covers a marker of either layer: markers are obstacles.
    for (const LayerSnapshot &layer : crowd.map.layers) {
        const std::span<const double> xy = layer.data->coordinates();
        for (std::size_t v = 0; v < xy.size() / 2; ++v) {
            const QPointF p(xy[2 * v] * 4, (75 - xy[2 * v + 1]) * 4);
            for (const QRectF &b : boxes)
                ASSERT_FALSE(b.contains(p));
        }
    }
    // The higher priority, the lower layer, is placed first.
    EXPECT_EQ(first->labels.front().style, 1);
    // allowOverlap: every point of a layer that allows it is labelled where it fits the frame.
    Crowd overlapping;
    for (LayerSnapshot &l : overlapping.map.layers)
        l.labelStyle.allowOverlap = true;
    const auto all = placeLabels(overlapping.map, overlapping.frame);
    ASSERT_TRUE(all);
    EXPECT_GT(all->labels.size(), 540u);
}

TEST(LabelPlacement, EachGeometryByItsRule)
{
    const QString name = QStringLiteral("Rhein");
    // A frame of 200 x 200 points over 0..100: two points a unit.
    const LabelFrame frame { { 200, 200 }, { 0, 0, 100, 100 }, {} };
    auto placed = [&](LayerSnapshot layer) {
        const auto p = placeLabels(mapOf({ std::move(layer) }), frame);
        EXPECT_TRUE(p);
        return p ? p->labels : std::vector<PlacedLabel> {};
    };
    auto angles = [](const PlacedLabel &l) {
        double most = 0;
        for (const PlacedLabel::GlyphPlace &g : l.glyphs)
            most = std::max(most, std::abs(g.angle));
        return most;
    };
    // A line read from either end: upright, along it.
    for (const Ring &line : { Ring { 10, 50, 90, 52 }, Ring { 90, 52, 10, 50 } }) {
        const auto labels = placed(labelled(lineData({ line }), { name }));
        ASSERT_EQ(labels.size(), 1u);
        ASSERT_EQ(labels[0].glyphs.size(), std::size_t(name.size()));
        EXPECT_LT(angles(labels[0]), 0.1);
        EXPECT_LT(labels[0].glyphs.front().origin.x(), labels[0].glyphs.back().origin.x());
    }
    // A line that turns at right angles every ten points fits no label.
    Ring zigzag;
    for (int i = 0; i < 16; ++i) {
        zigzag.push_back(10 + 5 * i);
        zigzag.push_back(50 + 5 * (i % 2));
    }
    EXPECT_TRUE(placed(labelled(lineData({ zigzag }), { name })).empty());
    // A steady curve is followed, each glyph turned a little from the last.
    Ring arc;
    for (int i = 0; i <= 60; ++i) {
        const double a = std::numbers::pi * i / 60;
        arc.push_back(50 - 35 * std::cos(a));
        arc.push_back(50 - 35 * std::sin(a));
    }
    const auto curved = placed(labelled(lineData({ arc }), { name }));
    ASSERT_EQ(curved.size(), 1u);
    for (std::size_t i = 1; i < curved[0].glyphs.size(); ++i)
        EXPECT_LE(std::abs(curved[0].glyphs[i].angle - curved[0].glyphs[i - 1].angle),
            MaxLabelTurn * std::numbers::pi / 180);
    // Repeated every 60 points along a line 160 points long: more than once; else once.
    LabelStyle repeated;
    repeated.repeat = 60;
    EXPECT_GE(placed(labelled(lineData({ { 10, 50, 90, 50 } }), { name }, repeated)).size(), 2u);
    // A polygon: inside its visible part, or not at all where it is too small.
    const auto big = placed(labelled(polygonData({ { { box(20, 20, 60, 40) } } }), { name }));
    ASSERT_EQ(big.size(), 1u);
    EXPECT_TRUE(QRectF(40, 120, 80, 40).contains(big[0].box.adjusted(1, 1, -1, -1)));
    EXPECT_TRUE(placed(labelled(polygonData({ { { box(20, 20, 23, 22) } } }), { name })).empty());
    // Half out of view: the label stands in the part the frame shows.
    const auto half = placed(labelled(polygonData({ { { box(-50, 20, 20, 40) } } }), { name }));
    ASSERT_EQ(half.size(), 1u);
    EXPECT_GE(half[0].box.left(), 0);
    EXPECT_LE(half[0].box.right(), 40);
    // A point at the frame's right edge is labelled on its left, inside the frame.
    const auto edge = placed(labelled(pointData({ 97, 50 }), { name }));
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_LT(edge[0].box.right(), 194);
}

namespace {

// The points of the page (mm) the page's labels stand by, in the order of their names.
const QPointF Anchors[]
    = { { 20, 65 }, { 50, 65 }, { 80, 65 }, { 20, 25 }, { 50, 25 }, { 80, 25 } };
const char *const Names[] = { "Lisboa", "Oslo", "Tallinn", "Riga", "Praha", "Wien" };

// A page with one frame of labelled points well apart, and a filled rectangle over its corner.
PageSnapshot labelledPage()
{
    PageSnapshot page;
    page.size = QSizeF(120, 90);
    Ring points;
    std::vector<QString> names;
    for (int i = 0; i < 6; ++i) {
        points.push_back(10 + (i % 3) * 30);
        points.push_back(15 + (i / 3) * 40);
        names.push_back(QString::fromLatin1(Names[i]));
    }
    LabelStyle style;
    style.fontSize = 10;
    style.haloWidth = 1;
    MapSnapshot map = mapOf({ labelled(pointData(points), names, style) });
    map.revision = 0;
    const ExtentRect place(10, 10, 110, 80);
    page.frames.push_back({ place, map, ExtentRect(0, 0, 100, 70), false });
    MapFrameStyle borderless;
    borderless.borderWidth = 0;
    page.elements.push_back({ place, 0, borderless });
    RectangleStyle filled;
    filled.fill = Qt::blue;
    page.elements.push_back({ ExtentRect(85, 10, 110, 30), -1, filled });
    setLabelObstacles(page);
    return page;
}

// The box, in points of the page, of the label ink nearest each anchor, and the ink's centre
// (weighted by how red each pixel is, so that the edges' antialiasing counts as it shows).
std::vector<QRectF> inkBoxes(
    const QImage &drawn, double pixelsPerPoint, std::vector<QPointF> *centres = nullptr)
{
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRectF> boxes(std::size(Anchors));
    std::vector<QPointF> sum(std::size(Anchors));
    std::vector<double> weight(std::size(Anchors), 0);
    const double pointsPerMm = 72 / 25.4;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Label ink: red, far from the halo's white and the rectangle's blue.
            const QRgb c = image.pixel(x, y);
            const double red = std::max(0, qRed(c) - std::max(qGreen(c), qBlue(c)));
            if (red <= 0)
                continue;
            const QPointF at((x + 0.5) / pixelsPerPoint, (y + 0.5) / pixelsPerPoint);
            std::size_t nearest = 0;
            for (std::size_t i = 1; i < std::size(Anchors); ++i) {
                if (QLineF(at, Anchors[i] * pointsPerMm).length()
                    < QLineF(at, Anchors[nearest] * pointsPerMm).length())
                    nearest = i;
            }
            sum[nearest] += at * red;
            weight[nearest] += red;
            if (!(qRed(c) > 150 && qGreen(c) < 110 && qBlue(c) < 110))
                continue;
            const QRectF pixel(
                x / pixelsPerPoint, y / pixelsPerPoint, 1 / pixelsPerPoint, 1 / pixelsPerPoint);
            boxes[nearest] = boxes[nearest].isNull() ? pixel : boxes[nearest].united(pixel);
        }
    }
    if (centres) {
        centres->clear();
        for (std::size_t i = 0; i < sum.size(); ++i)
            centres->push_back(weight[i] > 0 ? sum[i] / weight[i] : QPointF());
    }
    return boxes;
}

} // namespace

TEST(LabelOutputs, TheSamePlacesOnScreenInPngAndPdf)
{
    const PageSnapshot page = labelledPage();
    const double pointsPerMm = 72 / 25.4;
    const ExtentRect shown(0, 0, 120, 90);
    // On screen at 96 dpi and at a device pixel ratio of 2, and a PNG at 300 dpi.
    struct Output
    {
        const char *name;
        double dpi;
        double ratio;
    };
    const Output outputs[] = { { "screen", 96, 1 }, { "ratio 2", 96, 2 }, { "png 300", 300, 1 } };
    std::vector<std::vector<QRectF>> found;
    std::vector<std::vector<QPointF>> centres(std::size(outputs));
    for (const Output &o : outputs) {
        SCOPED_TRACE(o.name);
        const QSize size = QSizeF(120 / 25.4 * o.dpi, 90 / 25.4 * o.dpi).toSize();
        const QImage image = renderPage({ page, shown, size, o.ratio }, { false, false, false });
        ASSERT_FALSE(image.isNull());
        found.push_back(inkBoxes(image, o.dpi * o.ratio / 72, &centres[found.size()]));
        // The rectangle over the frame's corner hides no label, and none is cut at the
        // frame's edge: every label shows whole, inside the frame and clear of the rectangle.
        for (const QRectF &b : found.back()) {
            ASSERT_FALSE(b.isNull());
            EXPECT_TRUE(
                QRectF(10 * pointsPerMm, 10 * pointsPerMm, 100 * pointsPerMm, 70 * pointsPerMm)
                    .contains(b));
            EXPECT_FALSE(
                QRectF(85 * pointsPerMm, 10 * pointsPerMm, 25 * pointsPerMm, 20 * pointsPerMm)
                    .intersects(b));
        }
    }
    // Each label's ink is centred at the same place, to half a point, in every output.
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(Names[i]);
        for (std::size_t o = 0; o < 2; ++o) {
            EXPECT_NEAR(centres[o][i].x(), centres[2][i].x(), 0.5) << outputs[o].name;
            EXPECT_NEAR(centres[o][i].y(), centres[2][i].y(), 0.5) << outputs[o].name;
        }
    }

    // The PDF holds the labels as text, where the 300 dpi PNG shows them.
#if defined(__SANITIZE_THREAD__)
    // QProcess starts its child with a vfork-like clone, which the thread sanitizer does not
    // follow: the child's writes on this thread's stack then read as races in later tests.
    GTEST_SKIP() << "pdftotext is not run under the thread sanitizer";
#endif
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("labels.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QSizeF(120, 90), QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(1200);
        QPainter painter(&writer);
        const QTransform toDevice
            = pageTransform(shown, QSizeF(painter.device()->width(), painter.device()->height()));
        ASSERT_TRUE(paintPage(painter, page, toDevice, { false, false, false }));
    }
    QProcess tool;
    tool.start(pdftotext, { QStringLiteral("-bbox"), pdf, QStringLiteral("-") });
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                       "yMax=\"([0-9.]+)\">([^<]*)</word>"));
    std::vector<std::pair<QString, QRectF>> words;
    for (auto m = word.globalMatch(html); m.hasNext();) {
        const auto w = m.next();
        words.push_back({ w.captured(5),
            QRectF(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                QPointF(w.captured(3).toDouble(), w.captured(4).toDouble())) });
    }
    ASSERT_EQ(words.size(), 6u) << html.toStdString();
    std::sort(words.begin(), words.end(), [](const auto &a, const auto &b) {
        auto at = [](const QString &w) {
            return std::find_if(std::begin(Names), std::end(Names), [&](const char *n) {
                return w == QLatin1String(n);
            }) - std::begin(Names);
        };
        return at(a.first) < at(b.first);
    });
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(words[i].first, QLatin1String(Names[i]));
        SCOPED_TRACE(words[i].first.toStdString());
        // The text's advance starts at its ink's left, within the side bearing of a glyph.
        EXPECT_NEAR(words[i].second.left(), found[2][i].left(), 1.2);
        EXPECT_NEAR(words[i].second.right(), found[2][i].right(), 1.2);
        // Its box holds the ink from above and below.
        EXPECT_LE(words[i].second.top(), found[2][i].top() + 0.5);
        EXPECT_GE(words[i].second.bottom(), found[2][i].bottom() - 0.5);
    }
}

TEST(LabelFonts, AFamilyNotInstalledIsTheDefaultWithOneWarning)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fonts.gvd"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "M", "layers": [
    { "name": "A", "label": { "field": "n", "fontFamily": "No Such Family Anywhere" },
      "features": [ { "type": "Feature", "properties": { "n": "x" }, "geometry": { "type": "Point", "coordinates": [0, 0] } } ] },
    { "name": "B", "label": { "field": "n", "fontFamily": "DejaVu Sans" },
      "features": [ { "type": "Feature", "properties": { "n": "y" }, "geometry": { "type": "Point", "coordinates": [1, 1] } } ] } ] } ],
  "focusMap": "M" })");
    file.close();
    const DocumentContent content = readDocument(path);
    const QString warnings = content.warnings.join('\n');
    EXPECT_EQ(warnings.count(QStringLiteral("is not installed")), 1) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QStringLiteral("\"No Such Family Anywhere\"")));
    const auto &layers = content.page->focusGeoMap()->layers();
    EXPECT_TRUE(layers[0].labelStyle.fontFamily.isEmpty());
    EXPECT_EQ(layers[1].labelStyle.fontFamily, QStringLiteral("DejaVu Sans"));
}
