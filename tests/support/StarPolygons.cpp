/*
 * Builds each polygon by walking once round a random centre in even steps of angle and varying
 * only the distance, then hands its closed ring to the builder as a feature of one part. All draws
 * come from one seeded generator, so their order is part of the result: adding or moving one
 * changes the polygons after it.
 */
#include "StarPolygons.h"

#include <cmath>
#include <random>
#include <vector>

namespace orvada::test {

std::shared_ptr<const FeatureData> starPolygons(int count, const ExtentRect &over, int minVertices,
    int maxVertices, double size, double roughness, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(over.xMin(), over.xMax()), y(over.yMin(), over.yMax());
    std::uniform_real_distribution<double> unit(0.3, 1.0), radius(roughness, 1.0);
    std::uniform_int_distribution<int> vertices(minVertices, maxVertices);
    FeatureDataBuilder builder;
    std::vector<double> ring;
    for (int f = 0; f < count; ++f) {
        const double cx = x(random), cy = y(random), r = size * unit(random);
        const int n = vertices(random);
        ring.clear();
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n, d = r * radius(random);
            ring.push_back(cx + d * std::cos(a));
            ring.push_back(cy + d * std::sin(a));
        }
        // Repeats the first vertex's x and y to close the ring, so n vertices give n + 1 points.
        ring.push_back(ring[0]);
        ring.push_back(ring[1]);
        builder.beginFeature();
        builder.beginPart(PartKind::Polygon);
        builder.addRing(ring);
        builder.endFeature();
    }
    return builder.finish();
}

} // namespace orvada::test
