#pragma once

#include "components/ExtentRect.h"

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace orvada {

// How a view's extent lies on its pixels, and the rectangle arithmetic of its mouse gestures:
// values and free functions, so they are tested without widgets. Any thread.

// Map y runs up the screen; page y runs down it, as on paper.
enum class YAxis { Up, Down };

class ViewTransform
{
public:
    ViewTransform() = default;
    // The extent is mapped exactly onto pixels (callers widen it to the pixels' aspect).
    ViewTransform(ExtentRect extent, QSizeF pixels, YAxis axis);

    ExtentRect extent() const { return m_extent; }
    QSizeF pixels() const { return m_pixels; }
    YAxis axis() const { return m_axis; }

    QPointF toWorld(QPointF pixel) const;
    QPointF toPixel(QPointF world) const;
    // Both normalised: the result never has a negative size.
    ExtentRect toWorld(const QRectF &pixels) const;
    QRectF toPixel(const ExtentRect &world) const;

    double unitsPerPixelX() const;
    double unitsPerPixelY() const;

private:
    ExtentRect m_extent;
    QSizeF m_pixels;
    YAxis m_axis = YAxis::Up;
};

// What a view shows for the rectangle last set: widened about its centre to the aspect. A
// rectangle with no size at all (a point with nothing to widen from) gets a unit height.
ExtentRect shownExtent(const ExtentRect &requested, double aspect);

// The rectangle a view keeps when it is set: a zero-size one (a point) keeps the scale of
// what is shown now and moves its centre to that point; any other is kept as given.
ExtentRect extentToKeep(const ExtentRect &set, const ExtentRect &shownNow);

// A press and release this close (pixels, in both directions) are a click, not a drag.
inline constexpr int ClickTolerance = 2;

// The rectangle of a drag from start to end, in world units and normalised; a click without
// a drag gives the rectangle centred on the click with half the width and height shown.
ExtentRect draggedRectangle(const ViewTransform &view, QPoint start, QPoint end);

// The extent after the image was dragged by offset pixels: the world moves with the mouse.
ExtentRect pannedExtent(const ExtentRect &extent, const ViewTransform &view, QPoint offset);

} // namespace orvada
