#include "Decimation.h"

#include "orvada/model/FeatureData.h"

#include <algorithm>
#include <limits>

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
    std::vector<QPointF> &out, QRectF &box, const RunFilter *runs)
{
    const std::size_t start = out.size();
    const std::size_t n = xy.size() / 2;
    if (n == 0) {
        box = QRectF();
        return 0;
    }
    const double tolerance2 = tolerance * tolerance;
    double bx0 = std::numeric_limits<double>::infinity(), by0 = bx0, bx1 = -bx0, by1 = -bx0;
    auto grow = [&](const QPointF &p) {
        bx0 = std::min(bx0, p.x());
        bx1 = std::max(bx1, p.x());
        by0 = std::min(by0, p.y());
        by1 = std::max(by1, p.y());
    };
    QPointF last, p;
    bool lastKept = true, lastFollowed = true;
    std::size_t run = 0, lastRunFirst = 0;
    for (std::size_t first = 0; first < n; first += FeatureData::PieceVertices, ++run) {
        lastRunFirst = first;
        const std::size_t end = std::min(n, first + FeatureData::PieceVertices);
        p = last = m.map(xy[2 * first], xy[2 * first + 1]);
        out.push_back(p);
        lastKept = true;
        if (runs && run < runs->boxes.size()) {
            const FeatureBox &b = runs->boxes[run];
            const QRectF mapped(m.map(b.x0, b.y1), m.map(b.x1, b.y0));
            lastFollowed = mapped.right() >= runs->shown.left()
                && mapped.left() <= runs->shown.right() && mapped.bottom() >= runs->shown.top()
                && mapped.top() <= runs->shown.bottom();
            if (!lastFollowed) {
                grow(mapped.topLeft());
                grow(mapped.bottomRight());
                continue;
            }
        }
        grow(p);
        for (std::size_t v = first + 1; v < end; ++v) {
            p = m.map(xy[2 * v], xy[2 * v + 1]);
            grow(p);
            const double dx = p.x() - last.x(), dy = p.y() - last.y();
            if (dx * dx + dy * dy > tolerance2) {
                out.push_back(p);
                last = p;
                lastKept = true;
            } else {
                lastKept = false;
            }
        }
    }
    if (!closed && n > 1) {
        // A line ends where it ends: its last vertex, within the tolerance of the last kept
        // one, takes that one's place; after a run not followed, it follows the run's first.
        if (!lastFollowed && lastRunFirst != n - 1)
            out.push_back(m.map(xy[2 * (n - 1)], xy[2 * (n - 1) + 1]));
        else if (!lastKept)
            out.back() = p;
    }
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
