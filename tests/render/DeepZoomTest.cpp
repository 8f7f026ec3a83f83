#include "DeepZoom.h"

#include "orvada/render/MapRenderer.h"
#include "orvada/render/PageRenderer.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace orvada;
using namespace orvada::test;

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

        // A page of 100 x 50 mm whose one frame fills it, drawn at a pixel a millimetre.
        PageSnapshot page;
        page.size = QSizeF(100, 50);
        page.frames.push_back({ ExtentRect(0, 0, 100, 50), map, view, true });
        ElementSnapshot frame;
        frame.kind = ElementKind::MapFrame;
        frame.place = ExtentRect(0, 0, 100, 50);
        frame.frame = 0;
        frame.mapFrame.borderWidth = 0;
        page.elements.push_back(frame);
        expectEdgeAt60(renderPage({ page, { 0, 0, 100, 50 }, { 100, 50 }, 1 }, { false, false }),
            c.name, "page frame");
    }
}
