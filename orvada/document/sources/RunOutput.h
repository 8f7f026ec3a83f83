#pragma once

#include "orvada/base/GuardedFile.h"
#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/geometry/VertexBudget.h"
#include "orvada/document/sources/GdalMessages.h"
#include "orvada/document/sources/ReadPlan.h"

#include <atomic>
#include <optional>
#include <vector>

namespace orvada {

class ChunkWriter;
class SqliteWatch;

// What one read of a run writes, whatever reads it: the chunks, each feature counted against
// the read's bounds (the features of the source, SQLite's steps through its watch, cancel)
// and every vertex against its budget before it is written. Made on the stack of the read,
// on its thread; what GDAL says meanwhile is collected for finish, and what it opens is
// read-only.
class RunOutput
{
public:
    RunOutput(const LayerDescription &layer, const SourcePlan &plan,
        const std::optional<ReadRun> &run, const ReadControl &control, SqliteWatch &watch);
    RunOutput(const RunOutput &) = delete;
    RunOutput &operator=(const RunOutput &) = delete;

    // Counts a feature against the bounds; throws past one, or once the load is cancelled.
    void countFeature();
    // The chunk the next feature goes into.
    GeometryChunk &nextChunk();
    // The chunk the next feature goes into, once it is counted.
    GeometryChunk &nextFeature()
    {
        countFeature();
        return nextChunk();
    }
    // A writer over the chunk the next feature goes into, counted or not yet.
    ChunkWriter writer(GeometryChunk &chunk);

    // What GDAL said during the read.
    const GdalMessages &messages() const { return m_messages; }
    // The chunks read, in the source's axis order made easting first; throws where SQLite's
    // watch stopped a statement or GDAL reported a failure.
    std::vector<GeometryChunk> finish();

private:
    const LayerDescription &m_layer;
    const SourcePlan &m_plan;
    const ReadControl &m_control;
    SqliteWatch &m_watch;
    // What the read opens is read-only and regular.
    const ReadOnlyFiles m_readOnly;
    GdalMessages m_messages;
    // Counted here and added to the layer's count now and then: runs of one layer on many
    // threads would otherwise contend for it at every feature.
    std::atomic<long long> m_ownCount { 0 };
    std::atomic<long long> &m_featuresRead;
    long long m_unreported = 0;
    long long m_seen = 0;
    // Every vertex counted before it is written, by this thread's tally of the source's.
    std::optional<VertexTally> m_tally;
    // Many moderate chunks rather than one huge one: no array of a large layer is ever moved
    // as it grows, and reprojection can share them out.
    std::vector<GeometryChunk> m_chunks;
    // A run that knows its bytes of geometry: reserved once.
    long long m_runBytes = 0;
    // Otherwise a chunk of as many features as the file holds on average, as far as its size
    // tells: reserved, it is never copied as it grows.
    std::size_t m_estimate = 0;
};

} // namespace orvada
