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
        const int j0 = std::max(j - 1, 0), j1 = std::min(j + 1, height - 1);
        const float *above = z + std::size_t(j0) * width;
        const float *below = z + std::size_t(j1) * width;
        float *out = shade + std::size_t(j) * width;
        if (!(det != 0) || !std::isfinite(det)) {
            std::fill(out, out + width, std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        // The gradient east and north is the inverse transpose of the cell's steps applied to
        // the change a column and a row, over the cells the neighbourhood spans; then the
        // light on a surface of that gradient: the cosine of its normal with the light.
        const double spanY = j1 - j0;
        const float ex = float(d / det * zFactor), ey = float(-c / det * zFactor);
        const float nx = float(-b / det * zFactor), ny = float(a / det * zFactor);
        const float toX = 1.0f / 8, toY = spanY > 0 ? float(1 / (4 * spanY)) : 0;
        const float flx = float(lx), fly = float(ly), flz = float(lz);
        auto light = [&](float dzdc, float dzdr) {
            const float gx = ex * dzdc + ey * dzdr, gy = nx * dzdc + ny * dzdr;
            return (flz - gx * flx - gy * fly) / std::sqrt(gx * gx + gy * gy + 1);
        };
        // A cell whose neighbourhood lies in the block and has every elevation: straight on.
        for (int i = 1; i + 1 < width; ++i) {
            const float dzdc = ((above[i + 1] + 2 * row[i + 1] + below[i + 1])
                                   - (above[i - 1] + 2 * row[i - 1] + below[i - 1]))
                * toX;
            const float dzdr = ((below[i - 1] + 2 * below[i] + below[i + 1])
                                   - (above[i - 1] + 2 * above[i] + above[i + 1]))
                * toY;
            // NaN (redone below) stays NaN through the clamp.
            out[i] = std::clamp(light(dzdc, dzdr), 0.0f, 1.0f);
        }
        // The first and last cells, and those with a missing neighbour (whose light came out
        // NaN): a neighbour missing or beyond the block counts as the cell itself.
        for (int i = 0; i < width; ++i) {
            if (i != 0 && i + 1 != width && !std::isnan(out[i]))
                continue;
            const float centre = row[i];
            if (std::isnan(centre)) {
                out[i] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            const int l = std::max(i - 1, 0), r = std::min(i + 1, width - 1);
            auto at = [centre](float v) { return std::isnan(v) ? centre : v; };
            const double nw = at(above[l]), n = at(above[i]), ne = at(above[r]);
            const double w = at(row[l]), e = at(row[r]);
            const double sw = at(below[l]), s = at(below[i]), se = at(below[r]);
            const double spanX = r - l;
            const double dzdc
                = spanX > 0 ? ((ne + 2 * e + se) - (nw + 2 * w + sw)) / (4 * spanX) : 0;
            const double dzdr
                = spanY > 0 ? ((sw + 2 * s + se) - (nw + 2 * n + ne)) / (4 * spanY) : 0;
            const float lit = light(float(dzdc), float(dzdr));
            out[i] = std::isfinite(lit) ? std::clamp(lit, 0.0f, 1.0f)
                                        : std::numeric_limits<float>::quiet_NaN();
        }
    }
}

} // namespace orvada::raster
