// The window Form1 with its handlers on the engine's two views, loading a generated document
// as a user does: the click of "Load Map Document" runs the load handler (which validates the
// document and has the page layout view load it), the page layout draws, its AfterDraw copies
// the focus map into the map view, and the map view draws. Timed from the click to that
// AfterDraw of the map view; counted beside it, the longest the user-interface thread went
// without turning its event loop (a 1 ms timer's longest gap), from the click to the end.
//
//   cmake --build build --target bench-data   # once: writes build/bench-data
//   build/bench/window/window_bench
//
// VIEWER_BENCH_DATA names another folder made by scripts/generate-large-dataset.py.

#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "tests/support/EngineWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

using namespace orvada;

namespace {

QString dataFile(const char *name)
{
    const char *dir = std::getenv("VIEWER_BENCH_DATA");
    return QString::fromLocal8Bit(dir ? dir : VIEWER_BENCH_DATA_DIR) + QLatin1Char('/')
        + QLatin1String(name);
}

struct Window : window_support::EngineWindow
{
    Window()
    {
        form->show();
        exposed = QTest::qWaitForWindowExposed(form.get());
    }

    // Whether the map view shows the loaded focus map's copy: its layers share their data.
    bool showsCopy() const
    {
        const auto focus = page->pageLayout()->focusGeoMap();
        const auto &shown = view->geoMap()->layers();
        return !shown.empty() && shown.size() == focus->layers().size()
            && shown.front().data == focus->layers().front().data && shown.front().data;
    }

    bool exposed = false;
};

struct Measured
{
    double firstFrameMs = -1;
    double longestStallMs = 0;
};

// One load through the window; -1 as the time when the map view never showed the copy.
Measured loadOnce(Window &w, const QString &path)
{
    Measured m;
    w.dialog->chosen = path;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        m.longestStallMs = std::max(m.longestStallMs, (now - lastTick) / 1e6);
        lastTick = now;
    });
    const auto connection = QObject::connect(w.view, &MapViewWidget::AfterDraw, [&] {
        if (m.firstFrameMs < 0 && w.showsCopy())
            m.firstFrameMs = clock.nsecsElapsed() / 1e6;
    });
    // The click comes from the event loop, as a user's does.
    QTimer::singleShot(0, [&] {
        clock.start();
        lastTick = 0;
        ticker.start(1);
        w.click("cmdLoad");
    });
    QTest::qWait(1);
    const bool settled
        = w.settle(60000) && QTest::qWaitFor([&] { return m.firstFrameMs >= 0; }, 60000);
    const qint64 end = clock.nsecsElapsed();
    m.longestStallMs = std::max(m.longestStallMs, (end - lastTick) / 1e6);
    ticker.stop();
    QObject::disconnect(connection);
    if (!settled)
        m.firstFrameMs = -1;
    return m;
}

void firstFrameBenchmark(benchmark::State &state, const char *document)
{
    const QString path = dataFile(document);
    if (!QFileInfo::exists(path)) {
        state.SkipWithError("no data: run cmake --build build --target bench-data");
        return;
    }
    Window w;
    if (!w.exposed || !w.settle(60000)) {
        state.SkipWithError("the window never showed");
        return;
    }
    // Checked once: the load ends with the map view showing the copy, with no error report.
    if (loadOnce(w, path).firstFrameMs < 0 || !w.reports.isEmpty()) {
        state.SkipWithError(
            ("the map view never showed the copy " + w.reports.join(u' ').toStdString()).c_str());
        return;
    }
    double worstStall = 0;
    for (auto _ : state) {
        const Measured m = loadOnce(w, path);
        if (m.firstFrameMs < 0) {
            state.SkipWithError("time-out");
            return;
        }
        worstStall = std::max(worstStall, m.longestStallMs);
        state.SetIterationTime(m.firstFrameMs / 1e3);
    }
    state.counters["worst_stall_ms"] = worstStall;
}

} // namespace

BENCHMARK_CAPTURE(firstFrameBenchmark, world, "world-gpkg.gvd")
    ->Name("LoadToFirstMapViewFrame/world-gpkg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(firstFrameBenchmark, grid, "large-gpkg.gvd")
    ->Name("LoadToFirstMapViewFrame/large-gpkg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
