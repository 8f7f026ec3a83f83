/*
 * Measures and cuts polygons and lines for placing labels. Polygons come as a list of rings whose
 * last point joins back to the first; insideness is even-odd, so ring direction does not matter.
 * The pole search scores points by signedDistance and narrows square cells around the best, while
 * rectInside combines holds with an edge crossing test. Lines are cut into pieces by clippedLine,
 * and Polyline turns a distance along a line into a point and an angle.
 */
#include "LabelGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace orvada::labelgeometry {

namespace {

    // Clips the ring against one edge of the rectangle: inside(p) says which side is kept,
    // cross(a, b) where the segment meets the edge.
    template <typename Inside, typename Cross>
    Ring clipEdge(const Ring &ring, Inside inside, Cross cross)
    {
        // Walks the ring once, adding a crossing point wherever two neighbours lie on different
        // sides and keeping the points that are inside. Starting from the last point treats the
        // closing edge like the others.
        Ring out;
        if (ring.empty())
            return out;
        out.reserve(ring.size() + 4);
        QPointF prev = ring.back();
        bool prevIn = inside(prev);
        for (const QPointF &p : ring) {
            const bool in = inside(p);
            if (in != prevIn)
                out.push_back(cross(prev, p));
            if (in)
                out.push_back(p);
            prev = p;
            prevIn = in;
        }
        return out;
    }

    // Called only for a segment with one end on each side of x, so the ends differ in x and the
    // divisor is not zero. The result takes x itself rather than an interpolated value, so it lies
    // exactly on the edge. atY does the same for y.
    QPointF atX(QPointF a, QPointF b, double x)
    {
        const double t = (x - a.x()) / (b.x() - a.x());
        return { x, a.y() + t * (b.y() - a.y()) };
    }
    QPointF atY(QPointF a, QPointF b, double y)
    {
        const double t = (y - a.y()) / (b.y() - a.y());
        return { a.x() + t * (b.x() - a.x()), y };
    }

    // The shoelace sum; its sign tells which way the ring turns. For an empty ring j wraps around,
    // but the loop does not run, and the area is 0.
    double signedArea(const Ring &r)
    {
        double a = 0;
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
            a += (r[j].x() - r[i].x()) * (r[j].y() + r[i].y());
        return a / 2;
    }

    double segmentDistance2(QPointF p, QPointF a, QPointF b)
    {
        double x = a.x(), y = a.y();
        double dx = b.x() - x, dy = b.y() - y;
        if (dx != 0 || dy != 0) {
            // t is where p projects onto the segment, 0 at a and 1 at b. Beyond either end the
            // nearest point is that end, and a segment of no length is measured as the point a.
            const double t = ((p.x() - x) * dx + (p.y() - y) * dy) / (dx * dx + dy * dy);
            if (t > 1) {
                x = b.x();
                y = b.y();
            } else if (t > 0) {
                x += dx * t;
                y += dy * t;
            }
        }
        dx = p.x() - x;
        dy = p.y() - y;
        return dx * dx + dy * dy;
    }

    // The distance from p to the rings' nearest edge: positive inside, negative outside.
    double signedDistance(const std::vector<Ring> &rings, QPointF p)
    {
        bool inside = false;
        double least = std::numeric_limits<double>::infinity();
        for (const Ring &r : rings) {
            for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
                const QPointF a = r[i], b = r[j];
                // Counts the edges that a ray from p toward larger x crosses; an odd count is
                // inside. One strict comparison on both ends counts a shared vertex at p's height
                // correctly and leaves out level edges, which would divide by zero.
                if ((a.y() > p.y()) != (b.y() > p.y())
                    && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
                    inside = !inside;
                // Squared distances are compared, so a single square root at the end is enough.
                least = std::min(least, segmentDistance2(p, a, b));
            }
        }
        return (inside ? 1 : -1) * std::sqrt(least);
    }

    // Whether segments ab and cd cross or touch.
    bool segmentsMeet(QPointF a, QPointF b, QPointF c, QPointF d)
    {
        auto cross = [](QPointF o, QPointF p, QPointF q) {
            return (p.x() - o.x()) * (q.y() - o.y()) - (p.y() - o.y()) * (q.x() - o.x());
        };
        // Each value tells on which side of one segment an end of the other lies. The segments can
        // meet only if each has its ends on both sides of the other, or touching it.
        const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c),
                     d4 = cross(a, b, d);
        // The bounds decide for segments on one line, where all four values are 0: (0,0)-(1,0) and
        // (2,0)-(3,0) pass the side tests but their x ranges are apart.
        return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0)
            && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0)
            && std::min(a.x(), b.x()) <= std::max(c.x(), d.x())
            && std::min(c.x(), d.x()) <= std::max(a.x(), b.x())
            && std::min(a.y(), b.y()) <= std::max(c.y(), d.y())
            && std::min(c.y(), d.y()) <= std::max(a.y(), b.y());
    }

} // namespace

