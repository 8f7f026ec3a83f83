/*
 * Draws a page, paper first and then its elements, either into an image or through a caller's
 * painter. Both routes build a PagePass holding the painter, the page-to-device transform and the
 * scales derived from it, and give it a paintFrameMap function that decides how map content is
 * drawn. paintElements then visits the elements in order, so paintFrameMap has to be set before it
 * runs. The image route renders maps as pixels, through the cache if there is one; the painter
 * route hands them to paintMap. Cancelling comes back as false or a null image, while failures
 * throw.
 */
#include "PageRenderer.h"

#include "FrameCache.h"
#include "MapRenderer.h"
#include "RenderLog.h"
#include "orvada/base/Cancel.h"
#include "orvada/model/Extents.h"
#include "page/LegendPainter.h"
#include "page/MapFramePainter.h"
#include "page/NorthArrowPainter.h"
#include "page/PagePass.h"
#include "page/RectanglePainter.h"
#include "page/ScaleBarPainter.h"
#include "page/TextPainter.h"

#include <QPainter>
#include <cmath>
#include <variant>

namespace orvada {

namespace {

    const QColor PaperEdge(0x80, 0x80, 0x80);

    // The shadow goes down first, so that the white paper covers all of it but a strip at the
    // right and bottom. Its offset and the edge's width are multiples of ui, not of the page's
    // scale, so zooming leaves them alone.
    void paintPaper(PagePass &pass)
    {
        QPainter &p = pass.painter;
        const QRectF paper = pass.toDevice.mapRect(QRectF(QPointF(0, 0), pass.page.size));
        if (pass.options.surround) {
            p.fillRect(paper.translated(3 * pass.ui, 3 * pass.ui), QColor(0, 0, 0, 60));
            p.fillRect(paper, Qt::white);
            p.setPen(QPen(PaperEdge, pass.ui));
            p.setBrush(Qt::NoBrush);
            p.drawRect(paper);
        } else {
            p.fillRect(paper, Qt::white);
        }
    }

    // Paints an element with the painter of its kind; false when cancelled.
    struct ElementPainter
    {
        PagePass &pass;
        const ElementSnapshot &element;
        QRectF place;

        bool operator()(const MapFrameStyle &style) const
        {
            return paintMapFrame(pass, style, element.frame, place);
        }
        bool operator()(const TextStyle &style) const
        {
            paintText(pass, style, place);
            return true;
        }
        bool operator()(const LegendStyle &style) const
        {
            paintLegend(pass, style, frameOf(pass.page, element.frame), place);
            return true;
        }
        bool operator()(const ScaleBarStyle &style) const
        {
            paintScaleBar(pass, style, frameOf(pass.page, element.frame), place);
            return true;
        }
        bool operator()(const NorthArrowStyle &style) const
        {
            paintNorthArrow(pass, style, frameOf(pass.page, element.frame), place);
            return true;
        }
        bool operator()(const RectangleStyle &style) const
        {
            paintRectangle(pass, style, place);
            return true;
        }
    };

    // Later elements cover earlier ones. Cancelling leaves the loop by break rather than by
    // return, so that the painter's saved state is restored on every path.
    bool paintElements(PagePass &pass, const std::atomic<bool> *cancel)
    {
        QPainter &p = pass.painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        paintPaper(pass);
        bool done = true;
        for (const ElementSnapshot &e : pass.page.elements) {
            if (isCancelled(cancel)) {
                done = false;
                break;
            }
            const QRectF place = pass.toDevice.mapRect(toQRectF(e.place));
            done = std::visit(ElementPainter { pass, e, place }, e.style);
            if (!done)
                break;
        }
        p.restore();
        // Asked again because most element painters return true whatever happens: a cancel raised
        // during the last element would otherwise pass for a finished page.
        return done && !isCancelled(cancel);
    }

    PagePass passOf(QPainter &painter, const PageSnapshot &page, const QTransform &toDevice,
        double ui, const PagePaintOptions &options)
    {
        // The three ones only fill the scales' places until the lines below set them.
        PagePass pass { painter, page, toDevice, 1, 1, 1, options, {} };
        // The root of the area scale, which is the plain scale when both axes agree: 6 by 6 gives
        // a determinant of 36 and so 6 pixels per unit. With 2 points to the unit, that makes 3
        // pixels per point.
        pass.pixelsPerUnit = std::sqrt(std::abs(toDevice.determinant()));
        pass.pixelsPerPoint = pass.pixelsPerUnit / pointsPerUnit(page.unit);
        pass.ui = ui;
        pass.options = options;
        return pass;
    }

