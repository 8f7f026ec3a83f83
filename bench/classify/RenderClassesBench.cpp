// A 7-class choropleth of a million polygons against the same layer in one style, drawn at
// 1920 x 1080 at full extent and at a sixteenth of it (a quarter of each side). The grid is
// made here, as the document benchmark's generator makes it: star-shaped polygons of 13 to 25
// vertices over the world, each with a skewed value of a smooth field, classed by natural
// breaks. A third variant's classes differ in more than colour (every other class's outline
// wider, the last dashed), as a thematic map's often do.

#include "orvada/model/Classification.h"
#include "orvada/model/GeoMap.h"
#include "orvada/render/MapRenderer.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

using namespace orvada;

namespace {

struct Grid
{
    std::shared_ptr<const FeatureData> data;
    std::shared_ptr<const LayerClasses> classes;
};

const Grid &grid()
{
    static const Grid made = [] {
        constexpr int Columns = 1415, Rows = 707; // about a million
        std::mt19937_64 random(1);
        std::uniform_real_distribution<double> unit(0, 1);
        std::lognormal_distribution<double> spread(0, 0.6);
        FeatureDataBuilder b;
        std::vector<double> values;
        std::vector<double> ring;
        const double w = 360.0 / Columns, h = 170.0 / Rows;
        for (int row = 0; row < Rows; ++row) {
            for (int col = 0; col < Columns; ++col) {
                const double cx = -180 + (col + 0.5) * w, cy = -85 + (row + 0.5) * h;
                const int n = 13 + int(unit(random) * 13);
                ring.clear();
                for (int i = 0; i <= n; ++i) {
                    const double a = 2 * std::numbers::pi * (i % n) / n;
                    const double r = 0.55 + 0.45 * unit(random);
                    ring.push_back(cx + w * 0.45 * r * std::cos(a));
                    ring.push_back(cy + h * 0.45 * r * std::sin(a));
                }
                ring[2 * std::size_t(n)] = ring[0];
                ring[2 * std::size_t(n) + 1] = ring[1];
                b.beginFeature();
                b.beginPart(PartKind::Polygon);
                b.addRing(ring);
                b.endFeature();
                const double smooth = 1
                    + 0.8 * std::sin(cx * std::numbers::pi / 60)
                        * std::cos(cy * std::numbers::pi / 90);
                values.push_back(100 * smooth * spread(random));
            }
        }
        Grid g;
        g.data = b.finish();
        std::vector<double> sorted = values;
        const std::vector<double> breaks = classBreaks(ClassMethod::Jenks, sorted, 7);
        auto classes = std::make_shared<LayerClasses>();
        const std::vector<QColor> ramp { QColor(0xff, 0xf7, 0xbc), QColor(0xd9, 0x5f, 0x0e) };
        const std::vector<QColor> colors = rampColors(ramp, breaks.size() - 1);
        for (const QColor &c : colors) {
            LayerClass k;
            k.style.fill = c;
            k.style.outline = QColor(0x50, 0x60, 0x3c);
            k.style.outlineWidth = 0.75;
            classes->classes.push_back(k);
        }
        for (const double v : values)
            classes->featureClass.push_back(std::uint16_t(classOfValue(breaks, v)));
        g.classes = classes;
        return g;
    }();
    return made;
}

void choropleth(benchmark::State &state)
{
    const bool classified = state.range(0) != 0;
    const bool zoomed = state.range(1) != 0;
    Layer layer;
    layer.name = QStringLiteral("Polygons");
    layer.style.fill = QColor(0xc8, 0xd7, 0xb0);
    layer.style.outline = QColor(0x50, 0x60, 0x3c);
    layer.style.outlineWidth = 0.75;
    layer.data = grid().data;
    if (classified)
        layer.classes = grid().classes;
    if (state.range(0) == 2) {
        auto shapes = std::make_shared<LayerClasses>(*grid().classes);
        for (std::size_t i = 1; i < shapes->classes.size(); i += 2)
            shapes->classes[i].style.outlineWidth = 1.5;
        shapes->classes.back().style.outlineDash = { 2, 1 };
        layer.classes = shapes;
    }
    auto map = GeoMap::create(QStringLiteral("M"));
    map->setLayers({ layer });
    const MapSnapshot snapshot = MapSnapshot::of(*map);
    const ExtentRect extent
        = zoomed ? ExtentRect(-45, -21.25, 45, 21.25) : ExtentRect(-180, -85, 180, 85);
    if (renderMap({ snapshot, extent, { 1920, 1080 }, 1 }).isNull())
        throw std::logic_error("no image");
    for (auto _ : state)
        benchmark::DoNotOptimize(renderMap({ snapshot, extent, { 1920, 1080 }, 1 }));
}

} // namespace

// Arguments: classified (0 one style, 1 seven classes, 2 seven of other outlines), zoomed (0
// full extent, 1 a sixteenth).
BENCHMARK(choropleth)
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1 } })
    ->ArgNames({ "classified", "zoomed" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
