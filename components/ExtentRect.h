#pragma once

#include <cmath>

namespace orvada {

// A rectangle in map or page units: an immutable value, handed out and taken by copy, so
// no view ever aliases another's rectangle. It may hold any numbers; the components refuse
// one that is not valid() where they take it.
class ExtentRect
{
public:
    constexpr ExtentRect() = default;
    constexpr ExtentRect(double xMin, double yMin, double xMax, double yMax)
        : m_xMin(xMin), m_yMin(yMin), m_xMax(xMax), m_yMax(yMax)
    {
    }

    static ExtentRect fromCenter(double cx, double cy, double width, double height)
    {
        return { cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2 };
    }

    constexpr double xMin() const { return m_xMin; }
    constexpr double yMin() const { return m_yMin; }
    constexpr double xMax() const { return m_xMax; }
    constexpr double yMax() const { return m_yMax; }
    constexpr double width() const { return m_xMax - m_xMin; }
    constexpr double height() const { return m_yMax - m_yMin; }
    // Halves first, so that the centre of a rectangle near the largest doubles is finite.
    constexpr double centerX() const { return m_xMin / 2 + m_xMax / 2; }
    constexpr double centerY() const { return m_yMin / 2 + m_yMax / 2; }

    // Finite, with no negative size; a zero size is valid (a point keeps the scale).
    bool isValid() const
    {
        return std::isfinite(m_xMin) && std::isfinite(m_yMin) && std::isfinite(m_xMax)
            && std::isfinite(m_yMax) && std::isfinite(width()) && std::isfinite(height())
            && width() >= 0 && height() >= 0;
    }
    constexpr bool isEmpty() const { return !(width() > 0 && height() > 0); }

    constexpr bool operator==(const ExtentRect &) const = default;

private:
    double m_xMin = 0;
    double m_yMin = 0;
    double m_xMax = 0;
    double m_yMax = 0;
};

} // namespace orvada
