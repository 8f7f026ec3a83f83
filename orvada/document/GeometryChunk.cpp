/*
 * Joins geometry chunks, in the order given, into one FeatureData: a first pass sums their sizes
 * for the builder's reserve, a second replays each feature, part and ring into it.
 */
#include "GeometryChunk.h"

#include <span>

namespace orvada {

std::shared_ptr<const FeatureData> buildFeatureData(
    const std::vector<GeometryChunk> &chunks, QStringList &warnings)
{
    FeatureDataBuilder builder;
    std::size_t vertices = 0, rings = 0, parts = 0, features = 0;
    for (const GeometryChunk &c : chunks) {
        vertices += c.xy.size() / 2;
        rings += c.ringEnd.size();
        parts += c.partKind.size();
        features += c.featurePartEnd.size();
    }
    builder.reserve(vertices, rings, parts, features);
    std::size_t nonFinite = 0, unrepresentable = 0;
    for (const GeometryChunk &c : chunks) {
        nonFinite += c.nonFinite;
        unrepresentable += c.unrepresentable;
        // The end arrays are running totals within their own chunk, so these positions carry on
        // from feature to feature and restart at zero with each chunk.
        std::uint32_t part = 0, ring = 0, vertex = 0;
        for (const std::uint32_t partEnd : c.featurePartEnd) {
            // A feature without parts repeats the previous end; it is still begun and ended.
            builder.beginFeature();
            for (; part < partEnd; ++part) {
                builder.beginPart(c.partKind[part]);
                for (; ring < c.partRingEnd[part]; ++ring) {
                    const std::uint32_t end = c.ringEnd[ring];
                    // Ends count vertices, xy holds two doubles for each: with ring ends 4 and 9,
                    // the second ring starts at xy[8] and spans 10 doubles.
                    builder.addRing(std::span<const double>(
                        c.xy.data() + 2 * std::size_t(vertex), 2 * std::size_t(end - vertex)));
                    vertex = end;
                }
            }
            builder.endFeature();
        }
    }
    // Summed over the chunks, so a split layer gets one warning of a kind, not one per chunk.
    if (nonFinite)
        warnings << QStringLiteral("%1 coordinates that were not finite numbers were dropped")
                        .arg(nonFinite);
    if (unrepresentable)
        warnings << QStringLiteral(
            "%1 points that the map's coordinate system cannot show were dropped")
                        .arg(unrepresentable);
    return builder.finish();
}

} // namespace orvada
