/*
 * Cuts rings and lines down to a rectangle. A ring passes through the four sides in turn, each
 * side's output being the next one's input, with out and scratch swapped in between. A line is cut
 * segment by segment to a parameter range, and pieces that meet are joined into runs. Points on a
 * side count as inside in both.
 */
#include "Clipping.h"

#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    // One side of the clip rectangle: which points are inside, and where a segment crosses.
    enum class Side { Left, Right, Top, Bottom };

    bool inside(Side side, const QRectF &r, const QPointF &q)
    {
        switch (side) {
        case Side::Left:
            return q.x() >= r.left();
        case Side::Right:
            return q.x() <= r.right();
        case Side::Top:
            return q.y() >= r.top();
        case Side::Bottom:
            return q.y() <= r.bottom();
        }
        return true;
    }

    // Interpolated from the end nearer the side, so a far vertex (deep zoom puts some of them
    // a trillion pixels away) costs the crossing none of its precision.
    QPointF crossing(Side side, const QRectF &r, QPointF a, QPointF b)
    {
        const bool vertical = side == Side::Left || side == Side::Right;
        const double at = side == Side::Left ? r.left()
            : side == Side::Right            ? r.right()
            : side == Side::Top              ? r.top()
                                             : r.bottom();
        auto along = [vertical](const QPointF &p) { return vertical ? p.x() : p.y(); };
        if (std::abs(along(b) - at) < std::abs(along(a) - at))
            std::swap(a, b);
        // Callers pass ends on opposite sides, so the divisor is not zero. With at = 0 on the
        // left, a = (-1, 0) and b = (3, 8) give t = 0.25 and the point (0, 2).
        const double t = (at - along(a)) / (along(b) - along(a));
        if (vertical)
            return { at, a.y() + t * (b.y() - a.y()) };
        return { a.x() + t * (b.x() - a.x()), at };
    }

} // namespace

void clipPolygon(std::span<const QPointF> ring, const QRectF &r, std::vector<QPointF> &out,
    std::vector<QPointF> &scratch)
{
    out.assign(ring.begin(), ring.end());
    for (const Side side : { Side::Left, Side::Right, Side::Top, Side::Bottom }) {
        // A ring wholly outside one side is finished, and back() below needs a point.
        if (out.empty())
            return;
        scratch.clear();
        // Starting from the last point tests the closing edge first, so the ring need not repeat
        // its first point.
        QPointF previous = out.back();
        bool previousIn = inside(side, r, previous);
        for (const QPointF &current : out) {
            const bool currentIn = inside(side, r, current);
            if (currentIn != previousIn)
                scratch.push_back(crossing(side, r, previous, current));
            if (currentIn)
                scratch.push_back(current);
            previous = current;
            previousIn = currentIn;
        }
        out.swap(scratch);
    }
}

void clipLine(std::span<const QPointF> line, const QRectF &r, std::vector<QPointF> &points,
    std::vector<std::uint32_t> &runEnds)
{
    points.clear();
    runEnds.clear();
    std::size_t runStart = 0;
    // Drops a run of fewer than two points; with no run open it changes nothing.
    auto endRun = [&] {
        if (points.size() - runStart > 1)
            runEnds.push_back(static_cast<std::uint32_t>(points.size()));
        else
            points.resize(runStart);
        runStart = points.size();
    };
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const QPointF a = line[i], b = line[i + 1];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        double t0 = 0, t1 = 1;
        // The point at t is inside a side while e[0] * t <= e[1]. Negative e[0] means entering,
        // positive leaving: from x = -2 to 6 with left at 0, the pair (-8, -2) raises t0 to 0.25.
        const double pq[4][2] = { { -dx, a.x() - r.left() }, { dx, r.right() - a.x() },
            { -dy, a.y() - r.top() }, { dy, r.bottom() - a.y() } };
        bool visible = true;
        for (const auto &e : pq) {
            // Parallel to this side, the segment is inside it everywhere or nowhere.
            if (e[0] == 0) {
                if (e[1] < 0)
                    visible = false;
            } else {
                const double t = e[1] / e[0];
                if (e[0] < 0)
                    t0 = std::max(t0, t);
                else
                    t1 = std::min(t1, t);
            }
        }
        if (!visible || t0 > t1) {
            endRun();
            continue;
        }
        const QPointF s(a.x() + t0 * dx, a.y() + t0 * dy), e(a.x() + t1 * dx, a.y() + t1 * dy);
        // A segment starting at the run's last point extends it, storing the shared vertex once.
        if (points.size() == runStart || points.back() != s) {
            endRun();
            points.push_back(s);
        }
        points.push_back(e);
        // The line left the rectangle before b, so whatever enters next begins a new run.
        if (t1 < 1)
            endRun();
    }
    endRun();
}

} // namespace orvada
