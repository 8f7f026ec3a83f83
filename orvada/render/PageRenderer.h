#pragma once

#include "RenderSnapshot.h"

#include <QImage>
#include <QTransform>
#include <atomic>

class QPainter;

namespace orvada {

// What a page shows beyond the paper and its elements: on screen both, on paper neither.
struct PagePaintOptions
{
    bool surround = true; // the neutral background, the paper's edge and its shadow
    bool focusMark = true; // the mark around the frames of the focus map
    // In the corner of a frame whose map has a layer it cannot show, unless a legend of the
    // frame says so.
    bool unavailableMark = true;
};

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

// Any thread, preferably not the GUI thread. Returns a null image when cancel became true
// before it finished; a render that fails throws RuntimeError (ErrorNumber::RenderFailed) with
// the reason, as the map renderer does. With a cache, frames whose map, bounds and pixel size
// are unchanged are not rendered again; the cache must outlive the call.
QImage renderPage(const PageRenderRequest &request, const std::atomic<bool> *cancel = nullptr,
    FrameCache *cache = nullptr);
QImage renderPage(const PageRenderRequest &request, const PagePaintOptions &options,
    const std::atomic<bool> *cancel = nullptr, FrameCache *cache = nullptr);

// Paints the neutral surround, the paper and every element in order through pageToDevice
// (page units to painter coordinates), maps as vectors: for PDF and print. Returns false when
// cancelled.
bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
    const std::atomic<bool> *cancel = nullptr);
bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
    const PagePaintOptions &options, const std::atomic<bool> *cancel = nullptr);

// The transform that maps shown onto a target of the given size, y downward as on paper.
QTransform pageTransform(const ExtentRect &shown, const QSizeF &target);

// The extent a frame shows: its map's bounds widened about their centre to the frame's aspect.
ExtentRect frameExtent(const ExtentRect &bounds, const QSizeF &frameSize);

// The colour of the mark around the focus map's frames.
inline const QColor FocusMarkColor { 0x1e, 0x6f, 0xd9 };

// The neutral colour around the paper on screen, which the page layout view also shows where
// it has no image yet.
inline const QColor SurroundColor { 0xb8, 0xbc, 0xc2 };

} // namespace orvada
