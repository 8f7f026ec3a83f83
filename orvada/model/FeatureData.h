#pragma once

#include "FeatureBox.h"
#include "components/ExtentRect.h"

#include <atomic>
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

namespace detail {

    // Leaves what it makes uninitialised: the large arrays of a layer are written once, in
    // parallel, and zeroing them first would cost a pass over their memory on one thread.
    template <typename T> struct UninitialisedAllocator : std::allocator<T>
    {
        template <typename U> struct rebind
        {
            using other = UninitialisedAllocator<U>;
        };
        UninitialisedAllocator() = default;
        template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U> &) { }
        template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
        template <typename U, typename... Args> void construct(U *p, Args &&...args)
        {
            ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
        }
    };

} // namespace detail

// The geometry of one layer in its map's coordinate system: immutable once built, shared by
// every copy of the map and read by render workers without locks. Flat arrays:
//   coordinates   x0, y0, x1, y1, ...
//   ring r        vertices [ringStart(r), ringStart(r + 1))
//   part p        rings [partRingStart(p), partRingStart(p + 1)), of kind partKind(p)
//   feature f     parts [featurePartStart(f), featurePartStart(f + 1)), box featureBox(f)
//
// A feature of more than PieceVertices vertices is split into pieces: each of its rings, in
// order, into runs of PieceVertices vertices from the ring's start (the last run takes the
// rest), each run with a box of its own that also holds the first vertex after it (for the
// last run of a polygon's ring, the ring's first vertex), so that the stretch a run stands
// for, and the step to the next, lie within its box. A view then follows only the runs it
// meets; the feature is still one feature, its rings whole. A giant's hundred thousand lakes
// are a run each, so the runs' boxes are held narrow (see NarrowBox): 12 bytes a run, not 16.
class FeatureData
{
public:
    static constexpr std::uint32_t PieceVertices = 2048;
    // The runs a ring of that many vertices falls into: one at least.
    static std::uint32_t runCount(std::uint32_t vertices)
    {
        return vertices == 0 ? 1 : (vertices + PieceVertices - 1) / PieceVertices;
    }

    std::size_t featureCount() const { return m_featureBoxes.size(); }
    std::size_t partCount() const { return m_partKind.size(); }
    std::size_t ringCount() const { return m_ringStart.size() - 1; }
    std::size_t vertexCount() const { return m_xy.size() / 2; }

    std::span<const double> coordinates() const { return { m_xy.data(), m_xy.size() }; }
    std::uint32_t ringStart(std::size_t ring) const { return m_ringStart[ring]; }
    std::uint32_t partRingStart(std::size_t part) const { return m_partRingStart[part]; }
    PartKind partKind(std::size_t part) const { return m_partKind[part]; }
    std::uint32_t featurePartStart(std::size_t feature) const
    {
        return m_featurePartStart[feature];
    }
    // The feature's vertices, all its rings': [first, end).
    std::uint32_t featureVertexStart(std::size_t feature) const
    {
        return m_ringStart[m_partRingStart[m_featurePartStart[feature]]];
    }

    // The feature's box, rounded outward to floats: what the index and a render's culling use.
    const FeatureBox &featureBox(std::size_t feature) const { return m_featureBoxes[feature]; }
    // The feature's exact bounds, from its vertices: as long as the feature is.
    ExtentRect featureBounds(std::size_t feature) const;
    // The boxes of the feature's runs, ring after ring; empty for a feature not split.
    RunBoxes pieces(std::size_t feature) const;
    std::size_t splitFeatureCount() const { return m_splitFeatures.size(); }

    // The bounds of all features, exact; a layer without features has an empty, zero rectangle.
    ExtentRect bounds() const { return m_bounds; }
    // A packed spatial index over the feature boxes, built with the data.
    const FeatureIndex &index() const { return *m_index; }

    // Bytes held by the arrays and the index.
    std::size_t byteSize() const;

    ~FeatureData();

private:
    friend class FeatureDataBuilder;
    friend class FeatureDataAssembly;
    FeatureData();

    // Boxes, layer bounds, pieces and index from the arrays; on the engine's workers. False
    // when cancelled stopped it, the data then unfinished.
    bool complete(std::uint32_t splitAbove, const std::atomic<bool> *cancelled = nullptr);

    std::vector<double, detail::UninitialisedAllocator<double>> m_xy;
    std::vector<std::uint32_t, detail::UninitialisedAllocator<std::uint32_t>> m_ringStart { 0 };
    std::vector<std::uint32_t> m_partRingStart { 0 };
    std::vector<PartKind> m_partKind;
    std::vector<std::uint32_t> m_featurePartStart { 0 };
    std::vector<FeatureBox> m_featureBoxes;
    ExtentRect m_bounds;
    // Split features in ascending order, and where each one's runs start in m_pieces.
    std::vector<std::uint32_t> m_splitFeatures;
    std::vector<std::uint32_t> m_splitPieceStart { 0 };
    std::vector<NarrowBox> m_pieces;
    // The boxes of the runs too wide to be held narrow, in the runs' order.
    std::vector<FeatureBox> m_wideBoxes;
    std::unique_ptr<const FeatureIndex> m_index;
};

// Builds FeatureData feature by feature. Non-finite coordinates are dropped and counted;
// rings left too short for their kind (a line below 2 vertices, a polygon ring below 3) are
// dropped, and so are parts and features left without rings. Features are split into pieces
// when they hold more than splitAbove vertices: FeatureData::PieceVertices, but for tests
// that compare a feature with the same one unsplit. Not thread-safe; one builder per thread.
class FeatureDataBuilder
{
public:
    explicit FeatureDataBuilder(std::uint32_t splitAbove = FeatureData::PieceVertices);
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

    // Finishes: builds the boxes, pieces and index and hands the data over. The builder is
    // empty afterwards.
    std::shared_ptr<const FeatureData> finish();

private:
    void closePart();

    std::unique_ptr<FeatureData> m_data;
    std::uint32_t m_splitAbove;
    PartKind m_kind = PartKind::Polygon;
    bool m_inFeature = false;
    bool m_inPart = false;
    std::size_t m_dropped = 0;
    std::vector<double> m_ring;
};

// Makes FeatureData from arrays sized once and filled by the caller, in any order and on any
// threads (each element written once, before finish): the way a load joins the runs it read
// in parallel without growing anything. The arrays hold what FeatureData holds: the starts of
// rings, parts and features with their leading zero and their end, every ring long enough for
// its kind and every coordinate finite.
class FeatureDataAssembly
{
public:
    FeatureDataAssembly(
        std::size_t vertices, std::size_t rings, std::size_t parts, std::size_t features);
    ~FeatureDataAssembly();

    std::span<double> coordinates();
    std::span<std::uint32_t> ringStarts(); // rings + 1
    std::span<std::uint32_t> partRingStarts(); // parts + 1
    std::span<PartKind> partKinds(); // parts
    std::span<std::uint32_t> featurePartStarts(); // features + 1

    // Builds the boxes, pieces and index, on the engine's workers, and hands the data over.
    // cancelled, if given, is checked between blocks of that work: once it is set, finish
    // stops and returns none.
    std::shared_ptr<const FeatureData> finish(const std::atomic<bool> *cancelled = nullptr);

private:
    std::unique_ptr<FeatureData> m_data;
};

} // namespace orvada
