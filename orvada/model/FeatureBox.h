#pragma once

#include "components/ExtentRect.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

} // namespace orvada
