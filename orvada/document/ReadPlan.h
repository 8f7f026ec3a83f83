#pragma once

#include "DocumentDescription.h"
#include "GeometryChunk.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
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
// system, and how runs of its features can be read. Runs lie within [rangeFirst, rangeLast]:
// feature indices, or key values for KeyRange, which may be any 64-bit integers.
struct SourcePlan
{
    bool opened = false;
    QString problem;
    QStringList notes; // what opening the source warned of
    QString crs; // the source's coordinate system as WKT, or the override
    bool swapAxes = false; // its data stores northing before easting
    long long featureCount = -1; // -1: not known without reading it all
    SourceAccess access = SourceAccess::Sequential;
    long long rangeFirst = 0;
    long long rangeLast = -1;
    QByteArray fidColumn; // KeyRange: the key's name, quoted for SQL
    // Longitudes and latitudes, easting first: rings and lines that cross the seam of the map
    // they are read for, opposite the longitude it is centred on, are cut there.
    bool geographic = false;
    double mapCentre = 0;
};

// The bounds a read of one source keeps to, and how a load reaches into it.
struct ReadControl
{
    long long maxFeatures = DocumentLimits::maxSourceFeatures;
    long long maxStepsWithoutRow = DocumentLimits::maxStepsWithoutRow;
    // Features read so far from the source by all its runs; null: this run alone counts.
    std::atomic<long long> *featuresRead = nullptr;
    // Set by whoever cancels the load: reads stop between features and inside statements.
    const std::atomic<bool> *cancelled = nullptr;
};

// Opens the source of a file layer and finds how it can be read. Returns the plan; problem
// says why it failed, also where the source says it holds more features than control
// allows. Any thread; each call opens its own dataset.
SourcePlan planSource(const LayerDescription &layer, const ReadControl &control = {});

// A run of features to read on its own: [first, last], both included.
struct ReadRun
{
    long long first = 0;
    long long last = -1;
};

// The runs of about featuresPerRun features that cover the plan's range, in order, also
// where keys leave gaps (as many runs as the features need, and one more at most, however
// wide the range); none when the source is best read whole.
std::vector<ReadRun> planRuns(const SourcePlan &plan, long long featuresPerRun);

// Reads a run of a file layer (none: all of it) in the source's coordinate system, easting
// first, as chunks in order. Throws std::runtime_error on a read failure and when the source
// goes past a bound of control, saying which.
std::vector<GeometryChunk> readSourceChunks(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control = {});

} // namespace orvada
