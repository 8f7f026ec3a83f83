#pragma once

#include "orvada/render/PageRenderer.h"

#include <QFont>
#include <QRectF>
#include <QTransform>
#include <functional>

class QPainter;

namespace orvada {

// What the painters of a page's elements share. Each kind of element has its painter in this
// folder, which draws the element into its place (painter coordinates) from the element's style
// and, for the kinds that describe a frame's map, that frame. Any thread; a pass lasts one
// drawing of one page.

// Draws frame's map into place (painter coordinates) at extent; false when cancelled.
using FramePainter = std::function<bool(
    const FrameSnapshot &frame, const QRectF &place, const ExtentRect &extent)>;

// Everything one pass over a page needs.
struct PagePass
{
    QPainter &painter;
    const PageSnapshot &page;
    QTransform toDevice;
    double pixelsPerUnit = 1; // painter units per page unit
    double pixelsPerPoint = 1; // painter units per point, for styles
    double ui = 1; // painter units per screen pixel, for marks that do not zoom
    PagePaintOptions options;
    FramePainter paintFrameMap;
};

// The font of family (empty: the default face) at a size in points, sized for the pass's
// painter.
QFont fontOf(const PagePass &pass, const QString &family, double points, bool bold = false,
    bool italic = false);

// The frame at that index in the page's frames; none when there is none.
const FrameSnapshot *frameOf(const PageSnapshot &page, int frame);

// The extent a frame shows: its map's bounds widened to the frame's aspect.
ExtentRect shownExtent(const FrameSnapshot &frame);

} // namespace orvada
