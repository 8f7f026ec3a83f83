// How long a legend of a classified layer of 10 000 categories takes, in a box tall enough to
// show every row: its rows made from the map (the layout), and its whole painting.

#include "orvada/model/GeoMap.h"
#include "orvada/render/RenderSnapshot.h"
#include "orvada/render/page/LegendPainter.h"
#include "orvada/render/page/PagePass.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace orvada;

namespace {

MapSnapshot categoriesMap(int count)
{
    auto classes = std::make_shared<LayerClasses>();
    for (int i = 0; i < count; ++i) {
        LayerClass c;
        c.legend = QStringLiteral("Category %1").arg(i);
        c.style.fill = QColor::fromHsv(i * 37 % 360, 160, 220);
        classes->classes.push_back(c);
    }
    FeatureDataBuilder b;
    b.beginFeature();
    b.beginPart(PartKind::Polygon);
    const double ring[] = { 0, 0, 1, 0, 1, 1, 0, 0 };
    b.addRing(ring);
    b.endFeature();
    Layer layer;
    layer.name = QStringLiteral("Parcels");
    layer.data = b.finish();
    classes->featureClass = { 0 };
    layer.classes = classes;
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ layer });
    return MapSnapshot::of(*map);
}

void legendLayout(benchmark::State &state)
{
    const MapSnapshot map = categoriesMap(int(state.range(0)));
    if (legendEntries(map).size() != std::size_t(state.range(0)) + 1)
        throw std::logic_error("wrong rows");
    for (auto _ : state)
        benchmark::DoNotOptimize(legendEntries(map));
}

void legendPaint(benchmark::State &state)
{
    const int count = int(state.range(0));
    const MapSnapshot map = categoriesMap(count);
    PageSnapshot page;
    const FrameSnapshot frame { { 0, 0, 10, 10 }, map, { 0, 0, 1, 1 }, false };
    // 9-point rows at 0.5 pixels a point: about 7 pixels a row, every row in the image.
    const double ppp = 0.5;
    QImage image(300, int(count * 8.5 + 100), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        PagePass pass { painter, page, {}, 1, ppp, 1, {}, {} };
        paintLegend(pass, LegendStyle {}, &frame, QRectF(image.rect()));
    }
}

} // namespace

BENCHMARK(legendLayout)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(legendPaint)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
