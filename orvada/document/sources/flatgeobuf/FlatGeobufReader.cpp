#include "FlatGeobufReader.h"

#include "FlatGeobufGeometry.h"
#include "FlatGeobufProperties.h"
#include "orvada/base/Cancel.h"
#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/sources/RunOutput.h"

#include <algorithm>
#include <ogrsf_frmts.h>
#include <stdexcept>

namespace orvada {

namespace {

    bool isResource(const LayerDescription &layer)
    {
        return layer.path.startsWith(QLatin1String(":/"));
    }

    // A FlatGeobuf without an index is read from its start, feature after feature; one pass
    // over the features finds where runs of about equal bytes start, so that they can be read
    // on all the workers. Only where every feature is one the direct reader takes: otherwise
    // OGR reads it all, in order, as it must.
    void splitFile(const LayerDescription &layer, SourcePlan &plan,
        std::vector<std::uint64_t> &runOffsets, const ReadControl &control)
    {
        FlatGeobufFile file(layer.path);
        const FlatGeobufHeader &header = file.header();
        if (!file.isOpen() || header.indexNodeSize != 0
            || header.featureCount != std::uint64_t(plan.featureCount))
            return;
        // Given back to the system as soon as the runs are found.
        std::vector<std::pair<long long, long long>,
            PagedAllocator<std::pair<long long, long long>>>
            rows;
        std::vector<std::uint64_t, PagedAllocator<std::uint64_t>> offsets;
        rows.reserve(std::size_t(plan.featureCount));
        offsets.reserve(std::size_t(plan.featureCount));
        std::uint64_t offset = header.featuresStart;
        for (long long i = 0; i < plan.featureCount; ++i) {
            if ((i & 1023) == 0 && isCancelled(control.cancelled))
                return;
            const std::uint8_t *bytes = nullptr;
            std::size_t size = 0;
            std::uint64_t next = 0;
            if (!file.feature(offset, bytes, size, next)
                || !isFlatGeobufFeatureReadable(bytes, size, header))
                return;
            rows.emplace_back(i, (long long)size);
            offsets.push_back(offset);
            offset = next;
        }
        plan.sizedRuns = sizedRuns(rows, (long long)(offset - header.featuresStart));
        for (const ReadRun &run : plan.sizedRuns)
            runOffsets.push_back(offsets[std::size_t(run.first)]);
    }

} // namespace

// Reads runs of a FlatGeobuf from its own bytes where it can, and through OGR otherwise.
class FlatGeobufRunReader : public OgrRunReader
{
public:
    FlatGeobufRunReader(std::unique_ptr<OpenedSource> source, const LayerDescription &layer,
        const SourcePlan &plan, const ReadControl &control, const FlatGeobufReader &format);

    std::vector<GeometryChunk> read(const std::optional<ReadRun> &run) override;

private:
    // A feature that OGR is to read is looked at first: one whose parts alone come to more
    // vertices than the read may hold (parts may name one line many times) is refused before
    // OGR builds it.
    void refuseGiant(const std::uint8_t *bytes, std::size_t size) const
    {
        if (m_control.vertices
            && flatGeobufFeaturePoints(bytes, size) > std::uint64_t(m_control.vertices->cap()))
            throw VertexCapReached(m_control.vertices->cap());
    }

    // Keeps what the layer takes of the fields it reads, decoded from the feature's
    // properties: where they do not decode, every value is unfit.
    void keepFields(GeometryChunk &chunk, const std::uint8_t *bytes, std::size_t size)
    {
        if (m_fields.isEmpty())
            return;
        readFlatGeobufProperties(bytes, size, m_file->header(), m_columns, m_values);
        m_fields.keep(chunk, m_values);
    }

