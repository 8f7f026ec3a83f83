#include "Geodesy.h"

#include "orvada/base/MemoryRelease.h"

#include <cmath>
#include <geodesic.h>
#include <map>
#include <mutex>
#include <proj.h>

namespace orvada {

namespace {

    // One context and one transformation per coordinate system, to geographic longitude and
    // latitude in degrees, for the maps of the layout shown: all go when it is replaced.
    // PROJ objects are not thread-safe: every use is under the lock.
    class Transforms
    {
    public:
        Transforms()
            : m_registration(registerLayoutCache([this] {
                  std::lock_guard lock(mutex);
                  clear();
              }))
        {
        }

        ~Transforms()
        {
            m_registration = {};
            clear();
        }

        std::mutex mutex;

        PJ *toGeographic(const QString &crs)
        {
            if (!m_context) {
                m_context = proj_context_create();
                proj_context_set_enable_network(m_context, 0);
                proj_log_level(m_context, PJ_LOG_NONE);
            }
            const auto found = m_toGeographic.find(crs);
            if (found != m_toGeographic.end())
                return found->second;
            PJ *pj = nullptr;
            const QByteArray source = crs.toUtf8();
            if (PJ *raw
                = proj_create_crs_to_crs(m_context, source.constData(), "EPSG:4326", nullptr)) {
                pj = proj_normalize_for_visualization(m_context, raw);
                proj_destroy(raw);
            }
            m_toGeographic.emplace(crs, pj);
            return pj;
        }

    private:
        void clear()
        {
            for (auto &[crs, pj] : m_toGeographic)
                if (pj)
                    proj_destroy(pj);
            m_toGeographic.clear();
            if (m_context)
                proj_context_destroy(m_context);
            m_context = nullptr;
        }

        PJ_CONTEXT *m_context = nullptr;
        std::map<QString, PJ *> m_toGeographic;
        LayoutCacheRegistration m_registration;
    };

    Transforms &transforms()
    {
        static Transforms instance;
        return instance;
    }

    bool finite(const PJ_COORD &c)
    {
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
    PJ_COORD a, b;
    {
        Transforms &t = transforms();
        std::lock_guard lock(t.mutex);
        PJ *pj = t.toGeographic(crs);
        if (!pj)
            return std::nullopt;
        a = proj_trans(pj, PJ_FWD, proj_coord(x1, y1, 0, 0));
        b = proj_trans(pj, PJ_FWD, proj_coord(x2, y2, 0, 0));
    }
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
    PJ_COORD north;
    {
        Transforms &t = transforms();
        std::lock_guard lock(t.mutex);
        PJ *pj = t.toGeographic(crs);
        if (!pj)
            return std::nullopt;
        const PJ_COORD here = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0, 0));
        if (!finite(here) || std::abs(here.xy.y) > 89.9)
            return std::nullopt;
        // A small step north, back in map coordinates.
        north = proj_trans(pj, PJ_INV, proj_coord(here.xy.x, here.xy.y + 0.01, 0, 0));
    }
    if (!finite(north))
        return std::nullopt;
    const double dx = north.xy.x - x, dy = north.xy.y - y;
    if (dx == 0 && dy == 0)
        return std::nullopt;
    return std::atan2(dx, dy);
}

} // namespace orvada