    // Whole sixteenths of a pixel, so a pan's rounding noise does not change a cache key.
    double quantized(double v) { return std::round(v * 16) / 16; }

    // Whether a frame's place in device pixels can be held in whole-pixel rectangles, with room
    // for the arithmetic on them: a page zoomed far into a frame puts it billions of pixels
    // across.
    bool withinPixelGrid(const QRectF &place)
    {
        // 2^28 is an eighth of the int range, so a left edge plus a width stays below 2^29 and
        // cannot overflow.
        constexpr double Limit = 1 << 28;
        return std::abs(place.left()) < Limit && std::abs(place.top()) < Limit
            && place.width() < Limit && place.height() < Limit;
    }

    // The part of a frame that the image shows, rendered as a frame of its own over the part
    // of the extent it covers: for frames too large for pixel rectangles, and never cached.
    bool paintVisiblePart(QPainter &painter, const FrameSnapshot &frame, const QRectF &place,
        const ExtentRect &extent, const QRect &imageRect, const PagePass &pass,
        const std::atomic<bool> *cancel)
    {
        const QRectF shown = place.intersected(QRectF(imageRect));
        if (shown.isEmpty())
            return true;
        // QRect's corner constructor includes its second point, hence the less one: a span from
        // 10.3 to 20.6 takes pixels 10 to 20, rounded outward to cover both ends.
        const QRect pixels
            = QRect(QPoint(int(std::floor(shown.left())), int(std::floor(shown.top()))),
                QPoint(int(std::ceil(shown.right())) - 1, int(std::ceil(shown.bottom())) - 1))
                  .intersected(imageRect);
        if (pixels.isEmpty())
            return true;
        // Frame pixels map onto the extent linearly, y downward on the page and upward in the map.
        const double sx = extent.width() / place.width(), sy = extent.height() / place.height();
        // Left plus width is used because QRect::right() is one less. With a frame 4000 pixels
        // wide starting at -1000 over map x 0 to 400, sx is 0.1, so image pixels 0 to 800 show x
        // 100 to 180. The lower pixel edge gives yMin, as the y axes are opposed.
        const ExtentRect part(extent.xMin() + (pixels.left() - place.left()) * sx,
            extent.yMax() - (pixels.top() + pixels.height() - place.top()) * sy,
            extent.xMin() + (pixels.left() + pixels.width() - place.left()) * sx,
            extent.yMax() - (pixels.top() - place.top()) * sy);
        // The part is passed as a whole image of its own size, which keeps the frame's huge pixel
        // size out of the renderer. The pixels per point stay the page's, so symbols keep their
        // size.
        const QImage image = renderMapRegion(frame.map, part, QSizeF(pixels.size()),
            QRect(QPoint(0, 0), pixels.size()), pass.pixelsPerPoint, cancel);
        if (image.isNull())
            return false;
        painter.save();
        // The pixels were rounded outward, so the clip trims them to the frame's true edge.
        painter.setClipRect(shown, Qt::IntersectClip);
        painter.drawImage(pixels.topLeft(), image);
        painter.restore();
        return true;
    }

} // namespace

// Gives the identity for an empty shown area, to avoid dividing by zero. Otherwise shown's top
// left corner lands on the origin: x 10 to 60 on a 500 pixel target scales by 10 and shifts by
// -100, giving 0 to 500.
QTransform pageTransform(const ExtentRect &shown, const QSizeF &target)
{
    if (shown.width() <= 0 || shown.height() <= 0)
        return {};
    const double sx = target.width() / shown.width();
    const double sy = target.height() / shown.height();
    return QTransform(sx, 0, 0, sy, -shown.xMin() * sx, -shown.yMin() * sy);
}

ExtentRect frameExtent(const ExtentRect &bounds, const QSizeF &frameSize)
{
    // Written as negated comparisons so that a NaN size returns the bounds unchanged too.
    if (!(frameSize.width() > 0) || !(frameSize.height() > 0))
        return bounds;
    return widenedToAspect(bounds, frameSize.width() / frameSize.height());
}

QImage renderPage(
    const PageRenderRequest &request, const std::atomic<bool> *cancel, FrameCache *cache)
{
    return renderPage(request, PagePaintOptions {}, cancel, cache);
}

QImage renderPage(const PageRenderRequest &request, const PagePaintOptions &options,
    const std::atomic<bool> *cancel, FrameCache *cache)
{
    if (isCancelled(cancel))
        return {};
    // Painted in device pixels throughout, so frame images land on whole pixels.
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1;
    const QSize pixels = (QSizeF(request.size) * dpr).toSize().expandedTo(QSize(1, 1));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        failRender(QStringLiteral("cannot allocate an image of %1 x %2 pixels for the page")
                       .arg(pixels.width())
                       .arg(pixels.height()));
    image.fill(options.surround ? SurroundColor : QColor(Qt::white));
    // Declared after the image, so that it is destroyed first when a cancel or an exception leaves
    // early.
    QPainter painter(&image);
    PagePass pass
        = passOf(painter, request.page, pageTransform(request.shown, QSizeF(pixels)), dpr, options);
    const QRect imageRect = image.rect();
    // Kept inside the pass that it captures by reference, so the pass must stay where it is while
    // elements are painted. Returning true with nothing drawn means the frame needs no ink; false
    // means cancelled.
    pass.paintFrameMap = [&](const FrameSnapshot &frame, const QRectF &place,
                             const ExtentRect &extent) {
        const QSizeF full(quantized(place.width()), quantized(place.height()));
        if (full.width() < 1 || full.height() < 1)
            return true;
        // Has to come before the roundings to int below, which such a place would overflow.
        if (!withinPixelGrid(place))
            return paintVisiblePart(painter, frame, place, extent, imageRect, pass, cancel);
        const QPoint origin(qRound(place.left()), qRound(place.top()));
        // The frame's position is left out, so a pan can reuse the image. The key holds the bounds
        // rather than the extent, so the extent must follow from the bounds and the size.
        const FrameCache::Key key { frame.map.revision, frame.bounds, full, pass.pixelsPerPoint,
            frame.map.labelObstacles };
        const QRect whole = key.pixels();
        // The visible part in the frame's own pixels: moved onto the image, cut there and moved
        // back. A frame of columns 0 to 400 with its origin at -150, in an image 300 wide, covers
        // 0 to 250 and so needs columns 150 to 400.
        const QRect needed = whole.translated(origin).intersected(imageRect).translated(-origin);
        if (needed.isEmpty())
            return true; // off screen
        const FrameCache::RegionRenderer render = [&](const QRect &region) {
            return renderMapRegion(frame.map, extent, full, region, pass.pixelsPerPoint, cancel);
        };
        FrameCache::FrameImage shown;
        if (cache) {
            shown = cache->findOrRender(key, needed, imageRect.size(), render);
        } else {
            shown.region = regionToRender(whole, needed, imageRect.size());
            shown.image = render(shown.region);
        }
        if (shown.image.isNull())
            return false;
        painter.save();
        painter.setClipRect(QRectF(origin, full), Qt::IntersectClip);
        // The region counts from the frame's corner and may differ from needed, so the image is
        // placed by the region it came with.
        painter.drawImage(origin + shown.region.topLeft(), shown.image);
        painter.restore();
        return true;
    };
    if (!paintElements(pass, cancel))
        return {};
    painter.end();
    // Set only after painting: a painter on an image with a ratio scales its coordinates by it,
    // and these are device pixels already.
    image.setDevicePixelRatio(dpr);
    return image;
}

bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
    const std::atomic<bool> *cancel)
{
    return paintPage(painter, page, pageToDevice, PagePaintOptions {}, cancel);
}

bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
    const PagePaintOptions &options, const std::atomic<bool> *cancel)
{
    if (!painter.isActive())
        failRender(QStringLiteral("the painter for the page is not active"));
    if (options.surround)
        painter.fillRect(painter.window(), SurroundColor);
    PagePass pass = passOf(painter, page, pageToDevice, 1, options);
    pass.paintFrameMap
        = [&](const FrameSnapshot &frame, const QRectF &place, const ExtentRect &extent) {
              // Gets the unrounded place, since vector output has no pixel grid to land on and no
              // image to cache.
              return paintMap(painter, frame.map, extent, place, pass.pixelsPerPoint, cancel);
          };
    return paintElements(pass, cancel);
}

} // namespace orvada
