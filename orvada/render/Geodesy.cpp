#include "Geodesy.h"

#include "orvada/base/MemoryRelease.h"
#include "orvada/proj/ProjContext.h"

#include <QByteArray>
#include <atomic>
#include <cmath>
#include <geodesic.h>
#include <map>
#include <memory>
#include <proj.h>

namespace orvada {

namespace {

    struct PjDeleter
    {
        void operator()(PJ *pj) const { proj_destroy(pj); }
    };
    using PjPtr = std::unique_ptr<PJ, PjDeleter>;

    // Counts the layouts replaced: each thread drops its transformations at its next use after
    // one, on its own thread, since PROJ objects may not be destroyed on another.
    std::atomic<std::uint64_t> layoutsReplaced { 0 };

    const LayoutCacheRegistration &layoutReplacementCount()
    {
        static const LayoutCacheRegistration registration
            = registerLayoutCache([] { layoutsReplaced.fetch_add(1, std::memory_order_relaxed); });
        return registration;
    }

    // One transformation per coordinate system, to geographic longitude and latitude in
    // degrees, made with the thread's PROJ context (see ProjContext.h), which is made first so
    // that it goes after them. PROJ objects never leave their thread.
    class Transforms
    {
    public:
        Transforms()
        {
            projContext();
            layoutReplacementCount();
        }

        // Null when PROJ knows no such transformation.
        PJ *toGeographic(const QString &crs)
        {
            const std::uint64_t replaced = layoutsReplaced.load(std::memory_order_relaxed);
            if (replaced != m_seen) {
                m_toGeographic.clear();
                m_seen = replaced;
            }
            auto [found, added] = m_toGeographic.try_emplace(crs);
            if (added) {
                PJ_CONTEXT *ctx = projContext();
                const QByteArray source = crs.toUtf8();
                if (const PjPtr raw {
                        proj_create_crs_to_crs(ctx, source.constData(), "EPSG:4326", nullptr) })
                    found->second.reset(proj_normalize_for_visualization(ctx, raw.get()));
            }
            return found->second.get();
        }

    private:
        std::map<QString, PjPtr> m_toGeographic;
        std::uint64_t m_seen = layoutsReplaced.load(std::memory_order_relaxed);
    };

    Transforms &transforms()
    {
        thread_local Transforms instance;
        return instance;
    }

    bool finite(const PJ_COORD &c)
    {
        // PROJ marks a failed transformation with HUGE_VAL.
        return std::isfinite(c.xy.x) && std::isfinite(c.xy.y) && c.xy.x != HUGE_VAL
            && c.xy.y != HUGE_VAL;
    }

    const geod_geodesic &wgs84()
    {
        static const geod_geodesic g = [] {
            geod_geodesic e;
            geod_init(&e, 6378137, 1 / 298.257223563);
            return e;
        }();
        return g;
    }

} // namespace

std::optional<double> groundDistance(const QString &crs, double x1, double y1, double x2, double y2)
{
    PJ *pj = transforms().toGeographic(crs);
    if (!pj)
        return std::nullopt;
    const PJ_COORD a = proj_trans(pj, PJ_FWD, proj_coord(x1, y1, 0, 0));
    const PJ_COORD b = proj_trans(pj, PJ_FWD, proj_coord(x2, y2, 0, 0));
    if (!finite(a) || !finite(b) || std::abs(a.xy.y) > 90 || std::abs(b.xy.y) > 90)
        return std::nullopt;
    double s12 = 0, azi1 = 0, azi2 = 0;
    geod_inverse(&wgs84(), a.xy.y, a.xy.x, b.xy.y, b.xy.x, &s12, &azi1, &azi2);
    if (!std::isfinite(s12))
        return std::nullopt;
    return s12;
}

std::optional<double> northAngle(const QString &crs, double x, double y)
{
    PJ *pj = transforms().toGeographic(crs);
    if (!pj)
        return std::nullopt;
    const PJ_COORD here = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0, 0));
    if (!finite(here) || std::abs(here.xy.y) > 89.9)
        return std::nullopt;
    // A small step north, back in map coordinates.
    const PJ_COORD north = proj_trans(pj, PJ_INV, proj_coord(here.xy.x, here.xy.y + 0.01, 0, 0));
    if (!finite(north))
        return std::nullopt;
    const double dx = north.xy.x - x, dy = north.xy.y - y;
    if (dx == 0 && dy == 0)
        return std::nullopt;
    return std::atan2(dx, dy);
}

} // namespace orvada
