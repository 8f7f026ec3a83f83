#pragma once

#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/sources/DataSource.h"
#include "orvada/document/sources/ReadPlan.h"
#include "orvada/document/sources/SqliteWatch.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class OGRLayer;

namespace orvada {

// A source's dataset opened through OGR, its layer, and the watch on its connection: what a
// source is read from, on one thread at a time.
struct OpenedSource
{
    std::mutex mutex; // for a dataset that planSource kept, until a reader takes it
    std::unique_ptr<SqliteWatch> watch;
    SourceDataset dataset;
    OGRLayer *layer = nullptr;

    // The watch goes before the dataset whose connection it watches.
    ~OpenedSource() { watch.reset(); }
};

// Reads runs of one source on one thread, over a dataset of its own, into chunks through the
// chunk writer; each thread that reads the source makes its own. What a format reads besides
// geometry (an attribute field asked for by a layer) is the run reader's to read alongside it,
// into the same chunks.
class RunReader
{
public:
    virtual ~RunReader() = default;
    // As readSourceChunks.
    virtual std::vector<GeometryChunk> read(const std::optional<ReadRun> &run) = 0;
};

// How one format's sources are read: chosen and asked to plan where planSource opens a source
// (keeping what only its format needs of the plan), then shared by the threads that read the
// source's runs, each through a run reader it makes.
class SourceReader
{
public:
    virtual ~SourceReader() = default;

    // Why the source, as OGR opened it, cannot be read, where the format knows better than OGR
    // (a file cut short that OGR takes for one of no features); empty: nothing.
    virtual QString openingProblem(const LayerDescription &) const { return {}; }
    // Plans the runs of the layer: how they can be read (plan.access, within plan.rangeFirst
    // and plan.rangeLast), and the runs of about equal bytes where the format finds them. The
    // plan's count, coordinate system and file size are set.
    virtual void plan(OpenedSource &source, const LayerDescription &layer, SourcePlan &plan,
        const ReadControl &control)
        = 0;
    // Where the source's coordinate system was not understood: in place of GDAL's failure to
    // read a URL as a definition, that the URL the format gave was not fetched (GDAL's own
    // fetches are refused, and it tries none for a format's own way of naming a system).
    virtual void noteCrsNotFetched(
        const LayerDescription &, QStringList & /*definition*/, QStringList & /*crs*/) const
    {
    }
    // A reader of the source's runs over the dataset given, on the calling thread.
    virtual std::unique_ptr<RunReader> reader(std::unique_ptr<OpenedSource> source,
        const LayerDescription &layer, const SourcePlan &plan,
        const ReadControl &control) const = 0;
};

} // namespace orvada
