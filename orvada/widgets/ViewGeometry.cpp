/*
 * Converts between world units and view pixels by linear scaling, one factor for each axis, and
 * works out the extents that setting, dragging and panning a view lead to. ViewTransform does the
 * conversion; the free functions take one, or plain extents, and return new values, so no state is
 * kept between calls. Pixel y is counted downwards from the top, and the y axis setting decides
 * whether world y follows it or is flipped.
 */
#include "ViewGeometry.h"

#include "orvada/model/Extents.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvada {

ViewTransform::ViewTransform(ExtentRect extent, QSizeF pixels, YAxis axis)
    : m_extent(extent), m_pixels(pixels), m_axis(axis)
{
}

double ViewTransform::unitsPerPixelX() const
{
    // A view without width gives 0 instead of dividing by zero; each pixel then maps to the left
    // edge.
    return m_pixels.width() > 0 ? m_extent.width() / m_pixels.width() : 0;
}

double ViewTransform::unitsPerPixelY() const
{
    return m_pixels.height() > 0 ? m_extent.height() / m_pixels.height() : 0;
}

QPointF ViewTransform::toWorld(QPointF pixel) const
{
    const double x = m_extent.xMin() + pixel.x() * unitsPerPixelX();
    // With extent y from 0 to 10 on 100 pixels, pixel y 30 gives 10 - 3 = 7 when y runs up and 3
    // when it runs down.
    const double y = m_axis == YAxis::Up ? m_extent.yMax() - pixel.y() * unitsPerPixelY()
                                         : m_extent.yMin() + pixel.y() * unitsPerPixelY();
    return { x, y };
}

QPointF ViewTransform::toPixel(QPointF world) const
{
    const double sx = m_extent.width() > 0 ? m_pixels.width() / m_extent.width() : 0;
    const double sy = m_extent.height() > 0 ? m_pixels.height() / m_extent.height() : 0;
    const double x = (world.x() - m_extent.xMin()) * sx;
    const double y = m_axis == YAxis::Up ? (m_extent.yMax() - world.y()) * sy
                                         : (world.y() - m_extent.yMin()) * sy;
    return { x, y };
}

ExtentRect ViewTransform::toWorld(const QRectF &pixels) const
{
    // With y up the top left pixel has the larger world y, so the corners are sorted rather than
    // used as they come.
    const QPointF a = toWorld(pixels.topLeft());
    const QPointF b = toWorld(pixels.bottomRight());
    return { std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
        std::max(a.y(), b.y()) };
}

QRectF ViewTransform::toPixel(const ExtentRect &world) const
{
    return QRectF(
        toPixel(QPointF(world.xMin(), world.yMin())), toPixel(QPointF(world.xMax(), world.yMax())))
        .normalized();
}

ExtentRect shownExtent(const ExtentRect &requested, double aspect)
{
    // Both sizes must be missing: a flat line still has a length to widen from.
    if (requested.width() <= 0 && requested.height() <= 0) {
        const double a = aspect > 0 && std::isfinite(aspect) ? aspect : 1;
        return ExtentRect::fromCenter(requested.centerX(), requested.centerY(), a, 1);
    }
    return widenedToAspect(requested, aspect);
}

ExtentRect extentToKeep(const ExtentRect &set, const ExtentRect &shownNow)
{
    if (set.width() > 0 || set.height() > 0)
        return set;
    return ExtentRect::fromCenter(
        set.centerX(), set.centerY(), shownNow.width(), shownNow.height());
}

ExtentRect draggedRectangle(const ViewTransform &view, QPoint start, QPoint end)
{
    const QPoint moved = end - start;
    // The tolerance is inclusive: a move of (2, -2) is a click, (3, 0) already a drag.
    if (std::abs(moved.x()) <= ClickTolerance && std::abs(moved.y()) <= ClickTolerance) {
        const QPointF centre = view.toWorld(QPointF(start));
        return ExtentRect::fromCenter(
            centre.x(), centre.y(), view.extent().width() / 2, view.extent().height() / 2);
    }
    return view.toWorld(QRectF(QPointF(start), QPointF(end)));
}

ExtentRect pannedExtent(const ExtentRect &extent, const ViewTransform &view, QPoint offset)
{
    // The extent moves against the mouse: 10 pixels to the right at 0.5 units each shift it by -5.
    // Dragging down raises it when y runs up.
    const double dx = -offset.x() * view.unitsPerPixelX();
    const double dy = (view.axis() == YAxis::Up ? 1 : -1) * offset.y() * view.unitsPerPixelY();
    return translated(extent, dx, dy);
}

} // namespace orvada
