#pragma once

#include <QPointF>
#include <QRectF>
#include <vector>

namespace orvada::labelgeometry {

// The geometry a label is placed by, in the frame's points (y downward): the part of a polygon
// the frame shows, the point farthest inside it, and the stretches of a line inside the frame.
// Pure functions; any thread.

using Ring = std::vector<QPointF>;

// The ring clipped to the rectangle (Sutherland–Hodgman): a ring, maybe empty.
Ring clippedRing(const Ring &ring, const QRectF &rect);

// The area the rings enclose, holes subtracted (the first is the outer ring).
double partArea(const std::vector<Ring> &rings);

// Whether the point lies inside the rings, even-odd.
bool holds(const std::vector<Ring> &rings, QPointF p);

// The point of the rings farthest from their edges (the pole of inaccessibility), found to
// within precision by halving cells from the rings' bounds, and its distance to the nearest
// edge. None (a distance of 0) for rings that enclose nothing.
QPointF poleOfInaccessibility(const std::vector<Ring> &rings, double precision, double *distance);

// Whether the rectangle lies wholly inside the rings: its corners inside, and no edge of the
// rings crossing it.
bool rectInside(const std::vector<Ring> &rings, const QRectF &rect);

// The stretches of the line that lie inside the rectangle, in order along it.
std::vector<Ring> clippedLine(const Ring &line, const QRectF &rect);

// A line measured along its length: where a distance along it lies, and which way it runs
// there.
class Polyline
{
public:
    explicit Polyline(Ring points);
    double length() const { return m_length.empty() ? 0 : m_length.back(); }
    // The point at distance s along the line (clamped to its ends), and the angle of the
    // segment it lies on, in radians.
    QPointF at(double s, double *angle) const;
    const Ring &points() const { return m_points; }

private:
    Ring m_points;
    std::vector<double> m_length; // from the start to each point
};

} // namespace orvada::labelgeometry