    const FlatGeobufReader &m_format;
    // The columns in the file's schema of the fields the layer reads.
    std::vector<int> m_columns;
    // The file OGR opened, read again from its own bytes; null where OGR reads it all.
    std::unique_ptr<FlatGeobufFile> m_file;
};

FlatGeobufRunReader::FlatGeobufRunReader(std::unique_ptr<OpenedSource> source,
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control,
    const FlatGeobufReader &format)
    : OgrRunReader(std::move(source), layer, plan, control, {}), m_format(format)
{
    if (isResource(layer))
        return;
    // The file OGR opened, through the same checks, read again from its own bytes where its
    // header is what OGR read: otherwise OGR reads it all.
    auto file = std::make_unique<FlatGeobufFile>(layer.path);
    const std::uint64_t count = file->header().featureCount;
    if (!file->isOpen()
        || (plan.featureCount >= 0 ? count != std::uint64_t(plan.featureCount) : count != 0))
        return;
    // The fields the layer reads, by the names OGR found them by in the same schema.
    for (const int index : m_fieldIndex) {
        const int column = flatGeobufColumn(
            file->header(), this->layer().GetLayerDefn()->GetFieldDefn(index)->GetNameRef());
        if (column < 0)
            return;
        m_columns.push_back(column);
    }
    m_file = std::move(file);
}

std::vector<GeometryChunk> FlatGeobufRunReader::read(const std::optional<ReadRun> &run)
{
    RunOutput out(m_layer, m_plan, run, m_control, *m_source->watch);
    // Where the direct reader gave the rest of the file to OGR, and the offset of that feature
    // in the file.
    std::optional<long long> resumeAt;
    std::uint64_t resumeOffset = 0; // 0: not known
    // A sized run of a file without an index: where it starts.
    std::optional<std::uint64_t> runOffset;
    const std::vector<std::uint64_t> &runOffsets = m_format.m_runOffsets;
    if (run && !runOffsets.empty()) {
        const auto at = std::lower_bound(m_plan.sizedRuns.begin(), m_plan.sizedRuns.end(),
            run->first, [](const ReadRun &r, long long first) { return r.first < first; });
        if (at != m_plan.sizedRuns.end() && at->first == run->first)
            runOffset = runOffsets[std::size_t(at - m_plan.sizedRuns.begin())];
    }
    if (FlatGeobufFile *file = m_file.get();
        file && (!run || m_plan.access == SourceAccess::ByFid || runOffset)) {
        // As OGR reads it: a run feature by feature, each at the offset its index gives, the
        // whole file in order from its first feature to the count its header gives (or its
        // end), a sized run of a file without an index in order from its first feature.
        const FlatGeobufHeader &header = file->header();
        const long long first = run ? run->first : 0;
        const long long count = run   ? run->last - run->first + 1
            : header.featureCount > 0 ? (long long)header.featureCount
                                      : -1;
        // In order from an offset, or each by its index leaf.
        const bool inOrder = !run || runOffset;
        long long directly = 0;
        std::uint64_t offset = runOffset.value_or(header.featuresStart);
        for (long long i = 0; count < 0 || i < count; ++i) {
            if (inOrder && file->size() - offset < 4)
                break; // the end of the file, where OGR stops too
            const std::uint8_t *bytes = nullptr;
            std::size_t size = 0;
            std::uint64_t next = 0;
            const bool found = (inOrder || file->featureOffset(std::uint64_t(first + i), offset))
                && file->feature(offset, bytes, size, next);
            if (found) {
                GeometryChunk &chunk = out.nextChunk();
                ChunkWriter writer = out.writer(chunk);
                if (addFlatGeobufFeature(writer, bytes, size, header) == BlobRead::Read) {
                    out.countFeature();
                    writer.endFeature();
                    keepFields(chunk, bytes, size);
                    ++directly;
                    offset = next;
                    continue;
                }
                refuseGiant(bytes, size);
            }
            if (inOrder) {
                resumeAt = first + i;
                if (found)
                    resumeOffset = next;
                break;
            }
            const OGRFeatureUniquePtr feature(layer().GetFeature(first + i));
            if (!feature)
                break;
            addFeature(out, *feature);
        }
        m_format.m_featuresReadDirectly.fetch_add(directly, std::memory_order_relaxed);
        if (!resumeAt)
            return out.finish();
    }
    // OGR reads on from where the direct reader stopped, feature after feature in the file's
    // order: each is looked at first, as the one it stopped at was.
    readFeatures(out, run, resumeAt, [&](long long i) {
        if (resumeOffset == 0 || i == 0)
            return;
        const std::uint8_t *bytes = nullptr;
        std::size_t size = 0;
        std::uint64_t next = 0;
        const bool found = m_file->feature(resumeOffset, bytes, size, next);
        if (found)
            refuseGiant(bytes, size);
        resumeOffset = found ? next : 0;
    });
    return out.finish();
}

QString FlatGeobufReader::openingProblem(const LayerDescription &layer) const
{
    // OGR reads a file cut inside its index, or whose header counts more features than its
    // index could fit in the file, as one of no features, without a word.
    if (isResource(layer))
        return {};
    if (const FlatGeobufFile file(layer.path); file.isCutShort())
        return QStringLiteral("%1 %2").arg(layer.path, file.why());
    return {};
}

void FlatGeobufReader::plan(OpenedSource &source, const LayerDescription &layer, SourcePlan &plan,
    const ReadControl &control)
{
    // OGR reads fewer features than the header counts without a word, where the file holds
    // fewer: the loader says so.
    plan.promisedFeatures = plan.featureCount;
    OgrReader::plan(source, layer, plan, control);
    if (plan.access == SourceAccess::Sequential && plan.featureCount >= 0
        && source.layer->TestCapability(OLCRandomRead)) {
        // With its index a FlatGeobuf fetches a feature by its number (its place in the file)
        // at once, though it cannot seek a sequential read.
        plan.access = SourceAccess::ByFid;
    }
    if (plan.access == SourceAccess::Sequential && plan.featureCount > 1
        && plan.fileBytes >= SplitBytes && !isResource(layer))
        splitFile(layer, plan, m_runOffsets, control);
}

std::unique_ptr<RunReader> FlatGeobufReader::reader(std::unique_ptr<OpenedSource> source,
    const LayerDescription &layer, const SourcePlan &plan, const ReadControl &control) const
{
    return std::make_unique<FlatGeobufRunReader>(std::move(source), layer, plan, control, *this);
}

} // namespace orvada
