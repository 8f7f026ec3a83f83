#include "orvada/model/FeatureData.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/Layer.h"
#include "orvada/model/PageLayout.h"
#include "orvada/widgets/MapViewWidget.h"
#include "orvada/widgets/PageLayoutWidget.h"
#include "tests/support/BenchmarkMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace orvada;

namespace {

// A grid of count small square polygons over the whole world, each with a few dozen vertices
// on its ring, so that rendering costs something.
std::shared_ptr<const FeatureData> polygonGrid(int count)
{
    const int columns = int(std::ceil(std::sqrt(count * 2.0)));
    const int rows = (count + columns - 1) / columns;
    const double w = 360.0 / columns;
    const double h = 180.0 / rows;
    FeatureDataBuilder builder;
    std::vector<double> ring;
    for (int i = 0; i < count; ++i) {
        const double cx = -180 + (i % columns + 0.5) * w;
        const double cy = -90 + (i / columns + 0.5) * h;
        ring.clear();
        constexpr int Vertices = 24;
        for (int v = 0; v <= Vertices; ++v) {
            const double a = 2 * M_PI * (v % Vertices) / Vertices;
            ring.push_back(cx + 0.4 * w * std::cos(a));
            ring.push_back(cy + 0.4 * h * std::sin(a));
        }
        builder.beginFeature();
        builder.beginPart(PartKind::Polygon);
        builder.addRing(ring);
        builder.endFeature();
    }
    return builder.finish();
}

// A shown map view at the given size; with count > 0 its map holds a polygon grid instead of
// the start state's world.
std::unique_ptr<MapViewWidget> makeView(QSize size, int count)
{
    auto view = std::make_unique<MapViewWidget>();
    view->setShowScrollbars(false);
    view->resize(size);
    if (count > 0) {
        Layer layer;
        layer.name = QStringLiteral("grid");
        layer.data = polygonGrid(count);
        view->geoMap()->setLayers({ layer });
    }
    view->show();
    return view;
}

// Runs the event loop until the view's next AfterDraw; false on a time-out.
bool waitForAfterDraw(MapViewWidget &view, int timeoutMs = 60000)
{
    QEventLoop loop;
    bool ended = false;
    const auto connection = QObject::connect(&view, &MapViewWidget::AfterDraw, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return ended;
}

bool settle(MapViewWidget &view)
{
    while (view.isDrawPending()) {
        if (!waitForAfterDraw(view))
            return false;
    }
    return true;
}

// Two extents of a part of the data to alternate between, so every set is a real change.
ExtentRect extentFor(const MapViewWidget &view, int i, int zoom)
{
    const ExtentRect data = view.FullDataExtent();
    const double w = data.width() / zoom;
    const double h = data.height() / zoom;
    const double shift = (i % 2) * w / 8;
    return ExtentRect::fromCenter(data.centerX() + shift, data.centerY(), w, h);
}

void BM_ExtentToAfterDraw(benchmark::State &state)
{
    const int count = int(state.range(0));
    const int zoom = int(state.range(1));
    auto view = makeView(QSize(1920, 1080), count);
    if (!settle(*view)) {
        state.SkipWithError("the first draw never ended");
        return;
    }
    // Checked once before timing: a draw ends with an image of the extent set.
    view->setExtent(extentFor(*view, 1, zoom));
    if (!waitForAfterDraw(*view) || view->shownFrame().isNull()
        || !(view->shownFrame().extent == view->Extent())) {
        state.SkipWithError("the draw did not show the extent set");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        view->setExtent(extentFor(*view, i++, zoom));
        if (!waitForAfterDraw(*view)) {
            state.SkipWithError("time-out");
            return;
        }
    }
    state.counters["features"] = count;
}

// The longest gap between ticks of a 1 ms timer of the GUI thread from setExtent to AfterDraw:
// what the user interface waits while a render runs on the workers.
void BM_GuiStallDuringRender(benchmark::State &state)
{
    const int count = int(state.range(0));
    auto view = makeView(QSize(1920, 1080), count);
    if (!settle(*view)) {
        state.SkipWithError("the first draw never ended");
        return;
    }
    double worstMs = 0;
    double renderMs = 0;
    int draws = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        ticker.start(1);
        view->setExtent(extentFor(*view, i++, 1));
        if (!waitForAfterDraw(*view)) {
            state.SkipWithError("time-out");
            return;
        }
        const qint64 end = clock.nsecsElapsed();
        longest = std::max(longest, end - last);
        ticker.stop();
        worstMs = std::max(worstMs, longest / 1e6);
        renderMs += end / 1e6;
        ++draws;
        state.SetIterationTime(longest / 1e9);
    }
    state.counters["features"] = count;
    state.counters["worst_stall_ms"] = worstMs;
    state.counters["draw_ms"] = draws ? renderMs / draws : 0;
}

QString benchData(const char *name)
{
    const char *dir = std::getenv("VIEWER_BENCH_DATA");
    return (dir ? QString::fromLocal8Bit(dir) : QStringLiteral(VIEWER_BENCH_DATA_DIR))
        + QLatin1Char('/') + QLatin1String(name);
}

std::size_t featuresOf(const PageLayout &page)
{
    std::size_t features = 0;
    for (const auto &map : page.maps()) {
        for (const Layer &layer : map->layers())
            features += layer.data ? layer.data->featureCount() : 0;
    }
    return features;
}

// From a click on the Cancel button of a load's progress box to the return of LoadDocument,
// for a document over the document benchmark's synthetic polygons, a million unless made
// otherwise (range 0: 0 FlatGeobuf, 1 GeoPackage). The click
// comes at a share of the time the whole load takes (range 1, per cent), so that it lands in
// the read, the reprojection or the building of the storage. The press and the release go to
// the window as the window system's would; the time runs from the release.
void BM_CancelToReturn(benchmark::State &state)
{
    QString path = benchData(state.range(0) == 0 ? "large-fgb.gvd" : "large-gpkg.gvd");
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("no data: cmake --build build --target bench-data");
        return;
    }
    QWidget window;
    window.resize(420, 420);
    auto *page = new PageLayoutWidget(&window);
    page->setGeometry(10, 10, 400, 400);
    window.show();
    // Checked once before timing: the whole load brings the polygons.
    QElapsedTimer clock;
    clock.start();
    page->LoadDocument(path);
    const qint64 wholeMs = clock.elapsed();
    const std::size_t features = featuresOf(*page->pageLayout());
    if (features == 0) {
        state.SkipWithError("the document loaded no polygons");
        return;
    }
    const std::shared_ptr<PageLayout> loaded = page->pageLayout();
    const qint64 clickAtMs = wholeMs * state.range(1) / 100;
    QElapsedTimer sinceClick;
    bool clicked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QRect button = page->cancelButtonArea();
        if (clicked || button.isEmpty() || clock.elapsed() < clickAtMs)
            return;
        const QPoint at = page->mapTo(&window, button.center());
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
        clicked = true;
        sinceClick.start();
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
    });
    poll.start(1);
    double worstMs = 0;
    for (auto _ : state) {
        clicked = false;
        clock.start();
        page->LoadDocument(path);
        const double ms = sinceClick.nsecsElapsed() / 1e6;
        if (!clicked || page->pageLayout() != loaded) {
            state.SkipWithError("the load ended before the click");
            return;
        }
        worstMs = std::max(worstMs, ms);
        state.SetIterationTime(ms / 1e3);
        // The layout put back draws, as after any load.
        QApplication::processEvents();
    }
    state.counters["features"] = double(features);
    state.counters["whole_load_ms"] = double(wholeMs);
    state.counters["click_at_ms"] = double(clickAtMs);
    state.counters["worst_ms"] = worstMs;
}

} // namespace

// Range 0: polygons in the map (0: the built-in world); range 1: zoom (1 full extent, 4 a
// sixteenth of its area).
BENCHMARK(BM_ExtentToAfterDraw)
    ->Args({ 0, 1 })
    ->Args({ 0, 4 })
    ->Args({ 100000, 1 })
    ->Args({ 100000, 4 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Timed as the longest stall per draw.
BENCHMARK(BM_GuiStallDuringRender)
    ->Arg(0)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_CancelToReturn)
    ->ArgsProduct({ { 0, 1 }, { 10, 40, 70, 90 } })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

int main(int argc, char **argv)
{
    return orvada::test::runBenchmarksInQt<QApplication>(argc, argv);
}
