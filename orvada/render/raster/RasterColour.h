#pragma once

#include "orvada/model/RasterData.h"

#include <array>
#include <span>
#include <vector>

namespace orvada::raster {

// A colour premultiplied by its alpha: red, green and blue 0 to 255 times alpha, alpha 0 to 1.
struct Ink
{
    float r = 0, g = 0, b = 0, a = 0;
};

Ink inkOf(QRgb colour);

// A ramp's colour for any value: between the stops interpolated in OKLab (linear, looked up
// in a table fine enough that the lookup strays by less than a level of 8-bit colour from the
// exact mixture) or each stop's colour from its value up to the next (discrete); below the
// first stop and above the last the end colours; NaN transparent.
class RampColours
{
public:
    RampColours() = default;
    RampColours(std::span<const RasterRampStop> stops, RasterRampType type);

    bool isEmpty() const { return m_values.empty(); }
    Ink at(double value) const;

    // Entries in the linear ramp's table.
    static constexpr int TableSize = 4096;

private:
    std::vector<double> m_values;
    std::vector<Ink> m_stops;
    RasterRampType m_type = RasterRampType::Linear;
    std::vector<Ink> m_table; // linear: TableSize entries from the first stop to the last
    double m_scale = 0;
};

// The grey of a value between the band's extremes, black at lo and white at hi; NaN
// transparent.
Ink greyOf(double value, double lo, double hi);

} // namespace orvada::raster
