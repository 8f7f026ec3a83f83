// The legend of a classified layer: the layer's name, a row a visible class with its symbol
// and text, other last when some feature fell into it, and "… and N more" where the box
// cannot hold every row; a raster layer's ramp and colour table. The texts are read from what the
// legend paints.

#include "Fixtures.h"
#include "orvada/model/GeoMap.h"
#include "orvada/render/RenderSnapshot.h"
#include "orvada/render/page/LegendPainter.h"
#include "orvada/render/page/PagePass.h"
#include "tests/support/MemoryRaster.h"

#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

namespace {

// A paint device that keeps the texts drawn on it, in order, and nothing else.
class TextRecorder : public QPaintDevice
{
public:
    QStringList texts;

    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 100000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
        case PdmDevicePixelRatioScaled:
            return 1;
        default:
            return 32;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(QStringList &texts) : QPaintEngine(AllFeatures), m_texts(texts) { }
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override { }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
        void drawTextItem(const QPointF &, const QTextItem &item) override
        {
            m_texts << item.text();
        }
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
        void drawPath(const QPainterPath &) override { }
        Type type() const override { return User; }

    private:
        QStringList &m_texts;
    };
    mutable Engine m_engine { texts };
};

LayerClass classOf(const char *legend, QColor fill, bool visible = true)
{
    LayerClass c;
    c.legend = QString::fromUtf8(legend);
    c.style.fill = fill;
    c.visible = visible;
    return c;
}

// A map of a layer of one style under a classified layer of the given classes.
MapSnapshot classifiedMap(std::vector<LayerClass> list, std::size_t otherCount)
{
    auto classes = std::make_shared<LayerClasses>();
    classes->classes = std::move(list);
    classes->other = classOf("No data", Qt::gray);
    classes->otherCount = otherCount;
    classes->featureClass = { 0 };
    Layer base, classified;
    base.name = QStringLiteral("Sea");
    base.data = polygonData({ { { box(0, 0, 1, 1) } } });
    classified.name = QStringLiteral("Counties");
    classified.data = base.data;
    classified.classes = classes;
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ base, classified });
    return MapSnapshot::of(*map);
}

// The texts a legend of that height in points paints.
QStringList paintedTexts(const MapSnapshot &map, double height)
{
    PageSnapshot page;
    FrameSnapshot frame { { 0, 0, 10, 10 }, map, { 0, 0, 1, 1 }, false };
    TextRecorder device;
    QPainter painter(&device);
    PagePass pass { painter, page, {}, 1, 1, 1, {}, {} };
    paintLegend(pass, LegendStyle {}, &frame, QRectF(0, 0, 300, height));
    painter.end();
    return device.texts;
}

} // namespace

TEST(Legend, ClassifiedLayerShowsItsNameThenItsClasses)
{
    const MapSnapshot map
        = classifiedMap({ classOf("1 000 – 5 000", Qt::red), classOf("hidden", Qt::green, false),
                            classOf("5 000 – 9 000", Qt::blue) },
            3);
    const std::vector<LegendEntry> entries = legendEntries(map);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].kind, LegendEntry::Kind::Heading);
    EXPECT_EQ(entries[0].text, QStringLiteral("Counties"));
    EXPECT_EQ(entries[1].kind, LegendEntry::Kind::Class);
    EXPECT_EQ(entries[1].style->fill, QColor(Qt::red));
    EXPECT_EQ(entries[2].style->fill, QColor(Qt::blue));
    EXPECT_EQ(entries[3].text, QStringLiteral("No data")); // other last
    EXPECT_EQ(entries[4].kind, LegendEntry::Kind::Layer);
    EXPECT_EQ(paintedTexts(map, 1000),
        (QStringList { "Legend", "Counties", "1 000 – 5 000", "5 000 – 9 000", "No data", "Sea" }));
    // Other only if a feature fell into it.
    EXPECT_EQ(legendEntries(classifiedMap({ classOf("a", Qt::red) }, 0)).size(), 3u);
}

TEST(Legend, RowsItCannotHoldAreCounted)
{
    std::vector<LayerClass> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(classOf(std::to_string(i).c_str(), Qt::red));
    const MapSnapshot map = classifiedMap(many, 0);
    const QStringList all = paintedTexts(map, 10000);
    ASSERT_EQ(all.size(), 43); // the title, the name, 40 classes, the layer below
    const QStringList some = paintedTexts(map, 150);
    ASSERT_GT(some.size(), 3);
    ASSERT_LT(some.size(), 40);
    // Every row shown is the one the full legend has there; the last counts the rest.
    for (int i = 0; i + 1 < some.size(); ++i)
        EXPECT_EQ(some[i], all[i]);
    const int shown = int(some.size()) - 2; // rows but the title and the count
    EXPECT_EQ(some.back(), QStringLiteral("… and %1 more").arg(42 - shown));
}

// Raster layers: a ramp as its name and a bar with its stops' values under it, values too close
// to the one before left out but never the last; a colour table as its name and a row an entry
// that shows; any other raster in one row, and none of them unavailable.
TEST(Legend, RasterLayersShowTheirRampOrTable)
{
    auto raster = [](RasterBandInfo band) {
        RasterInfo info = rasterInfo(2, 2, 1, 0, 0, 1, 1);
        info.bands[0] = std::move(band);
        return std::make_shared<MemoryRaster>(info, std::vector<float>(4, 0));
    };
    Layer relief, land, photo;
    relief.name = QStringLiteral("Relief");
    relief.raster = raster({});
    relief.rasterStyle.ramp
        = { { 0, Qt::green }, { 1, Qt::yellow }, { 800, Qt::white }, { 2500, Qt::red } };
    RasterBandInfo paletted;
    paletted.colourTable = { qRgb(0, 0, 255), qRgba(0, 0, 0, 0), qRgb(0, 255, 0) };
    land.name = QStringLiteral("Land cover");
    land.raster = raster(paletted);
    photo.name = QStringLiteral("Photo");
    photo.raster = raster({});
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ photo, land, relief });
    const MapSnapshot snapshot = MapSnapshot::of(*map);
    const std::vector<LegendEntry> entries = legendEntries(snapshot);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1].kind, LegendEntry::Kind::Ramp);
    EXPECT_EQ(entries[3].kind, LegendEntry::Kind::TableEntry);
    EXPECT_EQ(entries[4].colour, qRgb(0, 255, 0));
    EXPECT_EQ(paintedTexts(snapshot, 1000),
        (QStringList { "Legend", "Relief", "0", "800", QStringLiteral("2\u2009500"), "Land cover",
            "0", "2", "Photo" }));
}
