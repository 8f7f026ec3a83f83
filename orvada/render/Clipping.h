#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <span>
#include <vector>

namespace orvada {

// Clipping of output coordinates to a rectangle, for the vector painter, which hands whole
// paths to a device that should get only what it shows. Pure functions; any thread.

// Sutherland-Hodgman against each side of r in turn. out gets the clipped ring: the ring's
// orientation is kept, and the edges clipping adds lie on r's sides, outside what r shows
// inside. Empty when nothing of the ring is inside. scratch is a buffer the call may reuse.
void clipPolygon(std::span<const QPointF> ring, const QRectF &r, std::vector<QPointF> &out,
    std::vector<QPointF> &scratch);

// Liang-Barsky on each segment of a line: points gets the visible runs one after another,
// runEnds the end of each run in points; a run has two points at least.
void clipLine(std::span<const QPointF> line, const QRectF &r, std::vector<QPointF> &points,
    std::vector<std::uint32_t> &runEnds);

} // namespace orvada
