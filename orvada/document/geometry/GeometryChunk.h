#pragma once

#include "PagedAllocator.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/Labels.h"

#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvada {

// Collections within collections a reader follows at most: what lies deeper is dropped.
inline constexpr int MaxCollectionDepth = 32;

// Geometry of a run of features as read from a source, before reprojection: the same flat
// layout as FeatureData but with end offsets local to the chunk.
struct GeometryChunk
{
    std::vector<double, PagedAllocator<double>> xy;
    std::vector<std::uint32_t> ringEnd; // vertex end of each ring
    std::vector<std::uint32_t> partRingEnd; // ring end of each part
    std::vector<PartKind> partKind;
    std::vector<std::uint32_t> featurePartEnd; // part end of each feature
    std::size_t nonFinite = 0; // source coordinates that were not numbers
    std::size_t unrepresentable = 0; // points the map's coordinate system cannot show
    std::size_t tooDeep = 0; // geometries nested deeper in collections than a reader follows
    // Vertices on a pole that close a ring round it: a map that cannot show the pole drops
    // them without a word, the ring then closing along its own last edge.
    std::vector<std::uint32_t> poleVertices;
    // A classified layer's key of each feature (see FieldClassifier); empty otherwise.
    std::vector<double> fieldKey;
    // A labelled layer's text of each feature, one after another, and where each ends; empty
    // otherwise. labelsCut: texts cut to the longest a label keeps.
    std::vector<char16_t> labelChars;
    std::vector<std::uint32_t> labelEnd;
    std::size_t labelsCut = 0;

    std::size_t featureCount() const { return featurePartEnd.size(); }
};

// Features a chunk holds at most.
inline constexpr std::size_t FeaturesPerChunk = 16384;

// Joins chunks, in order, into the layer's immutable storage, on the engine's workers: the
// storage is sized once and each chunk copied into its place and freed as it goes, so the
// load holds little more than the storage at its peak. Coordinates that are not finite are
// dropped, and rings, parts and features left too short or empty, as FeatureDataBuilder
// drops them; warnings get what was dropped. The chunks are empty afterwards. Throws
// std::length_error when the layer outgrows what the storage can index. cancelled, if given,
// is checked between blocks of the work, so a large layer stops soon after it is set: it then
// returns none.
// keys, if given, gets the field keys of the features kept, in order; labels, if given, their
// label texts (a warning says how many were cut).
std::shared_ptr<const FeatureData> buildFeatureData(std::vector<GeometryChunk> &chunks,
    QStringList &warnings, const std::atomic<bool> *cancelled = nullptr,
    std::vector<double> *keys = nullptr, LayerLabels *labels = nullptr);

} // namespace orvada
