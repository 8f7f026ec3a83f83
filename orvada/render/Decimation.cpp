#include "Decimation.h"

#include <algorithm>

namespace orvada {

Mapping Mapping::of(const ExtentRect &extent, const QRectF &target, double unit)
{
    Mapping m;
    m.x0 = extent.xMin();
    m.y1 = extent.yMax();
    m.sx = target.width() / extent.width();
    m.sy = target.height() / extent.height();
    m.ox = target.left();
    m.oy = target.top();
    m.unit = unit;
    return m;
}

ExtentRect Mapping::unmap(const QRectF &r) const
{
    return { x0 + (r.left() - ox) / sx, y1 - (r.bottom() - oy) / sy, x0 + (r.right() - ox) / sx,
        y1 - (r.top() - oy) / sy };
}

double signedArea(std::span<const QPointF> ring)
{
    const std::size_t n = ring.size();
    if (n == 0)
        return 0;
    double a = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++)
        a += (ring[j].x() - ring[i].x()) * (ring[j].y() + ring[i].y());
    return a / 2;
}

std::uint32_t decimate(std::span<const double> xy, const Mapping &m, double tolerance, bool closed,
    std::vector<QPointF> &out, QRectF &box)
{
    const std::size_t start = out.size();
    const std::size_t n = xy.size() / 2;
    if (n == 0) {
        box = QRectF();
        return 0;
    }
    const double tolerance2 = tolerance * tolerance;
    QPointF last = m.map(xy[0], xy[1]);
    out.push_back(last);
    double bx0 = last.x(), bx1 = last.x(), by0 = last.y(), by1 = last.y();
    QPointF p = last;
    bool lastKept = true;
    for (std::size_t v = 1; v < n; ++v) {
        p = m.map(xy[2 * v], xy[2 * v + 1]);
        bx0 = std::min(bx0, p.x());
        bx1 = std::max(bx1, p.x());
        by0 = std::min(by0, p.y());
        by1 = std::max(by1, p.y());
        const double dx = p.x() - last.x(), dy = p.y() - last.y();
        if (dx * dx + dy * dy > tolerance2) {
            out.push_back(p);
            last = p;
            lastKept = true;
        } else {
            lastKept = false;
        }
    }
    if (!closed && !lastKept && n > 1)
        out.back() = p; // a line ends where it ends
    if (closed) {
        // The closing vertex, or one next to it, repeats the first.
        while (out.size() - start > 1) {
            const QPointF d = out.back() - out[start];
            if (d.x() * d.x() + d.y() * d.y() > tolerance2)
                break;
            out.pop_back();
        }
    }
    box = QRectF(QPointF(bx0, by0), QPointF(bx1, by1));
    return static_cast<std::uint32_t>(out.size() - start);
}

} // namespace orvada
