#pragma once

#include "components/ExtentRect.h"
#include "orvada/model/FeatureData.h"

#include <memory>

namespace orvada::test {

// Deterministic star-shaped polygons at uniform random places over the box, one ring a feature,
// of minVertices to maxVertices vertices, each vertex at roughness to one times the polygon's
// radius from its centre, the radius 0.3 to 1 times size. The same seed gives the same data in
// the tests and the benchmarks.
std::shared_ptr<const FeatureData> starPolygons(int count, const ExtentRect &over, int minVertices,
    int maxVertices, double size, double roughness, unsigned seed);

} // namespace orvada::test
