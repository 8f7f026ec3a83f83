#pragma once

#include "components/ExtentRect.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvada {

// A packed, static R-tree over feature bounds: features sorted along a Hilbert curve, then
// grouped bottom-up into nodes of a fixed fan-out. Built once, immutable, safe to query from
// many threads at once.
class FeatureIndex
{
public:
    static constexpr int NodeSize = 16;

    explicit FeatureIndex(std::span<const ExtentRect> bounds);

    // The features whose bounds meet the query, in ascending order of feature number.
    std::vector<std::uint32_t> query(const ExtentRect &area) const;

    std::size_t byteSize() const;

private:
    // Level 0 holds the features in Hilbert order; each higher level holds node boxes.
    std::vector<ExtentRect> m_boxes;
    std::vector<std::uint32_t> m_ids; // feature number of each level-0 box
    std::vector<std::size_t> m_levelStart;
};

} // namespace orvada
