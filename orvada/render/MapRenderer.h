#pragma once

#include "RenderSnapshot.h"

#include <QImage>
#include <QRectF>
#include <atomic>

class QPainter;

namespace orvada {

// A request to draw a map: the extent is mapped exactly onto the image (callers widen it to
// the image's aspect first); size is in device-independent pixels.
struct MapRenderRequest
{
    MapSnapshot map;
    ExtentRect extent;
    QSize size;
    qreal devicePixelRatio = 1;
    // A map view has no legend: a map with a layer it cannot show says so in its corner.
    bool markUnavailable = true;
};

// Screen pixels per point: styles are in points, screens are 96 pixels to the inch.
inline constexpr double ScreenPixelsPerPoint = 96.0 / 72.0;

// Renders on the calling thread, which may be any thread but should not be the GUI thread;
// the work is spread over the render worker threads. The extent's corners fall on the image's
// outer pixel edges (pixel centres at half pixels), y upward in the map and downward in the
// image. Returns a null image when cancel became true before it finished. A render that fails
// (the image cannot be had, memory runs out) throws RuntimeError (ErrorNumber::RenderFailed)
// whose description says why, as do the other calls here; the reason is logged to the
// orvada.render category too.
QImage renderMap(const MapRenderRequest &request, const std::atomic<bool> *cancel = nullptr);

// Renders the part region (device pixels) of a virtual image of fullSize device pixels onto
// which extent is mapped exactly; the result has region's size and a device pixel ratio of 1.
// Lets a page render only the visible part of a large frame. Any thread.
QImage renderMapRegion(const MapSnapshot &map, const ExtentRect &extent, const QSizeF &fullSize,
    const QRect &region, double pixelsPerPoint, const std::atomic<bool> *cancel = nullptr);

// Paints the map's background and visible layers into target (painter coordinates), clipped
// to it, with extent mapped onto target: vector output for any device (PDF included); the
// drawing runs on the calling thread, the preparation on the workers. Returns false when
// cancelled; a painter that is not active is a failure.
bool paintMap(QPainter &painter, const MapSnapshot &map, const ExtentRect &extent,
    const QRectF &target, double pixelsPerPoint, const std::atomic<bool> *cancel = nullptr);

} // namespace orvada
