// Map render time at 1920 x 1080: the full extent and views of 1/16 and 1/256 of its area, for
// 100,000 and 1,000,000 synthetic polygons, for 100,000 with ten times the vertices, and for the
// world sample at two resolutions.
// Each case renders once and checks the image before it is timed.

#include "orvada/model/Extents.h"
#include "orvada/render/MapRenderer.h"
#include "tests/support/BenchmarkMain.h"
#include "tests/support/StarPolygons.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <gdal.h>
#include <map>
#include <ogr_api.h>
#include <ogrsf_frmts.h>
#include <random>

using namespace orvada;

namespace {

const QSize ImageSize(1920, 1080);

// Star-shaped polygons at uniform random places over the world, of minVertices to
// maxVertices vertices, each at roughness to one times the polygon's size from its centre.
std::shared_ptr<const FeatureData> syntheticPolygons(
    int count, double size, int minVertices, int maxVertices, double roughness)
{
    return test::starPolygons(
        count, { -180, -85, 180, 85 }, minVertices, maxVertices, size, roughness, 20241222);
}

// Star-shaped polygons of 10 to 40 vertices at uniform random places over the world.
std::shared_ptr<const FeatureData> syntheticPolygons(int count, double size)
{
    return syntheticPolygons(count, size, 10, 40, 0.3);
}

void addPolygon(FeatureDataBuilder &builder, const OGRPolygon &polygon)
{
    builder.beginPart(PartKind::Polygon);
    std::vector<double> xy;
    auto addRing = [&](const OGRLinearRing *ring) {
        xy.clear();
        for (int i = 0; ring && i < ring->getNumPoints(); ++i) {
            xy.push_back(ring->getX(i));
            xy.push_back(ring->getY(i));
        }
        builder.addRing(xy);
    };
    addRing(polygon.getExteriorRing());
    for (int i = 0; i < polygon.getNumInteriorRings(); ++i)
        addRing(polygon.getInteriorRing(i));
}

// The countries of world-atlas, read through GDAL; none when the file is not there.
std::shared_ptr<const FeatureData> worldAtlas(const char *file)
{
    const QByteArray dir = qEnvironmentVariableIsSet("ORVADA_WORLD_ATLAS_DIR")
        ? qgetenv("ORVADA_WORLD_ATLAS_DIR")
        : QByteArray(ORVADA_WORLD_ATLAS_DIR);
    const QByteArray path = dir + '/' + file;
    GDALAllRegister();
    const char *drivers[] = { "TopoJSON", nullptr };
    GDALDatasetUniquePtr dataset(GDALDataset::Open(
        path.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!dataset)
        return nullptr;
    OGRLayer *layer = dataset->GetLayerByName("countries");
    if (!layer)
        return nullptr;
    FeatureDataBuilder builder;
    for (const auto &feature : *layer) {
        const OGRGeometry *g = feature->GetGeometryRef();
        if (!g)
            continue;
        builder.beginFeature();
        const auto type = wkbFlatten(g->getGeometryType());
        if (type == wkbPolygon) {
            addPolygon(builder, *g->toPolygon());
        } else if (type == wkbMultiPolygon) {
            for (const OGRPolygon *part : *g->toMultiPolygon())
                addPolygon(builder, *part);
        }
        builder.endFeature();
    }
    return builder.finish();
}

struct Dataset
{
    const char *name;
    std::shared_ptr<const FeatureData> data;
};

const Dataset &dataset(int which)
{
    static std::map<int, Dataset> cache;
    auto found = cache.find(which);
    if (found != cache.end())
        return found->second;
    Dataset d;
    switch (which) {
    case 0:
        d = { "100k", syntheticPolygons(100000, 0.6) };
        break;
    case 1:
        d = { "1M", syntheticPolygons(1000000, 0.2) };
        break;
    case 2:
        d = { "world-110m", worldAtlas("countries-110m.json") };
        break;
    case 3:
        d = { "world-10m", worldAtlas("countries-10m.json") };
        break;
    default:
        // As many vertices as the million, on a tenth of the features: smooth outlines, such
        // as lakes and islands, that are drawn a few pixels across.
        d = { "100k-dense", syntheticPolygons(100000, 0.6, 200, 320, 0.9) };
        break;
    }
    return cache.emplace(which, d).first->second;
}

// The view: the whole extent, or 1/16 or 1/256 of its area about a point in Europe.
ExtentRect view(int which)
{
    const ExtentRect world(-180, -90, 180, 90);
    const double factor = which == 0 ? 1 : which == 1 ? 0.25 : 1.0 / 16;
    const ExtentRect r = which == 0 ? world : zoomedAbout(world, factor, 10, 48);
    const ExtentRect centred
        = which == 0 ? r : ExtentRect::fromCenter(10, 48, r.width(), r.height());
    return widenedToAspect(centred, double(ImageSize.width()) / ImageSize.height());
}

void renderBenchmark(benchmark::State &state)
{
    const Dataset &d = dataset(int(state.range(0)));
    if (!d.data) {
        state.SkipWithError("world-atlas not found: run bench/render/fetch-world-atlas.sh");
        return;
    }
    MapSnapshot map;
    map.background = QColor(0xd6, 0xe9, 0xf5);
    LayerSnapshot layer;
    layer.name = QString::fromLatin1(d.name);
    layer.data = d.data;
    layer.style.outlineWidth = 0.5;
    map.layers.push_back(layer);
    const MapRenderRequest request { map, view(int(state.range(1))), ImageSize, 1 };
    // Checked once: the image has the size asked for and shows land.
    const QImage check = renderMap(request);
    if (check.size() != ImageSize) {
        state.SkipWithError("the render failed");
        return;
    }
    int ink = 0;
    for (int y = 0; y < check.height(); y += 4)
        for (int x = 0; x < check.width(); x += 4)
            ink += check.pixel(x, y) != map.background.rgb();
    if (ink == 0) {
        state.SkipWithError("the image shows no features");
        return;
    }
    for (auto _ : state) {
        QImage image = renderMap(request);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(std::string(d.name)
        + (state.range(1) == 0        ? " full"
                : state.range(1) == 1 ? " 1/16"
                                      : " 1/256"));
    state.counters["features"] = double(d.data->featureCount());
    state.counters["vertices"] = double(d.data->vertexCount());
}

} // namespace

BENCHMARK(renderBenchmark)
    ->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0, 1, 2 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return orvada::test::runBenchmarksInQt<QGuiApplication>(argc, argv);
}
