/*
 * Fills the flat arrays of a layer's geometry and derives from them the feature boxes, exact
 * bounds, pieces and spatial index. The builder appends feature by feature, closing a ring, part
 * or feature by pushing its end onto an array of starts; the assembly sizes the arrays once and
 * lets the caller fill them. Both end in complete, which must see the arrays finished, and then
 * hand the data over as shared const. After that nothing here changes it, which is what lets
 * readers do without locks.
 */
#include "FeatureData.h"

#include "Extents.h"
#include "FeatureIndex.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/base/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace orvada {

namespace {

    // Exact bounds of vertices [first, end) of xy, as x0, y0, x1, y1.
    struct Bounds
    {
        // Starts inverted, from +infinity down to -infinity, so that the first vertex added sets
        // all four sides and adding bounds that hold nothing changes nothing. The members
        // initialise in the order declared, so x0 must stay first.
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;

        void add(const double *xy, std::size_t first, std::size_t end)
        {
            for (std::size_t v = first; v < end; ++v) {
                const double x = xy[2 * v], y = xy[2 * v + 1];
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
        void add(const Bounds &b)
        {
            x0 = std::min(x0, b.x0);
            x1 = std::max(x1, b.x1);
            y0 = std::min(y0, b.y0);
            y1 = std::max(y1, b.y1);
        }
        // Rounding to floats happens only here, after all vertices are in, so the doubles stay
        // exact for the layer's bounds.
        FeatureBox box() const { return FeatureBox::around(x0, y0, x1, y1); }
    };

    // Arrays larger than this are given back on the releasing thread.
    constexpr std::size_t ReleaseApartBytes = std::size_t(32) << 20;

    // Work for the workers in pieces of about this many vertices or features.
    constexpr std::size_t BlockVertices = 1 << 18;
    constexpr std::size_t BlockFeatures = 1 << 14;

    // Asks for large pages under an array about to be written whole: a page fault a 2 MiB
    // instead of a 4 KiB, which the threads filling a large layer would otherwise queue for.
    void adviseLargePages([[maybe_unused]] void *data, [[maybe_unused]] std::size_t bytes)
    {
#ifdef __linux__
        constexpr std::size_t Large = std::size_t(2) << 20;
        // The start is rounded up and the end down to 2 MiB, so only large pages wholly inside the
        // array are named. With data at 3 MiB and 6 MiB long, first is 4 MiB and last 8 MiB. A
        // small array may hold no whole page; then last is not above first and no advice is given.
        const auto first = (reinterpret_cast<std::uintptr_t>(data) + Large - 1) / Large * Large;
        const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) / Large * Large;
        if (last > first)
            ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
    }

} // namespace

// Defined here, like the destructor, because the unique_ptr to FeatureIndex needs the complete
// type, which the header only declares.
FeatureData::FeatureData() = default;

FeatureData::~FeatureData()
{
    // Giving back the memory of a large layer costs the kernel some milliseconds a hundred
    // megabytes, and the last copy of a layer often goes on the user-interface thread (a map
    // emptied, a document replaced): the releasing thread gives the arrays back instead.
    if (m_xy.capacity() * sizeof(double) < ReleaseApartBytes)
        return;
    // Only the coordinates' capacity decides: 32 MiB is 2,097,152 vertices of two doubles. The
    // ring starts go along with them, and the other arrays are freed here as members.
    freeApart(std::make_pair(std::move(m_xy), std::move(m_ringStart)));
}

// Counts capacities, not sizes, since spare room is held memory too.
std::size_t FeatureData::byteSize() const
{
    return m_xy.capacity() * sizeof(double) + m_ringStart.capacity() * sizeof(std::uint32_t)
        + m_partRingStart.capacity() * sizeof(std::uint32_t)
        + m_partKind.capacity() * sizeof(PartKind)
        + m_featurePartStart.capacity() * sizeof(std::uint32_t)
        + m_featureBoxes.capacity() * sizeof(FeatureBox)
        + m_splitFeatures.capacity() * sizeof(std::uint32_t)
        + m_splitPieceStart.capacity() * sizeof(std::uint32_t)
        + m_pieces.capacity() * sizeof(NarrowBox) + m_wideBoxes.capacity() * sizeof(FeatureBox)
        + (m_index ? m_index->byteSize() : 0) + sizeof(FeatureData);
}

ExtentRect FeatureData::featureBounds(std::size_t feature) const
{
    // A feature's vertices lie in one stretch across all its parts and rings, so one pass covers
    // it. The start of feature + 1 exists even for the last feature, because the starts carry an
    // end entry.
    Bounds b;
    b.add(m_xy.data(), featureVertexStart(feature), featureVertexStart(feature + 1));
    return { b.x0, b.y0, b.x1, b.y1 };
}

RunBoxes FeatureData::pieces(std::size_t feature) const
{
    // The binary search relies on complete adding split features in ascending order. For a feature
    // not split it lands on a later one or on the end.
    const auto it
        = std::lower_bound(m_splitFeatures.begin(), m_splitFeatures.end(), std::uint32_t(feature));
    if (it == m_splitFeatures.end() || *it != feature)
        return {};
    const std::size_t s = std::size_t(it - m_splitFeatures.begin());
    // The whole list of wide boxes goes along because a wide run's number counts through the
    // layer, not the feature. The result only views these arrays, so it must not outlive the data.
    return { std::span<const NarrowBox>(m_pieces).subspan(
                 m_splitPieceStart[s], m_splitPieceStart[s + 1] - m_splitPieceStart[s]),
        m_wideBoxes };
}

bool FeatureData::complete(std::uint32_t splitAbove, const std::atomic<bool> *cancelled)
{
    const std::size_t features = m_featurePartStart.size() - 1;
    m_featureBoxes.resize(features);

    // Each feature's box, and the layer's exact bounds, in blocks of features on the workers.
    std::vector<std::size_t> blockStart { 0 };
    // A block closes at a feature's end once it has 262,144 vertices or 16,384 features, and a
    // feature is never divided between blocks. With 40,000 single points the starts are 0, 16384,
    // 32768 and, from the step after the loop, 40000.
    std::size_t vertices = 0;
    for (std::size_t f = 0; f < features; ++f) {
        vertices += featureVertexStart(f + 1) - featureVertexStart(f);
        if (vertices >= BlockVertices || f + 1 - blockStart.back() >= BlockFeatures) {
            blockStart.push_back(f + 1);
            vertices = 0;
        }
    }
    if (blockStart.back() != features)
        blockStart.push_back(features);
    std::vector<Bounds> blockBounds(blockStart.size() - 1);
    parallelFor(int(blockBounds.size()), [&](int b) {
        if (isCancelled(cancelled))
            return;
        // Gathered here and stored once: neighbouring blocks' bounds share a cache line.
        Bounds block;
        for (std::size_t f = blockStart[b]; f < blockStart[b + 1]; ++f) {
            Bounds feature;
            feature.add(m_xy.data(), featureVertexStart(f), featureVertexStart(f + 1));
            // Each feature belongs to one block, so the workers write different elements and need
            // no lock. The array got its full size beforehand and must not grow here.
            m_featureBoxes[f] = feature.box();
            block.add(feature);
        }
        blockBounds[b] = block;
    });
    if (isCancelled(cancelled))
        return false;
    // Without features the joined bounds would still be the inverted infinities, so m_bounds keeps
    // its default instead.
    if (features > 0) {
        Bounds all;
        for (const Bounds &b : blockBounds)
            all.add(b);
        m_bounds = ExtentRect(all.x0, all.y0, all.x1, all.y1);
    }

    // The pieces of the features too large to be one unit of a view's work.
    for (std::size_t f = 0; f < features; ++f) {
        if (featureVertexStart(f + 1) - featureVertexStart(f) <= splitAbove)
            continue;
        // Runs are counted before any box is made, so that each split feature knows its own
        // stretch of m_pieces and the workers can fill them side by side. The count must agree
        // with the loop below that writes the runs.
        std::size_t runs = 0;
        for (auto r = m_partRingStart[m_featurePartStart[f]];
             r < m_partRingStart[m_featurePartStart[f + 1]]; ++r)
            runs += runCount(m_ringStart[r + 1] - m_ringStart[r]);
        m_splitFeatures.push_back(std::uint32_t(f));
        m_splitPieceStart.push_back(std::uint32_t(m_splitPieceStart.back() + runs));
    }
    m_pieces.resize(m_splitPieceStart.back());
    // Each split feature's wide boxes, joined in order once all are found.
    std::vector<std::vector<FeatureBox>> wide(m_splitFeatures.size());
    parallelFor(int(m_splitFeatures.size()), [&](int s) {
        if (isCancelled(cancelled))
            return;
        const std::uint32_t f = m_splitFeatures[s];
        NarrowBox *piece = m_pieces.data() + m_splitPieceStart[s];
        for (auto p = m_featurePartStart[f]; p < m_featurePartStart[f + 1]; ++p) {
            const bool closed = m_partKind[p] == PartKind::Polygon;
            for (auto r = m_partRingStart[p]; r < m_partRingStart[p + 1]; ++r) {
                const std::uint32_t first = m_ringStart[r], end = m_ringStart[r + 1];
                // A ring of 5000 vertices gives the runs [0, 2048), [2048, 4096) and [4096, 5000),
                // the three that runCount reports. The test a == first lets an empty ring through
                // once, since runCount gives it one run too.
                for (std::uint32_t a = first; a < end || a == first; a += PieceVertices) {
                    const std::uint32_t b = std::min(end, a + PieceVertices);
                    Bounds run;
                    run.add(m_xy.data(), a, b);
                    // The vertex the run leads on to.
                    if (b < end)
                        run.add(m_xy.data(), b, b + 1);
                    else if (closed && end > first)
                        run.add(m_xy.data(), first, first + 1);
                    const FeatureBox box = run.box();
                    if (NarrowBox::fits(box)) {
                        *piece++ = NarrowBox::of(box);
                    } else {
                        // Numbered within the feature until all are joined.
                        *piece++ = NarrowBox::wide(std::uint32_t(wide[s].size()));
                        // Added after the piece took the list's size as its number, so that the
                        // number is this box's index.
                        wide[s].push_back(box);
                    }
                    if (b == end)
                        break;
                }
            }
        }
    });

    if (isCancelled(cancelled))
        return false;
    std::size_t wideCount = 0;
    for (const auto &w : wide)
        wideCount += w.size();
    m_wideBoxes.reserve(wideCount);
    for (std::size_t s = 0; s < wide.size(); ++s) {
        if (wide[s].empty())
            continue;
        // Numbers within a feature become numbers within the layer by adding the count of wide
        // boxes before it. If two features have 2 and 3 wide boxes, the second's 0, 1, 2 become 2,
        // 3, 4. The base must be read before this feature's boxes are appended.
        const auto base = std::uint32_t(m_wideBoxes.size());
        for (auto p = m_splitPieceStart[s]; p < m_splitPieceStart[s + 1]; ++p) {
            if (m_pieces[p].isWide())
                m_pieces[p].x0 += base;
        }
        m_wideBoxes.insert(m_wideBoxes.end(), wide[s].begin(), wide[s].end());
    }
    // Built last, so data whose completion was cancelled has no index, and index() must not be
    // called on it.
    m_index = std::make_unique<FeatureIndex>(m_featureBoxes);
    return true;
}

FeatureDataBuilder::FeatureDataBuilder(std::uint32_t splitAbove)
    : m_data(new FeatureData), m_splitAbove(splitAbove)
{
}

FeatureDataBuilder::~FeatureDataBuilder() = default;

void FeatureDataBuilder::reserve(
    std::size_t vertices, std::size_t rings, std::size_t parts, std::size_t features)
{
    FeatureData &d = *m_data;
    // Two doubles a vertex; the arrays of starts take one entry more than they have items, for the
    // leading zero.
    d.m_xy.reserve(2 * vertices);
    d.m_ringStart.reserve(rings + 1);
    d.m_partRingStart.reserve(parts + 1);
    d.m_partKind.reserve(parts);
    d.m_featurePartStart.reserve(features + 1);
}

void FeatureDataBuilder::beginFeature()
{
    // Beginning a feature ends the one still open, so a caller may leave out endFeature between
    // features.
    if (m_inFeature)
        endFeature();
    m_inFeature = true;
}

void FeatureDataBuilder::beginPart(PartKind kind)
{
    if (!m_inFeature)
        beginFeature();
    // Must come before m_kind changes, because closePart records the open part under the kind held
    // there.
    closePart();
    m_kind = kind;
    m_inPart = true;
}

void FeatureDataBuilder::addRing(std::span<const double> xy)
{
    if (!m_inPart)
        throw std::logic_error("FeatureDataBuilder: addRing outside a part");
    m_ring.clear();
    // Steps over whole pairs, so an odd value left at the end is ignored. A vertex with either
    // coordinate not finite is dropped whole and counted once.
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
        if (std::isfinite(xy[i]) && std::isfinite(xy[i + 1])) {
            m_ring.push_back(xy[i]);
            m_ring.push_back(xy[i + 1]);
        } else {
            ++m_dropped;
        }
    }
    const std::size_t minimum = m_kind == PartKind::Points ? 1 : m_kind == PartKind::Line ? 2 : 3;
    if (m_ring.size() / 2 < minimum)
        return;
    FeatureData &d = *m_data;
    // The last entry of m_partRingStart is where the open part's rings begin, so any ring beyond
    // it belongs to this part.
    const bool partHasRings = d.m_partRingStart.back() < d.m_ringStart.size() - 1;
    if (m_kind != PartKind::Polygon && partHasRings) {
        // Points and lines hold one ring a part: start a new part of the same kind.
        d.m_partKind.push_back(m_kind);
        // Closes the earlier ring's part and leaves the new ring to the part still open. Two line
        // rings in one part end as m_partRingStart 0, 1, 2: the 1 is pushed here, the 2 by
        // closePart.
        d.m_partRingStart.push_back(static_cast<std::uint32_t>(d.m_ringStart.size() - 1));
    }
    // Ring starts are 32-bit vertex numbers, so the total is checked before the coordinates are
    // added and the cast below cannot wrap.
    if (d.m_xy.size() / 2 + m_ring.size() / 2 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("FeatureDataBuilder: more vertices than a layer can hold");
    d.m_xy.insert(d.m_xy.end(), m_ring.begin(), m_ring.end());
    d.m_ringStart.push_back(static_cast<std::uint32_t>(d.m_xy.size() / 2));
}

void FeatureDataBuilder::closePart()
{
    if (!m_inPart)
        return;
    m_inPart = false;
    FeatureData &d = *m_data;
    const auto rings = static_cast<std::uint32_t>(d.m_ringStart.size() - 1);
    if (d.m_partRingStart.back() == rings)
        return; // no ring survived: no part
    d.m_partKind.push_back(m_kind);
    d.m_partRingStart.push_back(rings);
}

void FeatureDataBuilder::endFeature()
{
    if (!m_inFeature)
        return;
    // The open part has to be recorded first, or the count of parts taken below would miss it.
    closePart();
    m_inFeature = false;
    FeatureData &d = *m_data;
    const auto parts = static_cast<std::uint32_t>(d.m_partKind.size());
    if (d.m_featurePartStart.back() == parts)
        return; // nothing survived: no feature
    d.m_featurePartStart.push_back(parts);
}

std::size_t FeatureDataBuilder::featureCount() const
{
    return m_data->m_featurePartStart.size() - 1;
}

std::shared_ptr<const FeatureData> FeatureDataBuilder::finish()
{
    endFeature();
    std::unique_ptr<FeatureData> data = std::move(m_data);
    // A fresh, empty FeatureData takes the old one's place, so the builder can be used again.
    m_data.reset(new FeatureData);
    // The arrays no longer grow from here on, so the room left over from appending is given back
    // where the library agrees to.
    data->m_xy.shrink_to_fit();
    data->m_ringStart.shrink_to_fit();
    data->m_partRingStart.shrink_to_fit();
    data->m_partKind.shrink_to_fit();
    data->m_featurePartStart.shrink_to_fit();
    // No cancel flag is passed, so this cannot stop early and its result needs no check.
    data->complete(m_splitAbove);
    return std::shared_ptr<const FeatureData>(std::move(data));
}

FeatureDataAssembly::FeatureDataAssembly(
    std::size_t vertices, std::size_t rings, std::size_t parts, std::size_t features)
    : m_data(new FeatureData)
{
    // Rings and parts must stay below the 32-bit limit, not just reach it, as their arrays hold
    // one entry more.
    if (vertices > std::numeric_limits<std::uint32_t>::max()
        || rings >= std::numeric_limits<std::uint32_t>::max()
        || parts >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("more vertices than a layer can hold");
    FeatureData &d = *m_data;
    d.m_xy.resize(2 * vertices);
    // Comes straight after the resize, which leaves the coordinates unwritten, because the advice
    // helps only pages not yet touched.
    adviseLargePages(d.m_xy.data(), d.m_xy.size() * sizeof(double));
    // The leading zero survives the resize, but the other ring starts are uninitialised and the
    // caller must write every one. The three arrays below are filled with zeros.
    d.m_ringStart.resize(rings + 1);
    d.m_partRingStart.resize(parts + 1);
    d.m_partKind.resize(parts);
    d.m_featurePartStart.resize(features + 1);
}

FeatureDataAssembly::~FeatureDataAssembly() = default;

// The spans point into the arrays that finish hands over, so they must not be written once it has
// been called.
std::span<double> FeatureDataAssembly::coordinates() { return m_data->m_xy; }
std::span<std::uint32_t> FeatureDataAssembly::ringStarts() { return m_data->m_ringStart; }
std::span<std::uint32_t> FeatureDataAssembly::partRingStarts() { return m_data->m_partRingStart; }
std::span<PartKind> FeatureDataAssembly::partKinds() { return m_data->m_partKind; }
std::span<std::uint32_t> FeatureDataAssembly::featurePartStarts()
{
    return m_data->m_featurePartStart;
}

std::shared_ptr<const FeatureData> FeatureDataAssembly::finish(const std::atomic<bool> *cancelled)
{
    std::unique_ptr<FeatureData> data = std::move(m_data);
    m_data.reset(new FeatureData);
    // On cancellation the unfinished data is destroyed on return. The assembly already holds an
    // empty one by then, so the work cannot be resumed and finish cannot be tried again on the
    // same arrays.
    if (!data->complete(FeatureData::PieceVertices, cancelled))
        return nullptr;
    return std::shared_ptr<const FeatureData>(std::move(data));
}

} // namespace orvada
