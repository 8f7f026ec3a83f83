#pragma once

#include "components/ExtentRect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace orvada {

// A bounding box held in floats, rounded outward, so that it holds everything the exact box
// holds: half the bytes of an ExtentRect, for the boxes of a layer's features and pieces,
// which only ever decide what may be in view. Coordinates themselves stay doubles.
struct FeatureBox
{
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    static float below(double v)
    {
        const float f = static_cast<float>(v);
        return double(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
    }
    static float above(double v)
    {
        const float f = static_cast<float>(v);
        return double(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
    }
    // The smallest float box that holds [x0, x1] x [y0, y1]; values beyond a float's range
    // round to its largest finite value or to infinity, as holding them needs.
    static FeatureBox around(double xMin, double yMin, double xMax, double yMax)
    {
        return { below(xMin), below(yMin), above(xMax), above(yMax) };
    }
    static FeatureBox around(const ExtentRect &r)
    {
        return around(r.xMin(), r.yMin(), r.xMax(), r.yMax());
    }

    bool operator==(const FeatureBox &) const = default;

    ExtentRect toExtent() const { return { x0, y0, x1, y1 }; }

    bool meets(const ExtentRect &r) const
    {
        return x0 <= r.xMax() && r.xMin() <= x1 && y0 <= r.yMax() && r.yMin() <= y1;
    }
    FeatureBox united(const FeatureBox &b) const
    {
        return { std::min(x0, b.x0), std::min(y0, b.y0), std::max(x1, b.x1), std::max(y1, b.y1) };
    }
};

// A float box in 12 bytes: its low corner, and its width and height as the count of floats
// from one edge to the other, where that fits in 16 bits (a small lake's does). A box wider
// than that is held whole on the side, and this one says where. Read back, a box is the float
// box exactly.
struct NarrowBox
{
    // The low corner as the floats' order (see order), or for a wide box, where it is held.
    std::uint32_t x0 = 0, y0 = 0;
    std::uint16_t w = 0, h = 0;

    static constexpr std::uint16_t Wide = 0xffff;

    // Floats in their order as unsigned integers: the next float up is one more.
    static std::uint32_t order(float f)
    {
        const auto b = std::bit_cast<std::uint32_t>(f);
        return (b & 0x80000000u) != 0 ? ~b : b | 0x80000000u;
    }
    static float fromOrder(std::uint32_t k)
    {
        return std::bit_cast<float>((k & 0x80000000u) != 0 ? k & 0x7fffffffu : ~k);
    }

    // b held narrow, or none when it is too wide.
    static bool fits(const FeatureBox &b)
    {
        return order(b.x1) - order(b.x0) < Wide && order(b.y1) - order(b.y0) < Wide;
    }
    static NarrowBox of(const FeatureBox &b)
    {
        const std::uint32_t x = order(b.x0), y = order(b.y0);
        return { x, y, std::uint16_t(order(b.x1) - x), std::uint16_t(order(b.y1) - y) };
    }
    static NarrowBox wide(std::uint32_t at) { return { at, 0, Wide, 0 }; }

    bool isWide() const { return w == Wide; }
    FeatureBox box() const
    {
        return { fromOrder(x0), fromOrder(y0), fromOrder(x0 + w), fromOrder(y0 + h) };
    }
};

// The boxes of a split feature's runs, as FeatureBox values: most held narrow, the wide ones
// in the layer's list of them.
class RunBoxes
{
public:
    RunBoxes() = default;
    RunBoxes(std::span<const NarrowBox> runs, std::span<const FeatureBox> wideBoxes)
        : m_runs(runs), m_wideBoxes(wideBoxes)
    {
    }

    std::size_t size() const { return m_runs.size(); }
    bool empty() const { return m_runs.empty(); }
    FeatureBox operator[](std::size_t i) const
    {
        const NarrowBox &r = m_runs[i];
        return r.isWide() ? m_wideBoxes[r.x0] : r.box();
    }
    FeatureBox front() const { return (*this)[0]; }
    RunBoxes subspan(std::size_t offset, std::size_t count = std::dynamic_extent) const
    {
        return { m_runs.subspan(offset, count), m_wideBoxes };
    }
    RunBoxes first(std::size_t count) const { return subspan(0, count); }

private:
    std::span<const NarrowBox> m_runs;
    std::span<const FeatureBox> m_wideBoxes;
};

} // namespace orvada
