#pragma once

#include "components/ExtentRect.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvada {

class FeatureIndex;

enum class PartKind : std::uint8_t {
    Points, // one ring holding every point of the part
    Line, // one ring: a line string
    Polygon // rings: the exterior first, then its holes
};

// The geometry of one layer in its map's coordinate system: immutable once built, shared by
// every copy of the map and read by render workers without locks. Flat arrays:
//   coordinates   x0, y0, x1, y1, ...
//   ring r        vertices [ringStart(r), ringStart(r + 1))
//   part p        rings [partRingStart(p), partRingStart(p + 1)), of kind partKind(p)
//   feature f     parts [featurePartStart(f), featurePartStart(f + 1)), bounds featureBounds(f)
class FeatureData
{
public:
    std::size_t featureCount() const { return m_featureBounds.size(); }
    std::size_t partCount() const { return m_partKind.size(); }
    std::size_t ringCount() const { return m_ringStart.size() - 1; }
    std::size_t vertexCount() const { return m_xy.size() / 2; }

    std::span<const double> coordinates() const { return m_xy; }
    std::uint32_t ringStart(std::size_t ring) const { return m_ringStart[ring]; }
    std::uint32_t partRingStart(std::size_t part) const { return m_partRingStart[part]; }
    PartKind partKind(std::size_t part) const { return m_partKind[part]; }
    std::uint32_t featurePartStart(std::size_t feature) const
    {
        return m_featurePartStart[feature];
    }
    const ExtentRect &featureBounds(std::size_t feature) const { return m_featureBounds[feature]; }

    // The bounds of all features; a layer without features has an empty, zero rectangle.
    ExtentRect bounds() const { return m_bounds; }
    // A packed spatial index over the feature bounds, built with the data.
    const FeatureIndex &index() const { return *m_index; }

    // Bytes held by the arrays and the index.
    std::size_t byteSize() const;

private:
    friend class FeatureDataBuilder;
    FeatureData() = default;

    std::vector<double> m_xy;
    std::vector<std::uint32_t> m_ringStart { 0 };
    std::vector<std::uint32_t> m_partRingStart { 0 };
    std::vector<PartKind> m_partKind;
    std::vector<std::uint32_t> m_featurePartStart { 0 };
    std::vector<ExtentRect> m_featureBounds;
    ExtentRect m_bounds;
    std::unique_ptr<const FeatureIndex> m_index;
};

// Builds FeatureData feature by feature. Non-finite coordinates are dropped and counted;
// rings left too short for their kind (a line below 2 vertices, a polygon ring below 3) are
// dropped, and so are parts and features left without rings. Not thread-safe; one builder
// per thread.
class FeatureDataBuilder
{
public:
    FeatureDataBuilder();
    ~FeatureDataBuilder();

    void beginFeature();
    void beginPart(PartKind kind);
    // Adds a ring to the current part; xy holds x, y pairs.
    void addRing(std::span<const double> xy);
    void endFeature();

    // Makes room for that much data in all, so that adding it never moves what is there.
    void reserve(std::size_t vertices, std::size_t rings, std::size_t parts, std::size_t features);

    std::size_t droppedCoordinates() const { return m_dropped; }
    std::size_t featureCount() const;

    // Finishes: builds the index and hands the data over. The builder is empty afterwards.
    std::shared_ptr<const FeatureData> finish();

private:
    void closePart();

    std::unique_ptr<FeatureData> m_data;
    PartKind m_kind = PartKind::Polygon;
    bool m_inFeature = false;
    bool m_inPart = false;
    std::size_t m_dropped = 0;
    std::vector<double> m_ring;
};

} // namespace orvada
