#pragma once

#include "DocumentDescription.h"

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
    // Vertices on a pole that close a ring round it: a map that cannot show the pole drops
    // them without a word, the ring then closing along its own last edge.
    std::vector<std::uint32_t> poleVertices;
};

// How runs of a source's features can be read on several threads, if at all.
enum class SourceAccess {
    Sequential, // only from the start
    SeekByIndex, // a run starts at a feature's index
    ByFid, // each feature is fetched by its index
    KeyRange // a run is a range of the table's integer key
};

// What one source holds, found by opening it: how many features and in which coordinate
// system, and how runs of its features can be read. A run is [first, first + count) within
// [rangeBegin, rangeEnd): feature indices, or key values for KeyRange.
struct SourcePlan
{
    bool opened = false;
    QString problem;
    QString crs; // the source's coordinate system as WKT, or the override
    bool swapAxes = false; // its data stores northing before easting
    long long featureCount = -1;
    SourceAccess access = SourceAccess::Sequential;
    long long rangeBegin = 0;
    long long rangeEnd = 0;
    QByteArray fidColumn; // KeyRange: the key's name, quoted for SQL
    // Longitudes and latitudes, easting first: rings and lines that cross the antimeridian are
    // cut there.
    bool geographic = false;
};

// Opens the source of a file layer with the allowed drivers only, after checking that its path
// names a local regular file. Returns the plan; problem says why it failed. Any thread; each
// call opens its own dataset.
SourcePlan planSource(const LayerDescription &layer);

// Features a chunk holds at most.
inline constexpr std::size_t FeaturesPerChunk = 16384;

// Reads the run [first, first + count) of a file layer (count < 0: all) in the source's
// coordinate system, easting first, as chunks in order. Throws std::runtime_error on a read
// failure.
std::vector<GeometryChunk> readSourceChunks(
    const LayerDescription &layer, const SourcePlan &plan, long long first, long long count);

// Reads a layer's inline GeoJSON features; geographic: they are longitudes and latitudes.
GeometryChunk readInlineFeatures(const LayerDescription &layer, bool geographic);

// Whether PROJ takes the text as a coordinate system of longitudes and latitudes.
bool isGeographicCrs(const QString &crs);

struct ReprojectionCounts
{
    std::size_t nonFinite = 0;
    std::size_t unrepresentable = 0;
};

// Transforms x, y pairs in place, easting first on both sides; a point that is not finite or
// that the target cannot show becomes non-finite, for the storage to drop. Any thread; throws
// std::runtime_error when PROJ knows no way between the two.
ReprojectionCounts reprojectPoints(
    double *xy, std::size_t points, const QString &sourceCrs, const QString &targetCrs);

// Joins chunks, in order, into the layer's immutable storage; warnings get what was dropped.
std::shared_ptr<const FeatureData> buildFeatureData(
    const std::vector<GeometryChunk> &chunks, QStringList &warnings);

// A rectangle given in longitude and latitude, as it covers the target coordinate system
// (its edges sampled); nothing when no point of it can be shown there.
std::optional<ExtentRect> projectLonLatBox(const ExtentRect &box, const QString &targetCrs);
// The area where the coordinate system is meant to be used, in its own coordinates.
std::optional<ExtentRect> areaOfUse(const QString &crs);

} // namespace orvada
