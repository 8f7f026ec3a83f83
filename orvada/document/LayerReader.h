#pragma once

#include "DocumentSpec.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvada {

class FeatureData;

// Geometry of a run of features as read from a source, before reprojection: the same flat
// layout as FeatureData but with end offsets local to the chunk.
struct GeometryChunk
{
    std::vector<double> xy;
    std::vector<std::uint32_t> ringEnd; // vertex end of each ring
    std::vector<std::uint32_t> partRingEnd; // ring end of each part
    std::vector<PartKind> partKind;
    std::vector<std::uint32_t> featurePartEnd; // part end of each feature
    std::size_t nonFinite = 0; // source coordinates that were not numbers
    std::size_t unrepresentable = 0; // points the map's coordinate system cannot show
};

// What one source holds, found by opening it: how many features and in which coordinate
// system, and whether runs of its features can be read by index from several threads.
struct SourcePlan
{
    bool opened = false;
    QString problem;
    QString crs; // the source's coordinate system as WKT, or the override
    bool swapAxes = false; // its data stores northing before easting
    long long featureCount = -1;
    bool indexable = false;
};

// Opens the source of a file layer with the allowed drivers only, after checking that its path
// names a local regular file. Returns the plan; problem says why it failed. Any thread; each
// call opens its own dataset.
SourcePlan planSource(const LayerSpec &layer);

// Reads features [first, first + count) of a file layer (count < 0: all), reprojected from the
// plan's coordinate system into targetCrs. Throws std::runtime_error on a read failure.
GeometryChunk readSourceChunk(const LayerSpec &layer, const SourcePlan &plan,
    const QString &targetCrs, long long first, long long count);

// Reads a layer's inline GeoJSON features, reprojected into targetCrs.
GeometryChunk readInlineFeatures(const LayerSpec &layer, const QString &targetCrs);

// Joins chunks, in order, into the layer's immutable storage; warnings get what was dropped.
std::shared_ptr<const FeatureData> buildFeatureData(
    const std::vector<GeometryChunk> &chunks, QStringList &warnings);

// A rectangle given in longitude and latitude, as it covers the target coordinate system
// (its edges sampled); nothing when no point of it can be shown there.
std::optional<ExtentRect> projectLonLatBox(const ExtentRect &box, const QString &targetCrs);
// The area where the coordinate system is meant to be used, in its own coordinates.
std::optional<ExtentRect> areaOfUse(const QString &crs);

} // namespace orvada
