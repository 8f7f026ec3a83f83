#pragma once

#include "components/ExtentRect.h"
#include "orvada/model/FeatureBox.h"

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

// Which runs of a split feature's ring a decimation follows: those whose box (map
// coordinates, one a run of FeatureData::PieceVertices) meets shown (output coordinates). A run
// it does not follow stands as its first vertex alone: the stretch it skips and the step to
// the next run lie within the run's box, outside what is shown, so what is shown is drawn as
// if it had followed them.
struct RunFilter
{
    RunBoxes boxes;
    QRectF shown;
};

// Maps the ring xy (x, y pairs) and appends to out the vertices farther than tolerance from
// the last one kept, run by run: the first vertex of each run of FeatureData::PieceVertices is
// always kept, so that a ring decimates the same whether its runs are followed together or
// one by one. A closed ring drops the closing vertex and any that return to within tolerance
// of the first; an open line keeps its true last vertex. Returns the count appended and, in
// box, the bounds of every vertex, kept or not (of a run not followed, of its box).
std::uint32_t decimate(std::span<const double> xy, const Mapping &m, double tolerance, bool closed,
    std::vector<QPointF> &out, QRectF &box, const RunFilter *runs = nullptr);

// Bytes the buffers of long rings hold between renders, which go when a layout is replaced
// (releaseLayoutCaches); rings of a few thousand vertices use buffers their threads keep.
std::size_t longRingBufferBytes();

} // namespace orvada