Ring clippedRing(const Ring &ring, const QRectF &rect)
{
    const double l = rect.left(), r = rect.right(), t = rect.top(), b = rect.bottom();
    // Each pass cuts the output of the one before against one more side. A ring that leaves and
    // comes back stays one ring, its parts joined along the rectangle's edge.
    Ring out = clipEdge(
        ring, [l](QPointF p) { return p.x() >= l; },
        [l](QPointF a, QPointF c) { return atX(a, c, l); });
    out = clipEdge(
        out, [r](QPointF p) { return p.x() <= r; },
        [r](QPointF a, QPointF c) { return atX(a, c, r); });
    out = clipEdge(
        out, [t](QPointF p) { return p.y() >= t; },
        [t](QPointF a, QPointF c) { return atY(a, c, t); });
    out = clipEdge(
        out, [b](QPointF p) { return p.y() <= b; },
        [b](QPointF a, QPointF c) { return atY(a, c, b); });
    if (out.size() < 3)
        out.clear();
    return out;
}

double partArea(const std::vector<Ring> &rings)
{
    double area = 0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        if (rings[i].size() < 3)
            continue;
        const double a = std::abs(signedArea(rings[i]));
        // The first ring adds and the others subtract by absolute area, whichever way they turn.
        // If the first has fewer than three points only holes count, and the floor below makes the
        // result 0.
        area += i == 0 ? a : -a;
    }
    return std::max(0.0, area);
}

bool holds(const std::vector<Ring> &rings, QPointF p)
{
    // The parity runs on across the rings, so a point in a hole is toggled twice and ends outside.
    bool inside = false;
    for (const Ring &r : rings) {
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
            const QPointF a = r[i], b = r[j];
            if ((a.y() > p.y()) != (b.y() > p.y())
                && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
                inside = !inside;
        }
    }
    return inside;
}

// A best-first search: cells wait in a queue ordered by the greatest distance they could hold, and
// are split until none can beat the best by more than precision.
QPointF poleOfInaccessibility(const std::vector<Ring> &rings, double precision, double *distance)
{
    *distance = 0;
    if (rings.empty() || rings.front().size() < 3)
        return {};
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const QPointF &p : rings.front()) {
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    const double size = std::min(x1 - x0, y1 - y0);
    // Bounds with no width or height end here; a cell size of zero would keep the loops below from
    // advancing.
    if (!(size > 0))
        return {};
    struct Cell
    {
        // The cell's centre, half its side, the signed distance at the centre, and the upper bound
        // for the whole cell.
        QPointF c;
        double h, d, max;
        bool operator<(const Cell &o) const { return max < o.max; }
    };
    auto cell = [&rings](QPointF c, double h) {
        // No point of a cell is farther from its centre than half the diagonal, and the distance
        // cannot grow faster than one moves. With h 4 and d 1, nothing in the cell exceeds about
        // 6.66.
        const double d = signedDistance(rings, c);
        return Cell { c, h, d, d + h * std::sqrt(2.0) };
    };
    std::priority_queue<Cell> queue;
    const double h = size / 2;
    // Covers the bounds with squares as wide as their shorter side: bounds of 10 by 4 take three
    // cells, starting at 0, 4 and 8.
    for (double x = x0; x < x1; x += size) {
        for (double y = y0; y < y1; y += size)
            queue.push(cell(QPointF(x + h, y + h), h));
    }
    // The centroid first, then the bounds' centre: a good start that prunes many cells.
    Cell best = cell(QPointF((x0 + x1) / 2, (y0 + y1) / 2), 0);
    {
        // The centroid of the outer ring alone. The sum of f is twice the signed area, and a
        // gathers three times that, the divisor of the centroid formula; the sign cancels for
        // either direction.
        double cx = 0, cy = 0, a = 0;
        const Ring &r = rings.front();
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
            const double f = r[i].x() * r[j].y() - r[j].x() * r[i].y();
            cx += (r[i].x() + r[j].x()) * f;
            cy += (r[i].y() + r[j].y()) * f;
            a += f * 3;
        }
        if (a != 0) {
            const Cell centroid = cell(QPointF(cx / a, cy / a), 0);
            if (centroid.d > best.d)
                best = centroid;
        }
    }
    // Bounded work, whatever the rings: enough cells for any shape a frame shows.
    for (int steps = 0; !queue.empty() && steps < 20000; ++steps) {
        const Cell c = queue.top();
        queue.pop();
        if (c.d > best.d)
            best = c;
        // The cell may still have become the best by its centre, but splitting it could gain no
        // more than precision.
        if (c.max - best.d <= precision)
            continue;
        // The four quarters have half the side: a cell with h 4 gives centres 2 away along each
        // axis, with h 2.
        const double q = c.h / 2;
        queue.push(cell(QPointF(c.c.x() - q, c.c.y() - q), q));
        queue.push(cell(QPointF(c.c.x() + q, c.c.y() - q), q));
        queue.push(cell(QPointF(c.c.x() - q, c.c.y() + q), q));
        queue.push(cell(QPointF(c.c.x() + q, c.c.y() + q), q));
    }
    *distance = std::max(0.0, best.d);
    // The point comes back even when no centre inside the rings was found, so the distance of 0 is
    // what tells the caller.
    return best.c;
}

