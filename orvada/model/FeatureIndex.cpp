#include "FeatureIndex.h"

#include "Extents.h"

#include <algorithm>
#include <numeric>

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

} // namespace

FeatureIndex::FeatureIndex(std::span<const ExtentRect> bounds)
{
    const std::size_t n = bounds.size();
    m_ids.resize(n);
    std::iota(m_ids.begin(), m_ids.end(), 0u);
    if (n == 0) {
        m_levelStart = { 0, 0 };
        return;
    }
    ExtentRect all = bounds[0];
    for (const ExtentRect &b : bounds)
        all = united(all, b);
    // A place on the grid along one axis: in halves, so that no width overflows even where
    // bounds reach the largest doubles, and clamped, so that nothing out of range (or not a
    // number) is ever cast.
    auto cell = [](double c, double lo, double hi) {
        const double halfWidth = hi / 2 - lo / 2;
        const double t = halfWidth > 0 ? (c / 2 - lo / 2) / halfWidth : 0;
        return static_cast<std::uint32_t>(std::clamp(t >= 0 ? t : 0.0, 0.0, 1.0) * 65535.0);
    };
    std::vector<std::uint32_t> codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto hx = cell(bounds[i].centerX(), all.xMin(), all.xMax());
        const auto hy = cell(bounds[i].centerY(), all.yMin(), all.yMax());
        codes[i] = hilbert(hx, hy);
    }
    std::stable_sort(m_ids.begin(), m_ids.end(),
        [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });

    m_boxes.reserve(n + n / (NodeSize - 1) + 2);
    for (std::uint32_t id : m_ids)
        m_boxes.push_back(bounds[id]);
    m_levelStart.push_back(0);
    std::size_t begin = 0, end = n;
    while (end - begin > 1) {
        m_levelStart.push_back(end);
        for (std::size_t i = begin; i < end; i += NodeSize) {
            ExtentRect box = m_boxes[i];
            for (std::size_t j = i + 1; j < std::min(end, i + NodeSize); ++j)
                box = united(box, m_boxes[j]);
            m_boxes.push_back(box);
        }
        begin = end;
        end = m_boxes.size();
    }
    m_levelStart.push_back(end);
}

std::vector<std::uint32_t> FeatureIndex::query(const ExtentRect &area) const
{
    std::vector<std::uint32_t> found;
    if (m_ids.empty())
        return found;
    // Depth-first from the root; a node at (level, i) covers children
    // [i * NodeSize, (i + 1) * NodeSize) of the level below.
    const int top = static_cast<int>(m_levelStart.size()) - 2;
    struct Item
    {
        int level;
        std::size_t index;
    };
    std::vector<Item> stack;
    for (std::size_t i = 0; i < m_levelStart[top + 1] - m_levelStart[top]; ++i)
        stack.push_back({ top, i });
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (!intersects(m_boxes[m_levelStart[item.level] + item.index], area))
            continue;
        if (item.level == 0) {
            found.push_back(m_ids[item.index]);
            continue;
        }
        const std::size_t childCount = m_levelStart[item.level] - m_levelStart[item.level - 1];
        const std::size_t first = item.index * NodeSize;
        for (std::size_t c = first; c < std::min(childCount, first + NodeSize); ++c)
            stack.push_back({ item.level - 1, c });
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::size_t FeatureIndex::byteSize() const
{
    return m_boxes.capacity() * sizeof(ExtentRect) + m_ids.capacity() * sizeof(std::uint32_t)
        + m_levelStart.capacity() * sizeof(std::size_t);
}

} // namespace orvada
