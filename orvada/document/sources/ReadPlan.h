#pragma once

#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/geometry/Antimeridian.h"
#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/geometry/VertexBudget.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvada {

// How runs of a source's features can be read on several threads, if at all.
enum class SourceAccess {
    Sequential, // only from the start
    SeekByIndex, // a run starts at a feature's index
    ByFid, // each feature is fetched by its index
    KeyRange // a run is a range of the table's integer key
};

// A run of features to read on its own: [first, last], both included, and about how many
// bytes of geometry it holds (0: not known), so that its storage is reserved once.
struct ReadRun
{
    long long first = 0;
    long long last = -1;
    long long bytes = 0;
};

// A source that planSource opened, kept for the one read of a source read whole, which takes
// it, so that the file is opened once.
struct OpenedSource;
class RunReader;
class SourceReader;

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
    // Longitudes and latitudes, easting first: rings and lines that cross the seam of the map
    // they are read for, opposite the longitude it is centred on, are cut there, and polygons
    // over a pole it cannot show are clipped to what it can.
    bool geographic = false;
    antimeridian::MapEdges mapEdges;
    // The file's size, and its bytes of geometry per feature, as far as opening tells: what a
    // run reserves for its coordinates.
    long long fileBytes = 0;
    // Runs found while opening, each of about the same bytes of geometry: for a table of few
    // features, some of them giant, which runs of equal counts would share out unevenly.
    std::vector<ReadRun> sizedRuns;
    // The features the source's header counts, which OGR reads without a word where the file
    // holds fewer: -1 where the source promises none.
    long long promisedFeatures = -1;
    // The reader of the source's format, which planned it and keeps what only it needs.
    std::shared_ptr<SourceReader> reader;
    // Set where the source is read whole (planRuns gives no runs of FeaturesPerChunk), until the
    // read takes it.
    std::shared_ptr<OpenedSource> kept;
};

// The bounds a read of one source keeps to, and how a load reaches into it.
struct ReadControl
{
    long long maxFeatures = DocumentLimits::maxSourceFeatures;
    long long maxStepsWithoutRow = DocumentLimits::maxStepsWithoutRow;
    long long maxLayerSteps = DocumentLimits::maxLayerSteps;
    // The vertices a layer may hold, for what a file builds as it is opened (a TopoJSON's
    // features); what is read counts against vertices.
    long long maxVertices = DocumentLimits::maxLayerVertices;
    // If given, every vertex read is counted against it before it is written, by all the runs
    // of the source (VertexTally::take throws where it is passed).
    VertexBudget *vertices = nullptr;
    // Features read so far from the source by all its runs; null: this run alone counts.
    std::atomic<long long> *featuresRead = nullptr;
    // Steps of SQLite's engine taken so far by the source's opening, planning and all its runs;
    // null: each opening counts its own.
    std::atomic<long long> *stepsTaken = nullptr;
    // Set by whoever cancels the load: reads stop between features and inside statements.
    const std::atomic<bool> *cancelled = nullptr;
};

// A source smaller than this is read whole on one thread: splitting it costs more in openings
// than it saves.
inline constexpr long long SplitBytes = 8 << 20;

// Keys (or feature indices) and geometry bytes of a source's features, in order, cut into
// runs of about equal bytes for the workers: a feature larger than a run is a run of its own.
// None where the bytes are few, however large the file: each run opens the file again, and a
// file may be large for what it holds besides (a schema of many views, which SQLite parses at
// every opening).
std::vector<ReadRun> sizedRuns(
    std::span<const std::pair<long long, long long>> rows, long long total);

// The problems of a source that would hold more vertices than its layer may, and of one that
// would take its document past the vertices a document may hold.
QString layerVerticesProblem(const QString &path, long long maxVertices);
QString documentVerticesProblem(const QString &path, long long maxVertices);

// Opens the source of a file layer, chooses the reader of its format and has it find how the
// source can be read. Returns the plan; problem says why it failed, also where the source says
// it holds more features than control allows, where a TopoJSON file would build more vertices
// as it is opened than control.maxVertices, and where a FlatGeobuf is cut short inside its
// index; notes say what it warned of, and which files its coordinate system named that may
// not be opened. Any thread; each call opens its own dataset, kept in the plan for a source
// read whole.
SourcePlan planSource(const LayerDescription &layer, const ReadControl &control = {});

// The runs of about featuresPerRun features that cover the plan's range, in order, also
// where keys leave gaps (as many runs as the features need, and one more at most, however
// wide the range); for a source of fewer features but many bytes, runs enough to share it
// out over the workers (the sized runs where opening found them); none when the source is
// best read whole.
std::vector<ReadRun> planRuns(const SourcePlan &plan, long long featuresPerRun);

// A reader of the source's runs on the calling thread, over one dataset, opened now (throwing
// std::runtime_error when it cannot be), or taken from the plan where planSource kept it, so
// that the runs a thread reads one after another pay for one opening. Each thread makes its
// own.
std::unique_ptr<RunReader> openRunReader(
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control = {});

// Reads a run of a file layer (none: all of it) in the source's coordinate system, easting
// first, as chunks in order. Throws std::runtime_error on a read failure and when the source
// goes past a bound of control, saying which.
std::vector<GeometryChunk> readSourceChunks(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control = {});

} // namespace orvada
