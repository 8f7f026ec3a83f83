#pragma once

#include "FeatureBox.h"
#include "components/ExtentRect.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvada {

// A packed, static R-tree over feature boxes: features sorted along a Hilbert curve, then
// grouped bottom-up into nodes of a fixed fan-out. The leaves are the boxes it was built over,
// read in place, so the index adds four bytes a feature and its nodes. Built once, immutable,
// safe to query from many threads at once.
class FeatureIndex
{
public:
    static constexpr int NodeSize = 16;

    // Over boxes, which must outlive the index and stay as they are.
    explicit FeatureIndex(std::span<const FeatureBox> boxes);
    // Over a copy of bounds, held by the index.
    explicit FeatureIndex(std::span<const ExtentRect> bounds);
    FeatureIndex(const FeatureIndex &) = delete;
    FeatureIndex &operator=(const FeatureIndex &) = delete;

    // The features whose boxes meet the query, in ascending order of feature number.
    std::vector<std::uint32_t> query(const ExtentRect &area) const;

    std::size_t byteSize() const;

private:
    void build();

    std::vector<FeatureBox> m_ownBoxes;
    std::span<const FeatureBox> m_leaves;
    std::vector<std::uint32_t> m_ids; // feature number of each leaf, in Hilbert order
    // Node boxes, level by level from the one above the leaves: level l holds the boxes of
    // [m_levelStart[l], m_levelStart[l + 1]).
    std::vector<FeatureBox> m_nodes;
    std::vector<std::size_t> m_levelStart;
};

} // namespace orvada
