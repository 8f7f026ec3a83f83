// Page render time at 1920 x 1080, the whole page shown, for the sample world-and-europe.gvd
// (Natural Earth 1:110m, two frames and one of each other element) and for a page of the same
// world map under 200 elements, 40 of each kind: with every frame rendered, with the frames
// from a warm cache while the page pans at one zoom (what the page's own elements cost), and
// painted as vectors, as for PDF.
// Each case renders once and checks the image before it is timed.

#include "orvada/document/MapDocument.h"
#include "orvada/model/Extents.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/FrameCache.h"
#include "orvada/render/PageRenderer.h"

#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>

using namespace orvada;

namespace {

const QSize ImageSize(1920, 1080);

// One world map in a frame, and 40 each of text, legend, scale bar, north arrow and rectangle
// in rows below it, two rows of a kind.
QByteArray manyElementsDocument()
{
    QByteArray elements = R"({ "type": "mapFrame", "id": "world", "map": "World",
        "place": { "x": 10, "y": 10, "width": 400, "height": 120 } })";
    const char *kinds[] = {
        R"("type": "text", "text": "A title of some length, wrapped", "fontSize": 9, "bold": true)",
        R"("type": "legend", "frame": "world", "fontSize": 5)",
        R"("type": "scaleBar", "frame": "world", "unit": "km")",
        R"("type": "northArrow", "frame": "world")",
        R"("type": "rectangle", "fill": "#e0e8f0", "outline": "#404040")",
    };
    for (int row = 0; row < 10; ++row) {
        for (int i = 0; i < 20; ++i) {
            elements += QStringLiteral(R"(, { %1, "place": { "x": %2, "y": %3, "width": 19,
                "height": 14 } })")
                            .arg(QString::fromLatin1(kinds[row / 2]))
                            .arg(10 + i * 20)
                            .arg(135 + row * 16)
                            .toUtf8();
        }
    }
    return R"({ "format": "orvada-map-document", "version": 1,
        "page": { "width": 420, "height": 297, "units": "mm" },
        "maps": [ { "name": "World", "crs": "EPSG:8857", "visibleBoundsLonLat": [-180, -90, 180, 90],
            "layers": [ { "name": "Land", "source": "data/land-110m.json", "sourceLayer": "land" },
                { "name": "Countries", "source": "data/countries-110m.json",
                    "sourceLayer": "countries", "style": { "fill": "#e3dcc4" } } ] } ],
        "focusMap": "World", "elements": [ )"
        + elements + "] }";
}

const PageLayout &page(int which)
{
    static std::shared_ptr<PageLayout> pages[2];
    if (!pages[which]) {
        const QString samples = QStringLiteral(ORVADA_SAMPLES_DIR);
        pages[which] = which == 0
            ? readDocument(samples + QStringLiteral("/world-and-europe.gvd")).page
            : readDocumentText(manyElementsDocument(), QStringLiteral("many-elements.gvd"), samples)
                  .page;
    }
    return *pages[which];
}

// The whole page with a margin, as the page layout view shows it, panned a little to the right
// by step.
PageRenderRequest requestOf(const PageLayout &layout, int step)
{
    const ExtentRect paper = layout.pageExtent();
    const ExtentRect shown
        = widenedToAspect(grown(paper, 0.02), double(ImageSize.width()) / ImageSize.height());
    const double pan = (step % 2) * shown.width() / 50;
    return { PageSnapshot::of(layout),
        { shown.xMin() + pan, shown.yMin(), shown.xMax() + pan, shown.yMax() }, ImageSize, 1 };
}

QImage paintedAsVectors(const PageRenderRequest &request)
{
    QImage image(request.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(painter, request.page, pageTransform(request.shown, QSizeF(request.size)),
        PagePaintOptions { false, false });
    return image;
}

// Range 0: the document (0 the sample, 1 many elements); range 1: 0 every frame rendered,
// 1 frames from a warm cache, 2 painted as vectors.
void pageBenchmark(benchmark::State &state)
{
    const PageLayout &layout = page(int(state.range(0)));
    const int how = int(state.range(1));
    const PageRenderRequest requests[2] = { requestOf(layout, 0), requestOf(layout, 1) };
    FrameCache cache;
    const auto render = [&](const PageRenderRequest &request) {
        return how == 2 ? paintedAsVectors(request)
                        : renderPage(request, nullptr, how == 1 ? &cache : nullptr);
    };
    // Checked once: the image has the size asked for, and the cache gives the frames as they
    // are rendered.
    const QImage check = render(requests[1]);
    if (check.size() != ImageSize || check.isNull()) {
        state.SkipWithError("the render failed");
        return;
    }
    if (how == 1 && render(requests[1]) != renderPage(requests[1])) {
        state.SkipWithError("the cache changed the page");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        QImage image = render(requests[step++ % 2]);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "world-and-europe" : "many-elements")
        + (how == 0        ? " frames rendered"
                : how == 1 ? " frames cached"
                           : " vectors"));
}

} // namespace

BENCHMARK(pageBenchmark)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
