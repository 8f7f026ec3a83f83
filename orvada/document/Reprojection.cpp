/*
 * Converts coordinates between coordinate systems with PROJ and answers questions about a system:
 * whether PROJ can use it, whether it is geographic, and what extent it covers in its own units.
 * Reprojector does the work: its constructor sets up the transformation once, and apply runs it
 * over x, y pairs in place. reprojectPoints keeps its Reprojectors for later calls, while
 * projectLonLatBox makes one for a single box and areaOfUse hands it the box PROJ records for a
 * system. Each PROJ context opened here has network access and logging turned off, so errors show
 * only in what the calls return.
 */
#include "Reprojection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <proj.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orvada {

namespace {

    // Returns an object the caller must destroy before its context, or null when PROJ cannot read
    // the text or the text names something other than a coordinate system.
    PJ *createCrs(PJ_CONTEXT *ctx, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        PJ *pj = proj_create(ctx, bytes.constData());
        // PROJ takes a string such as "+proj=longlat +datum=WGS84" for an operation unless it also
        // says +type=crs, so a "+" string that did not come out as a coordinate system is tried
        // again with that added.
        if (pj && !proj_is_crs(pj) && text.trimmed().startsWith(QLatin1Char('+'))) {
            proj_destroy(pj);
            pj = proj_create(ctx, (bytes + " +type=crs").constData());
        }
        if (pj && !proj_is_crs(pj)) {
            proj_destroy(pj);
            pj = nullptr;
        }
        return pj;
    }

    // One thread's transformation between two coordinate systems, both taken with the east (or
    // longitude) axis first. PROJ objects are not shared between threads.
    class Reprojector
    {
    public:
        Reprojector(const QString &source, const QString &target)
        {
            m_ctx = proj_context_create();
            proj_context_set_enable_network(m_ctx, 0);
            proj_log_level(m_ctx, PJ_LOG_NONE);
            PJ *from = createCrs(m_ctx, source);
            PJ *to = createCrs(m_ctx, target);
            if (!from || !to) {
                cleanUp(from, to);
                // When both texts are unknown, the message names the source.
                throw std::runtime_error("the coordinate system "
                    + (from ? target : source).toStdString() + " is not known to PROJ");
            }
            // Leaves m_op null, which makes apply do nothing. Axis order is ignored in the
            // comparison because both sides are taken east first anyway: EPSG:4326 and OGC:CRS84
            // count as the same system here.
            if (proj_is_equivalent_to_with_ctx(
                    m_ctx, from, to, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS)) {
                cleanUp(from, to);
                return;
            }
            m_limit = coordinateLimit(to);
            PJ *op = proj_create_crs_to_crs_from_pj(m_ctx, from, to, nullptr, nullptr);
            if (op) {
                // EPSG:4326 puts latitude first by definition; the normalized copy takes and gives
                // longitude or east first, which is the order of the x, y pairs. It is a new
                // object, so the first one is destroyed separately.
                m_op = proj_normalize_for_visualization(m_ctx, op);
                proj_destroy(op);
            }
            cleanUp(from, to);
            if (!m_op)
                throw std::runtime_error("PROJ has no transformation from " + source.toStdString()
                    + " to " + target.toStdString());
        }
        ~Reprojector()
        {
            // The operation belongs to the context and has to go before it.
            if (m_op)
                proj_destroy(m_op);
            proj_context_destroy(m_ctx);
        }
        Reprojector(const Reprojector &) = delete;
        Reprojector &operator=(const Reprojector &) = delete;

        bool isIdentity() const { return m_op == nullptr; }

        // Transforms x, y pairs in place; a point that fails becomes infinite. Returns how many
        // failed.
        std::size_t apply(double *xy, std::size_t points)
        {
            if (!m_op || points == 0)
                return 0;
            std::size_t done = 0;
            while (done < points) {
                const std::size_t n = std::min<std::size_t>(points - done, 1 << 20);
                double *p = xy + 2 * done;
                // x and y lie interleaved in one array, so both strides are two doubles and y
                // starts one double after x. The null pointers with zero counts stand for absent
                // heights and times.
                proj_trans_generic(m_op, PJ_FWD, p, 2 * sizeof(double), n, p + 1,
                    2 * sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
                done += n;
            }
            std::size_t failed = 0;
            for (std::size_t i = 0; i < 2 * points; i += 2) {
                // Written as a negated <= so that NaN fails as well, since every comparison with
                // NaN is false. Both coordinates are overwritten, so a point is never left half
                // valid.
                if (!(std::abs(xy[i]) <= m_limit) || !(std::abs(xy[i + 1]) <= m_limit)) {
                    xy[i] = xy[i + 1] = std::numeric_limits<double>::infinity();
                    ++failed;
                }
            }
            return failed;
        }

    private:
        // PROJ answers some points outside a projection's domain with huge but finite numbers
        // (a pole in Mercator lies some 240 000 km north): nothing on the Earth lies further out
        // than 100 000 km in a projected system, so such points are taken as failed too.
        double coordinateLimit(PJ *crs)
        {
            double limit = std::numeric_limits<double>::max();
            PJ *cs = proj_crs_get_coordinate_system(m_ctx, crs);
            if (!cs)
                return limit;
            double toMetres = 0;
            const char *unitType = nullptr;
            if (proj_cs_get_axis_info(
                    m_ctx, cs, 0, nullptr, nullptr, nullptr, &toMetres, nullptr, nullptr, nullptr)
                && proj_cs_get_type(m_ctx, cs) == PJ_CS_TYPE_CARTESIAN && toMetres > 0)
                limit = 1e8 / toMetres;
            Q_UNUSED(unitType);
            proj_destroy(cs);
            return limit;
        }

        void cleanUp(PJ *a, PJ *b)
        {
            if (a)
                proj_destroy(a);
            if (b)
                proj_destroy(b);
        }

        PJ_CONTEXT *m_ctx = nullptr;
        PJ *m_op = nullptr;
        double m_limit = std::numeric_limits<double>::max();
    };

} // namespace

// Writes to why only when the answer is false and why is not null.
bool isUsableCrs(const QString &crs, QString *why)
{
    PJ_CONTEXT *ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_NONE);
    const QByteArray text = crs.toUtf8();
    PJ *pj = proj_create(ctx, text.constData());
    if (pj && !proj_is_crs(pj) && crs.trimmed().startsWith(QLatin1Char('+'))) {
        proj_destroy(pj);
        pj = proj_create(ctx, (text + " +type=crs").constData());
    }
    bool ok = pj && proj_is_crs(pj);
    if (!ok && why) {
        // The error code lives in the context, so it is read before the context is destroyed. It
        // can be zero when PROJ understood the text but it names something else, hence the fixed
        // message.
        const int code = proj_context_errno(ctx);
        *why = code ? QString::fromUtf8(proj_context_errno_string(ctx, code))
                    : QStringLiteral("not a coordinate reference system");
    }
    if (pj)
        proj_destroy(pj);
    proj_context_destroy(ctx);
    return ok;
}


