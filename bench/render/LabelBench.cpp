// What labels add to a frame at 1920 x 1080, beside the same frame without them: 50,000 points
// named at random places, and the Natural Earth countries with their names read through the
// document engine. Steady frames: the texts are shaped by the check before the timing, and a
// timed frame that shapes again fails the case; placement and drawing run every frame.

#include "orvada/document/MapDocument.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/labels/ShapedText.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

using namespace orvada;

namespace {

const QSize Frame(1920, 1080);

MapSnapshot namedPoints()
{
    std::mt19937 random(20270103);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85);
    FeatureDataBuilder builder;
    auto labels = std::make_shared<LayerLabels>();
    for (int i = 0; i < 50000; ++i) {
        builder.beginFeature();
        builder.beginPart(PartKind::Points);
        const std::vector<double> xy { lon(random), lat(random) };
        builder.addRing(xy);
        builder.endFeature();
        const QString name = QStringLiteral("Place %1").arg(i);
        labels->chars.insert(labels->chars.end(), name.utf16(), name.utf16() + name.size());
        labels->textEnd.push_back(std::uint32_t(labels->chars.size()));
    }
    LayerSnapshot layer;
    layer.name = QStringLiteral("Places");
    layer.data = builder.finish();
    layer.style.markerSize = 3;
    layer.labels = labels;
    layer.labelStyle.haloWidth = 1;
    MapSnapshot map;
    map.layers.push_back(layer);
    return map;
}

// The countries of world-atlas with their names, read as a document names them; none when the
// file is not there.
MapSnapshot namedCountries()
{
    const QByteArray dir = qEnvironmentVariableIsSet("ORVADA_WORLD_ATLAS_DIR")
        ? qgetenv("ORVADA_WORLD_ATLAS_DIR")
        : QByteArray(ORVADA_WORLD_ATLAS_DIR);
    const QString source = QString::fromLocal8Bit(dir) + QStringLiteral("/countries-110m.json");
    if (!QFile::exists(source))
        return {};
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("countries.gvd"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(
        R"({ "format": "orvada-map-document", "version": 1, "page": { "width": 10, "height": 10 },
  "maps": [ { "name": "World", "layers": [ { "source": ")"
        + source.toUtf8() + R"(", "sourceLayer": "countries", "style": { "outlineWidth": 0.5 },
    "label": { "field": "name", "fontSize": 9, "haloWidth": 1 } } ] } ], "focusMap": "World" })");
    file.close();
    const DocumentContent content = readDocument(path);
    MapSnapshot map = MapSnapshot::of(*content.page->focusGeoMap());
    map.revision = 0; // placed every frame, as a frame at a new extent is
    return map;
}

void labelBenchmark(benchmark::State &state)
{
    static const MapSnapshot points = namedPoints();
    static const MapSnapshot countries = namedCountries();
    MapSnapshot map = state.range(0) == 0 ? points : countries;
    if (map.layers.empty() || !map.layers[0].data) {
        state.SkipWithError("world-atlas not found: run bench/render/fetch-world-atlas.sh");
        return;
    }
    const bool labelled = state.range(1) == 1;
    if (!labelled)
        map.layers[0].labels = nullptr;
    const MapRenderRequest request { map,
        ExtentRect::fromCenter(0, 0, 360, 360.0 * Frame.height() / Frame.width()), Frame, 1 };
    // Checked once, which also shapes every text: the image has the size asked for.
    if (renderMap(request).size() != Frame) {
        state.SkipWithError("the render failed");
        return;
    }
    const std::size_t shaped = ShapedTextCache::shared().shapings();
    for (auto _ : state) {
        QImage image = renderMap(request);
        benchmark::DoNotOptimize(image.constBits());
    }
    if (ShapedTextCache::shared().shapings() != shaped)
        state.SkipWithError("a second frame shaped its texts again");
    state.SetLabel(std::string(state.range(0) == 0 ? "50k points" : "countries-110m")
        + (labelled ? " labelled" : " unlabelled"));
}

// The first frame of a map whose texts are not shaped yet: shaping on all the workers.
void firstFrameBenchmark(benchmark::State &state)
{
    static const MapSnapshot points = namedPoints();
    MapRenderRequest request { points,
        ExtentRect::fromCenter(0, 0, 360, 360.0 * Frame.height() / Frame.width()), Frame, 1 };
    for (auto _ : state) {
        // Texts new to the engine: a copy of the layer's, and no text shaped before.
        state.PauseTiming();
        ShapedTextCache::shared().clear();
        request.map.layers[0].labels = std::make_shared<LayerLabels>(*points.layers[0].labels);
        state.ResumeTiming();
        QImage image = renderMap(request);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel("50k points labelled, nothing shaped before");
}

} // namespace

BENCHMARK(labelBenchmark)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(firstFrameBenchmark)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
