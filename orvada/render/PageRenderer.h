#pragma once

#include "RenderSnapshot.h"

#include <QImage>
#include <QTransform>
#include <atomic>

class QPainter;

namespace orvada {

// A request to draw part of a page: shown (page units, y downward) is mapped exactly onto the
// image (callers widen it to the image's aspect first); size is in device-independent pixels.
struct PageRenderRequest
{
    PageSnapshot page;
    ExtentRect shown;
    QSize size;
    qreal devicePixelRatio = 1;
};

class FrameCache;

// Any thread. Returns a null image when cancel became true before it finished. With a cache,
// frames whose map, bounds and pixel size are unchanged are not rendered again.
QImage renderPage(const PageRenderRequest &request, const std::atomic<bool> *cancel = nullptr,
                  FrameCache *cache = nullptr);

// Paints the neutral surround, the paper and every element in order through pageToDevice
// (page units to painter coordinates). Returns false when cancelled.
bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
               const std::atomic<bool> *cancel = nullptr);

// The transform that maps shown onto a target of the given size, y downward as on paper.
QTransform pageTransform(const ExtentRect &shown, const QSizeF &target);

} // namespace orvada
