#pragma once

#include "components/ExtentRect.h"

#include <QRectF>

namespace orvada {

// Extent arithmetic as free functions on values, testable without widgets.

// The rectangle that holds both; an empty-by-default rectangle is not special-cased, so
// callers unite only real bounds.
ExtentRect united(const ExtentRect &a, const ExtentRect &b);
bool intersects(const ExtentRect &a, const ExtentRect &b);

// Widened about its centre so that width / height == aspect. A zero-size rectangle stays a
// point; a degenerate one in one direction takes its size from the other.
ExtentRect widenedToAspect(const ExtentRect &r, double aspect);

// Scaled about an anchor point by factor (>1 zooms out).
ExtentRect zoomedAbout(const ExtentRect &r, double factor, double anchorX, double anchorY);

ExtentRect translated(const ExtentRect &r, double dx, double dy);
ExtentRect grown(const ExtentRect &r, double fraction);

// Throws RuntimeError(InvalidExtent) for a rectangle that is not finite or has negative size.
void requireValid(const ExtentRect &r);

inline QRectF toQRectF(const ExtentRect &r)
{
    return QRectF(r.xMin(), r.yMin(), r.width(), r.height());
}

} // namespace orvada
