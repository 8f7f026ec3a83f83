/*
 * Computes marker geometry and keeps no state: closed shapes come back as a polygon that replaces
 * whatever the caller's vector held, the cross as two overlapping rectangles from a separate call.
 */
#include "Markers.h"

#include <algorithm>
#include <cmath>

namespace orvada {

void markerOutline(
    MarkerShape shape, QPointF c, double size, double pixel, std::vector<QPointF> &out)
{
    const double h = size / 2;
    switch (shape) {
    case MarkerShape::Circle: {
        // With size 10 and pixel 1 the circumference is 31.4, so the circle gets 32 sides. The
        // lower bound of 12 keeps tiny markers round, and the upper bound of 96 limits the points
        // of huge ones.
        const int n = std::clamp(int(std::ceil(M_PI * size / std::max(pixel, 1e-9))), 12, 96);
        const double step = 2 * M_PI / n;
        // The radius at which the polygon's area is the circle's.
        const double r = h * std::sqrt(step / std::sin(step));
        out.clear();
        for (int i = 0; i < n; ++i)
            out.emplace_back(c.x() + r * std::cos(i * step), c.y() + r * std::sin(i * step));
        break;
    }
    case MarkerShape::Square:
        out = { { c.x() - h, c.y() - h }, { c.x() + h, c.y() - h }, { c.x() + h, c.y() + h },
            { c.x() - h, c.y() + h } };
        break;
    case MarkerShape::Triangle:
        out = { { c.x(), c.y() - h }, { c.x() + h, c.y() + h }, { c.x() - h, c.y() + h } };
        break;
    case MarkerShape::Diamond:
        out = { { c.x(), c.y() - h }, { c.x() + h, c.y() }, { c.x(), c.y() + h },
            { c.x() - h, c.y() } };
        break;
    case MarkerShape::Cross:
        // Cleared so that a reused vector does not still hold the last marker's outline.
        out.clear();
        break;
    }
}

std::array<QRectF, 2> crossArms(QPointF c, double size, double width)
{
    const double h = size / 2;
    return { QRectF(c.x() - h, c.y() - width / 2, size, width),
        QRectF(c.x() - width / 2, c.y() - h, width, size) };
}

} // namespace orvada
