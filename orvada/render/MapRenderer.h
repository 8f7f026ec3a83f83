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
};

// Screen pixels per point: styles are in points, screens are 96 pixels to the inch.
inline constexpr double ScreenPixelsPerPoint = 96.0 / 72.0;

// Renders on the calling thread, which may be any thread; the work may be spread over the
// global thread pool. Returns a null image when cancel became true before it finished.
QImage renderMap(const MapRenderRequest &request, const std::atomic<bool> *cancel = nullptr);

// Paints the map's background and visible layers into target (painter coordinates), clipped
// to it, with extent mapped onto target. Returns false when cancelled.
bool paintMap(QPainter &painter, const MapSnapshot &map, const ExtentRect &extent,
              const QRectF &target, double pixelsPerPoint,
              const std::atomic<bool> *cancel = nullptr);

} // namespace orvada
