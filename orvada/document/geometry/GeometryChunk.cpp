/*
 * Turns the chunks a reader filled into one immutable layer, in two passes over them. The first
 * shrinks each chunk in place, so that the sizes left are exact. Running totals of those sizes
 * then give each chunk its own range in the joined arrays, which is what lets the workers write
 * side by side without locking. Keys and label texts are gathered between the passes, in chunk
 * order, so that they stay in step with the features kept. The chunks are consumed on the way: the
 * copying gives their pages back as it goes, so nothing may read their coordinates afterwards.
 */
#include "GeometryChunk.h"

#include "orvada/base/Cancel.h"
#include "orvada/base/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvada {

namespace {

    // The fewest finite vertices a ring of each kind may keep. A line of two points, one of them
    // NaN, is left with 1, below its 2, and goes.
    std::uint32_t leastVertices(PartKind kind)
    {
        return kind == PartKind::Points ? 1 : kind == PartKind::Line ? 2 : 3;
    }

    // Drops, in place, the coordinates that are not finite (reprojection marks the points it
    // cannot place so), the rings left too short for their kind and the parts and features
    // left empty. Writes never overtake reads, so nothing moves until something is dropped.
    // Points and lines hold one ring a part, as ChunkWriter writes them.
    void compact(GeometryChunk &c)
    {
        // The first row counts what is written, the second what is read. Neither starts again at a
        // new ring, part or feature, since the end offsets run on through the whole chunk.
        std::size_t w = 0, rings = 0, parts = 0, features = 0;
        std::size_t v = 0, r = 0, p = 0;
        // A kept feature's text moves forward to where the kept texts before it end.
        const bool labelled = c.labelEnd.size() == c.featurePartEnd.size();
        // Both are offsets into labelChars. textRead passes over the text of a dropped feature
        // too, while textWritten stands still for it.
        std::uint32_t textRead = 0, textWritten = 0;
        double *xy = c.xy.data();
        for (std::size_t f = 0; f < c.featurePartEnd.size(); ++f) {
            const std::size_t partsBefore = parts;
            // The end is taken once, before the body runs: the arrays being read are also the ones
            // written, at indexes that are at most the ones read.
            for (const std::size_t partEnd = c.featurePartEnd[f]; p < partEnd; ++p) {
                const PartKind kind = c.partKind[p];
                const std::size_t ringsBefore = rings;
                for (const std::size_t ringEnd = c.partRingEnd[p]; r < ringEnd; ++r) {
                    const std::size_t ringStart = w;
                    for (const std::size_t end = c.ringEnd[r]; v < end; ++v) {
                        const double x = xy[2 * v], y = xy[2 * v + 1];
                        if (!std::isfinite(x) || !std::isfinite(y))
                            continue;
                        xy[2 * w] = x;
                        xy[2 * w + 1] = y;
                        ++w;
                    }
                    // Going back to ringStart takes the short ring's vertices out again, as the
                    // next ring overwrites them. The reading index v is already at this ring's
                    // end, so the next one starts in the right place.
                    if (w - ringStart < leastVertices(kind)) {
                        w = ringStart;
                        continue;
                    }
                    c.ringEnd[rings++] = std::uint32_t(w);
                }
                // A part lives on while one of its rings does, and a feature while one of its
                // parts does, so a single short ring costs only itself.
                if (rings > ringsBefore) {
                    c.partRingEnd[parts] = std::uint32_t(rings);
                    c.partKind[parts++] = kind;
                }
            }
            const bool kept = parts > partsBefore;
            if (labelled) {
                const std::uint32_t end = c.labelEnd[f];
                // With texts "ab", "c" and "de" (ends 2, 3, 5) and the second feature dropped,
                // "de" is copied from 3 to 2 and the ends become 2 and 4.
                if (kept) {
                    std::copy(c.labelChars.begin() + textRead, c.labelChars.begin() + end,
                        c.labelChars.begin() + textWritten);
                    textWritten += end - textRead;
                    c.labelEnd[features] = textWritten;
                }
                textRead = end;
            }
            if (kept) {
                if (f < c.fieldKey.size())
                    c.fieldKey[features] = c.fieldKey[f];
                c.featurePartEnd[features++] = std::uint32_t(parts);
            }
        }
        if (!c.fieldKey.empty())
            c.fieldKey.resize(features);
        if (labelled) {
            c.labelEnd.resize(features);
            c.labelChars.resize(textWritten);
        }
        c.xy.resize(2 * w);
        c.ringEnd.resize(rings);
        c.partRingEnd.resize(parts);
        c.partKind.resize(parts);
        c.featurePartEnd.resize(features);
    }