// Text that PROJ cannot read counts as not geographic.
bool isGeographicCrs(const QString &crs)
{
    PJ_CONTEXT *ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *pj = createCrs(ctx, crs);
    const PJ_TYPE type = pj ? proj_get_type(pj) : PJ_TYPE_UNKNOWN;
    if (pj)
        proj_destroy(pj);
    proj_context_destroy(ctx);
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS
        || type == PJ_TYPE_GEOGRAPHIC_CRS;
}

ReprojectionCounts reprojectPoints(
    double *xy, std::size_t points, const QString &sourceCrs, const QString &targetCrs)
{
    ReprojectionCounts counts;
    for (std::size_t i = 0; i < 2 * points; i += 2) {
        // A point with one bad coordinate becomes NaN in both, so it counts once here and cannot
        // come out of the transformation as a usable point.
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1])) {
            xy[i] = xy[i + 1] = std::numeric_limits<double>::quiet_NaN();
            ++counts.nonFinite;
        }
    }
    // Setting up a transformation reads PROJ's database: each thread keeps the ones it made.
    thread_local std::map<std::pair<QString, QString>, std::unique_ptr<Reprojector>> cache;
    // If the constructor throws, the entry stays null and the next call with the same pair tries
    // again.
    auto &projector = cache[{ sourceCrs, targetCrs }];
    if (!projector)
        projector = std::make_unique<Reprojector>(sourceCrs, targetCrs);
    const std::size_t failed = projector->apply(xy, points);
    // apply counts the NaN points as failed too: with 2 non-finite inputs and 5 failures, 3 points
    // are unrepresentable. For equivalent systems apply returns 0, and the test keeps the unsigned
    // subtraction from wrapping.
    counts.unrepresentable = failed > counts.nonFinite ? failed - counts.nonFinite : 0;
    return counts;
}

std::optional<ExtentRect> projectLonLatBox(const ExtentRect &box, const QString &targetCrs)
{
    // Straight edges may bend when projected, so the corners alone could miss the furthest point
    // of an edge. 33 positions on each of the four edges give 132 points.
    constexpr int steps = 32;
    std::vector<double> xy;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double x = box.xMin() + t * box.width(), y = box.yMin() + t * box.height();
        xy.insert(xy.end(), { x, box.yMin(), x, box.yMax(), box.xMin(), y, box.xMax(), y });
    }
    try {
        Reprojector projector(QStringLiteral("EPSG:4326"), targetCrs);
        projector.apply(xy.data(), xy.size() / 2);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // The bounds start inside out, so the first finite point sets all four. If no point is finite
    // they stay so, and the test below returns nothing.
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (std::size_t i = 0; i < xy.size(); i += 2) {
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1]))
            continue;
        x0 = std::min(x0, xy[i]);
        x1 = std::max(x1, xy[i]);
        y0 = std::min(y0, xy[i + 1]);
        y1 = std::max(y1, xy[i + 1]);
    }
    if (!(x1 > x0) || !(y1 > y0))
        return std::nullopt;
    return ExtentRect(x0, y0, x1, y1);
}

std::optional<ExtentRect> areaOfUse(const QString &crs)
{
    PJ_CONTEXT *ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *pj = createCrs(ctx, crs);
    double w = 0, s = 0, e = 0, n = 0;
    // PROJ reports -1000 for the bounds of an area it does not know.
    const bool known = pj && proj_get_area_of_use(ctx, pj, &w, &s, &e, &n, nullptr) && w > -1000;
    if (pj)
        proj_destroy(pj);
    proj_context_destroy(ctx);
    if (!known)
        return std::nullopt;
    // An area from 170 to -170 becomes -180 to 180: wider than the real one, but a plain box with
    // west below east.
    if (e < w)
        e = 180, w = -180; // the area crosses the antimeridian
    return projectLonLatBox({ w, s, e, n }, crs);
}


} // namespace orvada
