#include "DeepZoom.h"

#include "orvada/render/MapRenderer.h"
#include "orvada/render/PageRenderer.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

namespace {

// A page of 100 x 50 mm whose one borderless frame fills it.
PageSnapshot pageOfOneFrame(const MapSnapshot &map, const ExtentRect &view)
{
    PageSnapshot page;
    page.size = QSizeF(100, 50);
    page.frames.push_back({ ExtentRect(0, 0, 100, 50), map, view, true });
    MapFrameStyle borderless;
    borderless.borderWidth = 0;
    page.elements.push_back({ ExtentRect(0, 0, 100, 50), 0, borderless });
    return page;
}

} // namespace

TEST(DeepZoom, MapImageVectorsAndPageFrameDrawTheEdgeWhereItIs)
{
    for (const DeepCase &c : Cases) {
        const MapSnapshot map = deepMap(c);
        const ExtentRect view = deepView(c);
        expectEdgeAt60(renderMap({ map, view, { 100, 50 }, 1 }), c.name, "image");

        QImage vectors(100, 50, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&vectors);
        ASSERT_TRUE(paintMap(p, map, view, QRectF(0, 0, 100, 50), 1));
        p.end();
        expectEdgeAt60(vectors, c.name, "vectors");

        // Drawn at a pixel a millimetre.
        expectEdgeAt60(renderPage({ pageOfOneFrame(map, view), { 0, 0, 100, 50 }, { 100, 50 }, 1 },
                           { false, false }),
            c.name, "page frame");
    }
}

TEST(DeepZoom, PageZoomedFarIntoAFrameDrawsTheEdgeWhereItIs)
{
    // The page zoomed so far into its frame that the frame stands ten billion pixels across,
    // more than whole-pixel rectangles hold: the part in view is drawn all the same.
    const DeepCase &c = Cases[0];
    const MapSnapshot map = deepMap(c);
    const double u = c.size / 100; // map units a millimetre of the page
    const ExtentRect view(c.east - 50 * u, c.north - 25 * u, c.east + 50 * u, c.north + 25 * u);
    const PageSnapshot page = pageOfOneFrame(map, view);
    // The county's edge lies at 50 mm; a millionth of a millimetre of page is shown, the edge
    // 60.3 of its 100 pixels from the left.
    const double shownWidth = 1e-6;
    const double x0 = 50 - 60.3 * shownWidth / 100;
    const ExtentRect shown(x0, 25 - shownWidth / 4, x0 + shownWidth, 25 + shownWidth / 4);
    expectEdgeAt60(
        renderPage({ page, shown, { 100, 50 }, 1 }, { false, false }), c.name, "page zoomed in");
}