    // Copied in blocks of this many coordinates, each block's pages given back as soon as it
    // is copied, so a chunk and its copy never both stand whole. A block is as large as a
    // large page, so that the threads copying seldom fault in the same stretch of the storage:
    // the kernel takes a lock a stretch for that.
    constexpr std::size_t CopyBlock = std::size_t(1) << 18;

} // namespace

std::shared_ptr<const FeatureData> buildFeatureData(std::vector<GeometryChunk> &chunks,
    QStringList &warnings, const std::atomic<bool> *cancelled, std::vector<double> *keys,
    LayerLabels *labels)
{
    const int count = int(chunks.size());
    if (chunks.size() > std::size_t(std::numeric_limits<int>::max()))
        throw std::length_error("too many pieces of a layer");
    // Used at each early way out. The chunks may by then be partly compacted or have pages given
    // back, so they are emptied and not left for the caller to read.
    auto stop = [&] {
        chunks.clear();
        return nullptr;
    };
    parallelFor(count, [&](int i) {
        if (!isCancelled(cancelled))
            compact(chunks[std::size_t(i)]);
    });
    // Checked before keys and labels are touched: a load cancelled during compaction adds nothing
    // to them, though one cancelled later has already filled them.
    if (isCancelled(cancelled))
        return stop();
    // Only after compaction does a chunk's key list match the features it keeps. The swap with an
    // empty vector frees the memory, which clear() would hold on to.
    if (keys) {
        for (GeometryChunk &c : chunks) {
            keys->insert(keys->end(), c.fieldKey.begin(), c.fieldKey.end());
            std::vector<double>().swap(c.fieldKey);
        }
    }
    if (labels) {
        std::size_t chars = 0, features = 0, cut = 0;
        for (const GeometryChunk &c : chunks) {
            chars += c.labelChars.size();
            features += c.featureCount();
            cut += c.labelsCut;
        }
        // Text ends are 32-bit offsets into the joined characters, so the total has to fit before
        // base + labelEnd is formed below.
        if (chars > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("the layer's label texts are too long to hold");
        labels->chars.reserve(chars);
        labels->textEnd.reserve(features);
        for (GeometryChunk &c : chunks) {
            const auto base = std::uint32_t(labels->chars.size());
            labels->chars.insert(labels->chars.end(), c.labelChars.begin(), c.labelChars.end());
            // Ends local to a chunk move up by the characters already joined: after 3 of them, a
            // local end of 2 becomes 5. A feature without an end of its own repeats the previous
            // one, which gives it an empty text and keeps one entry a feature.
            for (std::size_t f = 0; f < c.featureCount(); ++f)
                labels->textEnd.push_back(f < c.labelEnd.size() ? base + c.labelEnd[f]
                        : labels->textEnd.empty()               ? 0
                                                                : labels->textEnd.back());
            std::vector<char16_t>().swap(c.labelChars);
            std::vector<std::uint32_t>().swap(c.labelEnd);
        }
        // arg() fills the lowest-numbered marker left, so the singular text, which has only %2,
        // still takes the limit, while the plural takes the count first.
        if (cut)
            warnings << (cut == 1 ? QStringLiteral("1 label text longer than %2 characters was "
                                                   "cut there")
                                  : QStringLiteral("%L1 label texts longer than %2 characters "
                                                   "were cut there")
                                        .arg(cut))
                            .arg(MaxLabelCharacters);
    }

    // Where each chunk goes in the layer's arrays.
    struct Base
    {
        std::size_t vertex = 0, ring = 0, part = 0, feature = 0;
    };
    // Entry i is the sum of the chunks before i, and the extra last entry the total. Chunks of 5
    // and 3 vertices give 0, 5 and 8.
    std::vector<Base> bases(chunks.size() + 1);
    std::size_t nonFinite = 0, unrepresentable = 0, tooDeep = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const GeometryChunk &c = chunks[i];
        bases[i + 1] = { bases[i].vertex + c.xy.size() / 2, bases[i].ring + c.ringEnd.size(),
            bases[i].part + c.partKind.size(), bases[i].feature + c.featurePartEnd.size() };
        nonFinite += c.nonFinite;
        unrepresentable += c.unrepresentable;
        tooDeep += c.tooDeep;
    }
    const Base &total = bases.back();
    FeatureDataAssembly assembly(total.vertex, total.ring, total.part, total.feature);
    const std::span<double> xy = assembly.coordinates();
    const std::span<std::uint32_t> ringStart = assembly.ringStarts();
    const std::span<std::uint32_t> partRingStart = assembly.partRingStarts();
    const std::span<PartKind> partKind = assembly.partKinds();
    const std::span<std::uint32_t> featurePartStart = assembly.featurePartStarts();
    // Starts have one entry more than there are items. Each chunk writes its ends one place on, as
    // the starts of what follows, so no chunk writes entry 0 and no two write the same one.
    ringStart[0] = partRingStart[0] = featurePartStart[0] = 0;
    parallelFor(count, [&](int i) {
        if (isCancelled(cancelled))
            return;
        const GeometryChunk &c = chunks[std::size_t(i)];
        const Base &at = bases[std::size_t(i)];
        // With 5 vertices before this chunk, a ring ending locally at 3 ends at 8 in the layer,
        // which is where the next ring starts.
        for (std::size_t r = 0; r < c.ringEnd.size(); ++r)
            ringStart[at.ring + r + 1] = std::uint32_t(at.vertex + c.ringEnd[r]);
        for (std::size_t p = 0; p < c.partKind.size(); ++p) {
            partRingStart[at.part + p + 1] = std::uint32_t(at.ring + c.partRingEnd[p]);
            partKind[at.part + p] = c.partKind[p];
        }
        for (std::size_t f = 0; f < c.featurePartEnd.size(); ++f)
            featurePartStart[at.feature + f + 1] = std::uint32_t(at.part + c.featurePartEnd[f]);
    });
    // The coordinates in blocks, shared out over the workers whatever the chunks' sizes.
    struct Block
    {
        // first counts single coordinates, not x, y pairs, hence the doubling of the vertex base
        // alone where the block is copied.
        std::size_t chunk, first;
    };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (std::size_t first = 0; first < chunks[i].xy.size(); first += CopyBlock)
            blocks.push_back({ i, first });
    }
    if (blocks.size() > std::size_t(std::numeric_limits<int>::max()))
        throw std::length_error("too many pieces of a layer");
    parallelFor(int(blocks.size()), [&](int b) {
        if (isCancelled(cancelled))
            return;
        const Block &block = blocks[std::size_t(b)];
        const GeometryChunk &c = chunks[block.chunk];
        const double *from = c.xy.data() + block.first;
        const std::size_t n = std::min(CopyBlock, c.xy.size() - block.first);
        std::copy(from, from + n, xy.data() + 2 * bases[block.chunk].vertex + block.first);
        // Released pages read as zero, so this has to follow the copy. Only whole pages inside the
        // block go; a partly filled last page waits until the chunks are cleared.
        releasePages(c.xy.data(), c.xy.capacity(), from, from + n);
    });
    if (isCancelled(cancelled))
        return stop();
    // The drop counts were summed into locals earlier, so the chunks can be freed before the
    // warnings are written and the storage is finished.
    chunks.clear();
    if (nonFinite)
        warnings << QStringLiteral("%1 coordinates that were not finite numbers were dropped")
                        .arg(nonFinite);
    if (unrepresentable)
        warnings << QStringLiteral(
            "%1 points that the map's coordinate system cannot show were dropped")
                        .arg(unrepresentable);
    if (tooDeep)
        warnings << QStringLiteral(
            "%1 geometries nested in collections more than %2 deep were dropped")
                        .arg(tooDeep)
                        .arg(MaxCollectionDepth);
    return assembly.finish(cancelled);
}

} // namespace orvada
