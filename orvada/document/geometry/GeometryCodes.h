#pragma once

#include <cstdint>

namespace orvada::geometry_code {

// The simple-features kinds of geometry by the numbers that both well-known binary (as a
// GeoPackage stores it) and FlatGeobuf give them.
enum Code : std::uint32_t {
    Unknown = 0, // in a FlatGeobuf header: each feature says its own
    Point = 1,
    LineString = 2,
    Polygon = 3,
    MultiPoint = 4,
    MultiLineString = 5,
    MultiPolygon = 6,
    GeometryCollection = 7
};

} // namespace orvada::geometry_code
