#include "FeatureIndex.h"

#include "orvada/base/WorkerPool.h"

#include <algorithm>
#include <limits>

namespace orvada {

namespace {

    // Position of (x, y) along a Hilbert curve over a 2^16 by 2^16 grid.
    std::uint32_t hilbert(std::uint32_t x, std::uint32_t y)
    {
        std::uint32_t d = 0;
        for (std::uint32_t s = 1u << 15; s > 0; s >>= 1) {
            const std::uint32_t rx = (x & s) ? 1 : 0;
            const std::uint32_t ry = (y & s) ? 1 : 0;
            d += s * s * ((3 * rx) ^ ry);
            if (ry == 0) {
                if (rx == 1) {
                    x = s - 1 - x;
                    y = s - 1 - y;
                }
                std::swap(x, y);
            }
        }
        return d;
    }

    // A box's centre, in halves so that no sum overflows even at the largest numbers.
    double centreX(const FeatureBox &b) { return double(b.x0) / 2 + double(b.x1) / 2; }
    double centreY(const FeatureBox &b) { return double(b.y0) / 2 + double(b.y1) / 2; }

    // Sorts ids by their codes, keeping the order of equal ones: two passes of 16 bits, far
    // cheaper than a comparison sort for a million features.
    void sortByCode(std::vector<std::uint32_t> &ids, const std::vector<std::uint32_t> &codes)
    {
        std::vector<std::uint32_t> other(ids.size());
        std::vector<std::uint32_t> counts(65537);
        for (const int shift : { 0, 16 }) {
            std::fill(counts.begin(), counts.end(), 0u);
            for (const std::uint32_t id : ids)
                ++counts[((codes[id] >> shift) & 0xffff) + 1];
            for (std::size_t i = 1; i < counts.size(); ++i)
                counts[i] += counts[i - 1];
            for (const std::uint32_t id : ids)
                other[counts[(codes[id] >> shift) & 0xffff]++] = id;
            ids.swap(other);
        }
    }

} // namespace

FeatureIndex::FeatureIndex(std::span<const FeatureBox> boxes) : m_leaves(boxes) { build(); }

FeatureIndex::FeatureIndex(std::span<const ExtentRect> bounds)
{
    m_ownBoxes.reserve(bounds.size());
    for (const ExtentRect &b : bounds)
        m_ownBoxes.push_back(FeatureBox::around(b));
    m_leaves = m_ownBoxes;
    build();
}

void FeatureIndex::build()
{
    const std::size_t n = m_leaves.size();
    m_ids.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        m_ids[i] = std::uint32_t(i);
    m_levelStart.push_back(0);
    if (n == 0)
        return;
    FeatureBox all = m_leaves[0];
    for (const FeatureBox &b : m_leaves)
        all = all.united(b);
    // A place on the grid along one axis: in halves, so that no width overflows even where
    // boxes reach the largest numbers, and clamped, so that nothing out of range (or not a
    // number) is ever cast.
    auto cell = [](double c, double lo, double hi) {
        const double halfWidth = hi / 2 - lo / 2;
        const double t = halfWidth > 0 ? (c / 2 - lo / 2) / halfWidth : 0;
        return static_cast<std::uint32_t>(std::clamp(t >= 0 ? t : 0.0, 0.0, 1.0) * 65535.0);
    };
    // The codes of a large layer on the engine's workers, in blocks.
    std::vector<std::uint32_t> codes(n);
    constexpr std::size_t Block = 1 << 14;
    parallelFor(int((n + Block - 1) / Block), [&](int b) {
        for (std::size_t i = std::size_t(b) * Block; i < std::min(n, (std::size_t(b) + 1) * Block);
             ++i)
            codes[i] = hilbert(cell(centreX(m_leaves[i]), all.x0, all.x1),
                cell(centreY(m_leaves[i]), all.y0, all.y1));
    });
    sortByCode(m_ids, codes);

    // The first level of nodes groups the leaves, each further level the nodes below it.
    m_nodes.reserve(n / (NodeSize - 1) + 2);
    std::size_t below = n;
    auto boxBelow = [&](std::size_t level, std::size_t i) {
        return level == 0 ? m_leaves[m_ids[i]] : m_nodes[m_levelStart[level - 1] + i];
    };
    for (std::size_t level = 0; below > 1 || level == 0; ++level) {
        for (std::size_t i = 0; i < below; i += NodeSize) {
            FeatureBox box = boxBelow(level, i);
            for (std::size_t j = i + 1; j < std::min(below, i + NodeSize); ++j)
                box = box.united(boxBelow(level, j));
            m_nodes.push_back(box);
        }
        m_levelStart.push_back(m_nodes.size());
        below = m_levelStart[level + 1] - m_levelStart[level];
    }
}

std::vector<std::uint32_t> FeatureIndex::query(const ExtentRect &area) const
{
    std::vector<std::uint32_t> found;
    if (m_ids.empty())
        return found;
    // Depth-first from the root; a node at (level, i) covers children
    // [i * NodeSize, (i + 1) * NodeSize) of the level below, nodes or (at level 0) leaves.
    struct Item
    {
        int level;
        std::size_t index;
    };
    const int top = int(m_levelStart.size()) - 2;
    std::vector<Item> stack;
    for (std::size_t i = 0; i < m_levelStart[top + 1] - m_levelStart[top]; ++i)
        stack.push_back({ top, i });
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (!m_nodes[m_levelStart[item.level] + item.index].meets(area))
            continue;
        const std::size_t first = item.index * NodeSize;
        if (item.level == 0) {
            for (std::size_t i = first; i < std::min(m_ids.size(), first + NodeSize); ++i) {
                if (m_leaves[m_ids[i]].meets(area))
                    found.push_back(m_ids[i]);
            }
            continue;
        }
        const std::size_t children = m_levelStart[item.level] - m_levelStart[item.level - 1];
        for (std::size_t c = first; c < std::min(children, first + NodeSize); ++c)
            stack.push_back({ item.level - 1, c });
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::size_t FeatureIndex::byteSize() const
{
    return m_ownBoxes.capacity() * sizeof(FeatureBox) + m_ids.capacity() * sizeof(std::uint32_t)
        + m_nodes.capacity() * sizeof(FeatureBox) + m_levelStart.capacity() * sizeof(std::size_t);
}

} // namespace orvada
