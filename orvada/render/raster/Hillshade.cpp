#include "Hillshade.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvada::raster {

namespace {
    // Metres of a degree along a meridian and along the equator, on a sphere of the WGS 84
    // semi-major axis: what a hillshade's slopes need, to well within a grey level.
    constexpr double MetresPerDegree = 6378137.0 * std::numbers::pi / 180;
} // namespace

void hillshade(const float *z, int width, int height, const CellGeometry &g,
    const RasterHillshade &light, float *shade)
{
    if (width <= 0 || height <= 0)
        return;
    constexpr double degree = std::numbers::pi / 180;
    const double azimuth = light.azimuth * degree, altitude = light.altitude * degree;
    // Toward the light, east, north and up.
    const double lx = std::sin(azimuth) * std::cos(altitude),
                 ly = std::cos(azimuth) * std::cos(altitude), lz = std::sin(altitude);
    const double zFactor = std::isfinite(light.zFactor) ? light.zFactor : 1;
    for (int j = 0; j < height; ++j) {
        // The cell's steps in metres east and north, for this row.
        double kx = 1, ky = 1;
        if (g.geographic) {
            const double latitude = std::clamp(g.latitude + j * g.latitudeStep, -90.0, 90.0);
            kx = MetresPerDegree * std::max(std::cos(latitude * degree), 1e-6);
            ky = MetresPerDegree;
        }
        const double a = g.column[0] * kx, b = g.row[0] * kx; // east of a column, of a row
        const double c = g.column[1] * ky, d = g.row[1] * ky; // north
        const double det = a * d - b * c;
        const float *row = z + std::size_t(j) * width;
        const float *above = z + std::size_t(std::max(j - 1, 0)) * width;
        const float *below = z + std::size_t(std::min(j + 1, height - 1)) * width;
        float *out = shade + std::size_t(j) * width;
        for (int i = 0; i < width; ++i) {
            const float centre = row[i];
            if (std::isnan(centre) || !(det != 0) || !std::isfinite(det)) {
                out[i] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            const int l = std::max(i - 1, 0), r = std::min(i + 1, width - 1);
            auto at = [centre](float v) { return std::isnan(v) ? centre : v; };
            const double nw = at(above[l]), n = at(above[i]), ne = at(above[r]);
            const double w = at(row[l]), e = at(row[r]);
            const double sw = at(below[l]), s = at(below[i]), se = at(below[r]);
            // Change a column and a row, over the cells the neighbourhood spans.
            const double spanX = r - l, spanY = std::min(j + 1, height - 1) - std::max(j - 1, 0);
            const double dzdc
                = spanX > 0 ? ((ne + 2 * e + se) - (nw + 2 * w + sw)) / (4 * spanX) : 0;
            const double dzdr
                = spanY > 0 ? ((sw + 2 * s + se) - (nw + 2 * n + ne)) / (4 * spanY) : 0;
            // The gradient east and north: the inverse transpose of the cell's steps.
            const double gx = (d * dzdc - c * dzdr) / det * zFactor;
            const double gy = (-b * dzdc + a * dzdr) / det * zFactor;
            const double lit = (-gx * lx - gy * ly + lz) / std::sqrt(gx * gx + gy * gy + 1);
            out[i] = std::isfinite(lit) ? float(std::clamp(lit, 0.0, 1.0))
                                        : std::numeric_limits<float>::quiet_NaN();
        }
    }
}

} // namespace orvada::raster
