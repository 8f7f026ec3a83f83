/*
 * Gathers what one read of a run produces and holds it to the load's limits. A reader counts a
 * feature, takes the chunk it goes into and fills that through a writer, then calls finish once
 * after the last feature. Failures of the limits surface as std::runtime_error, while GDAL's
 * messages and the watch's stop reason wait until finish. The feature count may be shared with
 * other runs through an atomic; the chunks belong to this read alone.
 */
#include "RunOutput.h"

#include "SqliteWatch.h"
#include "orvada/base/Cancel.h"
#include "orvada/document/geometry/ChunkWriter.h"

#include <ogrsf_frmts.h>
#include <stdexcept>
#include <utility>

namespace orvada {

namespace {

    void swapAxes(std::vector<double, PagedAllocator<double>> &xy)
    {
        // Testing i + 1 rather than size() - 1 keeps an empty array from wrapping the unsigned
        // bound.
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
            std::swap(xy[i], xy[i + 1]);
    }

} // namespace

RunOutput::RunOutput(const LayerDescription &layer, const SourcePlan &plan,
    const std::optional<ReadRun> &run, const ReadControl &control, SqliteWatch &watch)
    : m_layer(layer), m_plan(plan), m_control(control), m_watch(watch),
      m_featuresRead(control.featuresRead ? *control.featuresRead : m_ownCount),
      m_seen(m_featuresRead.load(std::memory_order_relaxed))
{
    if (control.vertices)
        m_tally.emplace(*control.vertices);
    // A nonzero m_runBytes also puts the whole run in one chunk; a size of 1 TiB or more is
    // ignored, leaving chunks split by feature count.
    if (run && run->bytes > 0 && run->bytes < (1LL << 40))
        m_runBytes = run->bytes;
    // Counted in doubles of 8 bytes: at 100 file bytes per feature, 12.5 for each feature of a
    // full chunk, capped at 2^26 doubles (512 MiB).
    if (plan.featureCount > 0 && plan.fileBytes > 0)
        m_estimate = std::size_t(std::min<long long>(
            plan.fileBytes / plan.featureCount * (long long)FeaturesPerChunk / 8, 1LL << 26));
}

void RunOutput::countFeature()
{
    if (isCancelled(m_control.cancelled))
        throw std::runtime_error("the load was cancelled");
    // Restarts the watch's count, so its bound on steps without a row applies between features,
    // not to the whole read.
    m_watch.rowArrived();
    if (++m_unreported == 1024) {
        // fetch_add returns the count before the addition, so m_seen becomes the total including
        // this batch and what other runs had added by then.
        m_seen = m_featuresRead.fetch_add(m_unreported, std::memory_order_relaxed) + m_unreported;
        m_unreported = 0;
    }
    if (m_seen + m_unreported > m_control.maxFeatures)
        throw std::runtime_error(
            QStringLiteral("%1 holds more than the %L2 features a layer may hold")
                .arg(m_layer.path)
                .arg(m_control.maxFeatures)
                .toStdString());
}

GeometryChunk &RunOutput::nextChunk()
{
    if (m_chunks.empty()
        || (m_runBytes == 0 && m_chunks.back().featureCount() >= FeaturesPerChunk)) {
        m_chunks.emplace_back();
        // A run that knows its bytes of geometry holds its coordinates in one chunk, reserved
        // once: at most a vertex each 16 bytes of them. What is reserved and not written costs
        // no memory.
        if (m_runBytes > 0)
            m_chunks.back().xy.reserve(std::size_t(m_runBytes / 8 + 16));
        else if (m_estimate > 0)
            m_chunks.back().xy.reserve(m_estimate);
    }
    return m_chunks.back();
}

ChunkWriter RunOutput::writer(GeometryChunk &chunk)
{
    return ChunkWriter(chunk, m_plan.geographic, m_plan.mapEdges, m_tally ? &*m_tally : nullptr);
}

std::vector<GeometryChunk> RunOutput::finish()
{
    // A feature a direct reader left to OGR, which then found none, leaves its chunk empty.
    if (!m_chunks.empty() && m_chunks.back().featureCount() == 0 && m_chunks.back().xy.empty())
        m_chunks.pop_back();
    // Checked before GDAL's messages, so a statement the watch stopped is reported with the
    // watch's own reason.
    if (const QString stopped = m_watch.stopReason(); !stopped.isEmpty())
        throw std::runtime_error(m_layer.path.toStdString() + ": " + stopped.toStdString());
    if (!m_messages.firstError().isEmpty())
        throw std::runtime_error(
            m_layer.path.toStdString() + ": " + m_messages.summary().toStdString());
    if (m_tally)
        m_tally->flush();
    if (m_plan.swapAxes) {
        for (GeometryChunk &chunk : m_chunks)
            swapAxes(chunk.xy);
    }
    // A member is not moved implicitly on return; without std::move every chunk would be copied.
    return std::move(m_chunks);
}

} // namespace orvada
