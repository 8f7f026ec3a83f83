#pragma once

#include <QString>
#include <optional>

namespace orvada {

// Ground measures in a map's coordinate system, through the thread's PROJ context (network off,
// files guarded). Any thread; each makes its transformations once per coordinate system.

// The geodesic distance in metres between two points given in the map's coordinates; none
// when the coordinate system is unknown or a point lies outside its area.
std::optional<double> groundDistance(
    const QString &crs, double x1, double y1, double x2, double y2);

// The direction of true north at a point, in radians clockwise from the map's up (+y); none
// when it cannot be computed.
std::optional<double> northAngle(const QString &crs, double x, double y);

} // namespace orvada
