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
//
// Labelled cases, each beside its unlabelled twin: the generated world labelled by its "name",
// the Natural Earth countries the samples ship labelled by "name", and 50 000 named points
// (written here, as GeoJSON). For each of these, a pan and zoom sequence on the map view too,
// real mouse events on the real widget, with the longest stall from the first press to the
// last redraw's end: labelled frames are placed on the render workers, never on this thread.

#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "tests/support/EngineWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

using namespace orvada;

namespace {

QString dataFile(const char *name)
{
    const char *dir = std::getenv("VIEWER_BENCH_DATA");
    return QString::fromLocal8Bit(dir ? dir : VIEWER_BENCH_DATA_DIR) + QLatin1Char('/')
        + QLatin1String(name);
}

// The documents written here, labelled and not, kept for the run.
QTemporaryDir &written()
{
    static QTemporaryDir folder;
    return folder;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// 50 000 points at random places over the world, each named "Place N".
QString namedPoints()
{
    const QString path = written().filePath(QStringLiteral("places.geojson"));
    if (QFileInfo::exists(path))
        return path;
    std::mt19937 random(20270103);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85);
    QByteArray text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 50000; ++i) {
        if (i)
            text += ',';
        text += QStringLiteral(R"({"type":"Feature","properties":{"name":"Place %1"},)"
                               R"("geometry":{"type":"Point","coordinates":[%2,%3]}})")
                    .arg(i)
                    .arg(lon(random), 0, 'f', 6)
                    .arg(lat(random), 0, 'f', 6)
                    .toUtf8();
    }
    text += "]}";
    return writeFile(path, text) ? path : QString();
}

// A document of one layer over source, labelled by field unless field is empty; the empty
// string when the source is not there.
QString labelDocument(const char *name, const QString &source, const char *sourceLayer,
    const char *style, const char *field)
{
    if (source.isEmpty() || !QFileInfo::exists(source))
        return {};
    const QString path = written().filePath(QLatin1String(name));
    QByteArray layer = R"({ "name": "Layer", "source": ")" + source.toUtf8() + '"';
    if (*sourceLayer)
        layer += R"(, "sourceLayer": ")" + QByteArray(sourceLayer) + '"';
    layer += R"(, "style": )" + QByteArray(style);
    if (*field)
        layer += R"(, "label": { "field": ")" + QByteArray(field)
            + R"(", "fontSize": 8, "haloWidth": 1 })";
    layer += " }";
    const QByteArray text = R"({ "format": "orvada-map-document", "version": 1,
  "page": { "width": 297, "height": 210, "units": "mm" },
  "maps": [ { "name": "World", "crs": "EPSG:4326", "visibleBoundsLonLat": [-180, -90, 180, 90],
              "layers": [ )"
        + layer + R"( ] } ],
  "focusMap": "World",
  "elements": [ { "type": "mapFrame", "id": "frame", "map": "World",
                  "place": { "x": 10, "y": 10, "width": 277, "height": 190 } } ] })";
    return writeFile(path, text) ? path : QString();
}

const char *const PolygonStyle
    = R"({ "fill": "#c8d7b0", "outline": "#50603c", "outlineWidth": 0.75 })";
const char *const PointStyle = R"({ "fill": "#c0392b", "markerSize": 3 })";

// The document a case loads, by its name; the empty string when its data is not there.
QString caseDocument(const QString &name)
{
    const bool labelled = name.endsWith(QLatin1String("-labelled"));
    if (name.startsWith(QLatin1String("world-gpkg")))
        return labelled
            ? labelDocument("world-labelled.gvd", dataFile("world.gpkg"), "", PolygonStyle, "name")
            : dataFile("world-gpkg.gvd");
    if (name.startsWith(QLatin1String("countries-110m")))
        return labelDocument(labelled ? "countries-labelled.gvd" : "countries.gvd",
            QStringLiteral(VIEWER_SAMPLES_DATA_DIR "/countries-110m.json"), "countries",
            PolygonStyle, labelled ? "name" : "");
    if (name.startsWith(QLatin1String("points-50k")))
        return labelDocument(labelled ? "points-labelled.gvd" : "points.gvd", namedPoints(), "",
            PointStyle, labelled ? "name" : "");
    return dataFile(name.toLatin1().constData());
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

// Until predicate holds, turning the event loop without sleeping between its turns (as
// QTest::qWaitFor does, for 10 ms, which would be counted as a stall of the window's own);
// false when that has not come within timeoutMs.
bool waitFor(const std::function<bool()> &predicate, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    bool held = predicate();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        held = predicate();
        if (held || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    if (!held) {
        poll.start(1);
        loop.exec();
    }
    return held;
}

// Until neither view draws, loads or is asked to, three turns in a row.
bool settle(const Window &w, int timeoutMs = 60000)
{
    int idle = 0;
    return waitFor(
        [&] {
            idle = w.page->isDrawPending() || w.view->isDrawPending() || w.page->isLoading()
                ? 0
                : idle + 1;
            return idle >= 3;
        },
        timeoutMs);
}

struct Measured
{
    double firstFrameMs = -1;
    double longestStallMs = 0;
};

// The longest the user-interface thread went without turning its event loop, from start()
// to stop(): the longest gap of a 1 ms timer's ticks.
struct StallClock
{
    StallClock()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        clock.start();
        lastTick = 0;
        longestMs = 0;
        ticker.start(1);
    }
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        longestMs = std::max(longestMs, (now - lastTick) / 1e6);
        lastTick = now;
    }
    double stop()
    {
        tick();
        ticker.stop();
        return longestMs;
    }
    double elapsedMs() const { return clock.nsecsElapsed() / 1e6; }

    QElapsedTimer clock;
    QTimer ticker;
    qint64 lastTick = 0;
    double longestMs = 0;
};