bool rectInside(const std::vector<Ring> &rings, const QRectF &rect)
{
    const QPointF corners[]
        = { rect.topLeft(), rect.topRight(), rect.bottomRight(), rect.bottomLeft() };
    // The cheaper test goes first. Corners alone do not suffice, as a hole or a narrow notch can
    // lie between them.
    for (const QPointF &c : corners) {
        if (!holds(rings, c))
            return false;
    }
    for (const Ring &r : rings) {
        for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
            const QPointF a = r[j], b = r[i];
            if (std::max(a.x(), b.x()) < rect.left() || std::min(a.x(), b.x()) > rect.right()
                || std::max(a.y(), b.y()) < rect.top() || std::min(a.y(), b.y()) > rect.bottom())
                continue;
            // Catches a ring point within the rectangle, such as a hole lying wholly inside it,
            // whose edges cross no side.
            if (rect.contains(a) || rect.contains(b))
                return false;
            // What remains are edges with both ends outside, which may still pass through.
            // Touching a side counts as crossing.
            for (int k = 0; k < 4; ++k) {
                if (segmentsMeet(a, b, corners[k], corners[(k + 1) % 4]))
                    return false;
            }
        }
    }
    return true;
}

std::vector<Ring> clippedLine(const Ring &line, const QRectF &rect)
{
    std::vector<Ring> pieces;
    Ring current;
    auto flush = [&] {
        // A piece needs two points. The clear that follows makes the vector usable again after the
        // move.
        if (current.size() >= 2)
            pieces.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        // Liang–Barsky: the part of the segment inside the rectangle.
        const QPointF a = line[i], b = line[i + 1];
        double t0 = 0, t1 = 1;
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        // For each side, p tells whether the segment runs toward the inside (negative) or the
        // outside, and q how far its start lies within. From (-5, 5) to (15, 5) in a rectangle
        // from 0 to 10, t0 becomes 5/20 and t1 15/20, leaving (0, 5) to (10, 5).
        const double p[] = { -dx, dx, -dy, dy };
        const double q[] = { a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(),
            rect.bottom() - a.y() };
        bool outside = false;
        for (int k = 0; k < 4 && !outside; ++k) {
            // Parallel to this side: the whole segment is on one side of it, and there is no
            // crossing to divide for.
            if (p[k] == 0) {
                outside = q[k] < 0;
            } else {
                const double t = q[k] / p[k];
                if (p[k] < 0)
                    t0 = std::max(t0, t);
                else
                    t1 = std::min(t1, t);
                outside = t0 > t1;
            }
        }
        if (outside) {
            flush();
            continue;
        }
        const QPointF from(a.x() + t0 * dx, a.y() + t0 * dy), to(a.x() + t1 * dx, a.y() + t1 * dy);
        // A t0 above 0 means the line has just come in, so a new piece starts at the edge;
        // otherwise the segment carries on from the last point.
        if (current.empty() || t0 > 0) {
            flush();
            current.push_back(from);
        }
        current.push_back(to);
        if (t1 < 1)
            flush();
    }
    flush();
    return pieces;
}

// Stores the running length at each point, which never decreases; at relies on that for its binary
// search. Points (0,0), (3,4) and (3,10) give 0, 5 and 11.
Polyline::Polyline(Ring points) : m_points(std::move(points))
{
    m_length.reserve(m_points.size());
    double s = 0;
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        if (i > 0) {
            const QPointF d = m_points[i] - m_points[i - 1];
            s += std::hypot(d.x(), d.y());
        }
        m_length.push_back(s);
    }
}

QPointF Polyline::at(double s, double *angle) const
{
    if (m_points.size() < 2) {
        *angle = 0;
        return m_points.empty() ? QPointF() : m_points.front();
    }
    s = std::clamp(s, 0.0, length());
    // Finds the first point farther along than s, which ends the segment wanted. With lengths 0, 5
    // and 11, s = 8 gives index 2 and t = 3/6, halfway along. At the full length the search runs
    // off the end, and the clamp returns it to the last segment.
    auto it = std::upper_bound(m_length.begin(), m_length.end(), s);
    std::size_t i = std::size_t(it - m_length.begin());
    i = std::clamp<std::size_t>(i, 1, m_points.size() - 1);
    // A repeated point has no direction: the segment past it gives one.
    while (i + 1 < m_points.size() && m_length[i] == m_length[i - 1])
        ++i;
    const QPointF a = m_points[i - 1], b = m_points[i];
    const double span = m_length[i] - m_length[i - 1];
    const double t = span > 0 ? (s - m_length[i - 1]) / span : 0;
    *angle = std::atan2(b.y() - a.y(), b.x() - a.x());
    return a + (b - a) * t;
}

} // namespace orvada::labelgeometry
