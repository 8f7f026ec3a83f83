#pragma once

#include "components/ExtentRect.h"

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <span>
#include <vector>

namespace orvada {

// The first stage of a map render: map coordinates to output coordinates, merging vertices
// that land too close together to show. Pure functions; any thread.

// From map coordinates to output coordinates: out = ((x - x0) * sx + ox, (y1 - y) * sy + oy),
// y upward in the map and downward in the output. Differences from the extent's corner are
// taken first, so a view a millimetre wide keeps its precision far from the origin.
struct Mapping
{
    double x0 = 0, y1 = 0, sx = 1, sy = 1, ox = 0, oy = 0;
    double unit = 1; // output units per device pixel

    // extent mapped exactly onto target.
    static Mapping of(const ExtentRect &extent, const QRectF &target, double unit);

    QPointF map(double x, double y) const { return { (x - x0) * sx + ox, (y1 - y) * sy + oy }; }
    // The output rectangle back in map coordinates.
    ExtentRect unmap(const QRectF &r) const;
};

// The signed area of a ring in output coordinates, positive when it turns
// clockwise on screen (y down).
double signedArea(std::span<const QPointF> ring);

// Maps the ring xy (x, y pairs) and appends to out the vertices farther than tolerance from
// the last one kept. A closed ring drops the closing vertex and any that return to within
// tolerance of the first; an open line keeps its true last vertex. Returns the count appended
// and, in box, the bounds of every vertex, kept or not.
std::uint32_t decimate(std::span<const double> xy, const Mapping &m, double tolerance, bool closed,
    std::vector<QPointF> &out, QRectF &box);

} // namespace orvada