// One load through the window; -1 as the time when the map view never showed the copy.
Measured loadOnce(Window &w, const QString &path)
{
    Measured m;
    w.dialog->chosen = path;
    StallClock stalls;
    const auto connection = QObject::connect(w.view, &MapViewWidget::AfterDraw, [&] {
        if (m.firstFrameMs < 0 && w.showsCopy())
            m.firstFrameMs = stalls.elapsedMs();
    });
    // The click comes from the event loop, as a user's does.
    QTimer::singleShot(0, [&] {
        stalls.start();
        w.click("cmdLoad");
    });
    QTest::qWait(1);
    const bool settled = settle(w) && waitFor([&] { return m.firstFrameMs >= 0; }, 60000);
    m.longestStallMs = stalls.stop();
    QObject::disconnect(connection);
    if (!settled)
        m.firstFrameMs = -1;
    return m;
}

// A window that has loaded the case's document and shows its copy in the map view; null,
// with the state skipped, when that fails.
std::unique_ptr<Window> loadedWindow(benchmark::State &state, const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        state.SkipWithError("no data: run cmake --build build --target bench-data");
        return {};
    }
    auto w = std::make_unique<Window>();
    if (!w->exposed || !settle(*w)) {
        state.SkipWithError("the window never showed");
        return {};
    }
    // Checked once: the load ends with the map view showing the copy, with no error report.
    if (loadOnce(*w, path).firstFrameMs < 0 || !w->reports.isEmpty()) {
        state.SkipWithError(("the map view never showed the copy "
            + (w->reports + w->messages).join(u' ').toStdString())
                                .c_str());
        return {};
    }
    return w;
}

void firstFrameBenchmark(benchmark::State &state, const char *document)
{
    const QString path = caseDocument(QLatin1String(document));
    const auto w = loadedWindow(state, path);
    if (!w)
        return;
    double worstStall = 0;
    for (auto _ : state) {
        const Measured m = loadOnce(*w, path);
        if (m.firstFrameMs < 0) {
            state.SkipWithError("time-out");
            return;
        }
        worstStall = std::max(worstStall, m.longestStallMs);
        state.SetIterationTime(m.firstFrameMs / 1e3);
    }
    state.counters["worst_stall_ms"] = worstStall;
}

// A user's pan and zoom on the map view: a box zoomed into, a pan with the right button and
// one back, each gesture's redraw waited for before the next. Timed from the first press to
// the last redraw's end; the map view is put back at the loaded extent between iterations.
// large: the map view set to 1920 x 1080 (the window gives it 265 x 305 and lets nothing
// resize it), so that a frame holds as many labels as a big screen's would.
void panZoomBenchmark(benchmark::State &state, const char *document, bool large)
{
    const QString path = caseDocument(QLatin1String(document));
    const auto w = loadedWindow(state, path);
    if (!w)
        return;
    MapViewWidget *view = w->view;
    if (large) {
        w->form->resize(view->x() + 1930, view->y() + 1090);
        view->resize(1920, 1080);
        if (!settle(*w)) {
            state.SkipWithError("time-out");
            return;
        }
    }
    const ExtentRect loaded = view->Extent();
    const QSize size = view->size();
    const QPoint centre(size.width() / 2, size.height() / 2);
    const QPoint corner(size.width() / 4, size.height() / 4);
    const QPoint offset(size.width() / 6, size.height() / 8);
    double worstStall = 0;
    for (auto _ : state) {
        StallClock stalls;
        stalls.start();
        window_support::EngineWindow::drag(
            view, Qt::LeftButton, corner, centre + (centre - corner) / 2);
        bool settled = settle(*w);
        window_support::EngineWindow::drag(view, Qt::RightButton, centre, centre + offset);
        settled = settled && settle(*w);
        window_support::EngineWindow::drag(view, Qt::RightButton, centre + offset, centre);
        settled = settled && settle(*w);
        const double elapsed = stalls.elapsedMs();
        worstStall = std::max(worstStall, stalls.stop());
        if (!settled || view->Extent() == loaded) {
            state.SkipWithError(settled ? "the gestures left the extent as it was" : "time-out");
            return;
        }
        state.SetIterationTime(elapsed / 1e3);
        state.PauseTiming();
        view->setExtent(loaded);
        view->Redraw();
        settled = settle(*w);
        state.ResumeTiming();
        if (!settled) {
            state.SkipWithError("time-out");
            return;
        }
    }
    state.counters["view_width"] = size.width();
    state.counters["view_height"] = size.height();
    state.counters["worst_stall_ms"] = worstStall;
}

} // namespace

BENCHMARK_CAPTURE(firstFrameBenchmark, grid, "large-gpkg.gvd")
    ->Name("LoadToFirstMapViewFrame/large-gpkg")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Labelled beside unlabelled, in turn, so that the host's load falls on both alike.
const char *const LabelCases[] = { "world-gpkg", "world-gpkg-labelled", "countries-110m",
    "countries-110m-labelled", "points-50k", "points-50k-labelled" };

const bool labelCasesRegistered = [] {
    for (const char *name : LabelCases)
        benchmark::RegisterBenchmark(
            (std::string("LoadToFirstMapViewFrame/") + name).c_str(), firstFrameBenchmark, name)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    for (const bool large : { false, true })
        for (const char *name : LabelCases)
            benchmark::RegisterBenchmark(
                (std::string(large ? "PanZoomMapView/1920x1080/" : "PanZoomMapView/") + name)
                    .c_str(),
                panZoomBenchmark, name, large)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
    return true;
}();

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
