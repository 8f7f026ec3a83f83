/*
 * Turns raster values into premultiplied colours, by a ramp of stops or a grey scale. The
 * RampColours constructor filters the stops and, for a linear ramp, mixes the colours into a
 * table, so that at only has to look values up.
 */
#include "RasterColour.h"

#include "orvada/model/Classification.h"

#include <algorithm>
#include <cmath>

namespace orvada::raster {

Ink inkOf(QRgb colour)
{
    const float a = float(qAlpha(colour)) / 255;
    return { float(qRed(colour)) * a, float(qGreen(colour)) * a, float(qBlue(colour)) * a, a };
}

RampColours::RampColours(std::span<const RasterRampStop> stops, RasterRampType type) : m_type(type)
{
    std::vector<QColor> colours;
    for (const RasterRampStop &stop : stops) {
        // Stops out of order, or not numbers, are the format's to refuse; here they are
        // skipped so that the values stay ascending.
        if (!std::isfinite(stop.value) || (!m_values.empty() && stop.value < m_values.back()))
            continue;
        // The three lists grow together, so one index means the same stop in each.
        m_values.push_back(stop.value);
        m_stops.push_back(inkOf(stop.colour.rgba()));
        colours.push_back(stop.colour);
    }
    if (m_type != RasterRampType::Linear || m_values.size() < 2)
        return;
    const double lo = m_values.front(), hi = m_values.back();
    if (!(hi > lo) || !std::isfinite(hi - lo))
        return;
    m_scale = (TableSize - 1) / (hi - lo);
    m_table.resize(TableSize);
    std::size_t stop = 0;
    for (int i = 0; i < TableSize; ++i) {
        const double v = lo + i / m_scale;
        // v only rises, so the search never goes back. Of two stops at one value the later takes
        // over there, which gives a sharp step.
        while (stop + 2 < m_values.size() && v >= m_values[stop + 1])
            ++stop;
        const double a = m_values[stop], b = m_values[stop + 1];
        const double t = b > a ? std::clamp((v - a) / (b - a), 0.0, 1.0) : 1.0;
        m_table[i] = inkOf(mixInOklab(colours[stop], colours[stop + 1], t).rgba());
    }
}

Ink RampColours::at(double value) const
{
    if (m_values.empty() || std::isnan(value))
        return {};
    if (value <= m_values.front())
        return m_stops.front();
    if (value >= m_values.back())
        return m_stops.back();
    if (m_type == RasterRampType::Discrete) {
        // The end checks leave only values strictly between the first and last stop, so above is
        // never the beginning. With stops 0, 10 and 20, the value 10 finds 20 and takes the colour
        // of 10.
        const auto above = std::upper_bound(m_values.begin(), m_values.end(), value);
        return m_stops[std::size_t(above - m_values.begin()) - 1];
    }
    if (m_table.empty())
        return m_stops.back();
    // Between the two nearest entries, as the table is fine but not exact.
    const double at = (value - m_values.front()) * m_scale;
    // Stopping at TableSize - 2 keeps the entry i + 1 inside the table.
    const int i = std::clamp(int(at), 0, TableSize - 2);
    const float f = float(std::clamp(at - i, 0.0, 1.0));
    const Ink &p = m_table[i], &q = m_table[i + 1];
    return { p.r + (q.r - p.r) * f, p.g + (q.g - p.g) * f, p.b + (q.b - p.b) * f,
        p.a + (q.a - p.a) * f };
}

Ink greyOf(double value, double lo, double hi)
{
    if (std::isnan(value))
        return {};
    // A band whose hi is not above lo comes out black; otherwise 50 between 0 and 200 gives t 0.25
    // and a grey of 63.75.
    const double t = hi > lo ? std::clamp((value - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    const float g = float(t * 255);
    return { g, g, g, 1 };
}

} // namespace orvada::raster
