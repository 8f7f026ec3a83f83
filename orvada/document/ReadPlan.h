#pragma once

#include "DocumentDescription.h"
#include "GeometryChunk.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace orvada {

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

// Opens the source of a file layer and finds how it can be read. Returns the plan; problem
// says why it failed. Any thread; each call opens its own dataset.
SourcePlan planSource(const LayerDescription &layer);

// A run of features to read on its own: [first, first + count).
struct ReadRun
{
    long long first = 0;
    long long count = 0;
};

// The runs of about featuresPerRun features that cover the plan's range, in order, also
// where keys leave gaps; none when the source is best read whole.
std::vector<ReadRun> planRuns(const SourcePlan &plan, long long featuresPerRun);

// Reads a run of a file layer (count < 0: all) in the source's coordinate system, easting
// first, as chunks in order. Throws std::runtime_error on a read failure.
std::vector<GeometryChunk> readSourceChunks(
    const LayerDescription &layer, const SourcePlan &plan, long long first, long long count);

} // namespace orvada
