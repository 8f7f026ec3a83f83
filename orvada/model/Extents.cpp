/*
 * Computes new rectangles from given ones without changing them; requireValid is the separate
 * check for callers that need finite, non-negative sizes, as the other functions do not make it.
 */
#include "Extents.h"

#include "components/RuntimeError.h"

#include <algorithm>

namespace orvada {

ExtentRect united(const ExtentRect &a, const ExtentRect &b)
{
    return { std::min(a.xMin(), b.xMin()), std::min(a.yMin(), b.yMin()),
        std::max(a.xMax(), b.xMax()), std::max(a.yMax(), b.yMax()) };
}

// Edges count as part of a rectangle, so two that only touch do intersect.
bool intersects(const ExtentRect &a, const ExtentRect &b)
{
    return a.xMin() <= b.xMax() && b.xMin() <= a.xMax() && a.yMin() <= b.yMax()
        && b.yMin() <= a.yMax();
}

ExtentRect widenedToAspect(const ExtentRect &r, double aspect)
{
    // Written as a negation so that NaN is turned away too.
    if (!(aspect > 0) || !std::isfinite(aspect))
        return r;
    double w = r.width();
    double h = r.height();
    if (w <= 0 && h <= 0)
        return r;
    // Only one side grows, never shrinks: 4 x 2 at aspect 3 has 4 / 2 < 3 and becomes 6 x 2, while
    // at aspect 1 it becomes 4 x 4.
    if (h > 0 && (w <= 0 || w / h < aspect))
        w = h * aspect;
    else
        h = w / aspect;
    return ExtentRect::fromCenter(r.centerX(), r.centerY(), w, h);
}

ExtentRect zoomedAbout(const ExtentRect &r, double factor, double anchorX, double anchorY)
{
    return { anchorX + (r.xMin() - anchorX) * factor, anchorY + (r.yMin() - anchorY) * factor,
        anchorX + (r.xMax() - anchorX) * factor, anchorY + (r.yMax() - anchorY) * factor };
}

ExtentRect translated(const ExtentRect &r, double dx, double dy)
{
    return { r.xMin() + dx, r.yMin() + dy, r.xMax() + dx, r.yMax() + dy };
}

// The fraction is added on each side, so 0.1 makes a width of 10 into 12.
ExtentRect grown(const ExtentRect &r, double fraction)
{
    const double dx = r.width() * fraction;
    const double dy = r.height() * fraction;
    return { r.xMin() - dx, r.yMin() - dy, r.xMax() + dx, r.yMax() + dy };
}

void requireValid(const ExtentRect &r)
{
    if (!r.isValid())
        throw RuntimeError(ErrorNumber::InvalidExtent,
            QStringLiteral("The rectangle is not finite or has a negative size"));
}

} // namespace orvada
