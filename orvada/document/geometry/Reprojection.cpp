#include "Reprojection.h"

#include "orvada/document/format/MessageText.h"
#include "orvada/model/Extents.h"
#include "orvada/proj/ProjContext.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <proj.h>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace orvada {

namespace {

    struct PjDeleter
    {
        void operator()(PJ *pj) const { proj_destroy(pj); }
    };
    using PjPtr = std::unique_ptr<PJ, PjDeleter>;

    class Reprojector;

    // What one thread keeps of PROJ for its whole life: the transformations it has set up with
    // the thread's context (see ProjContext.h), which is made first so that it goes after them.
    // PROJ objects are never shared between threads.
    struct ProjThread
    {
        std::map<std::pair<QString, QString>, std::unique_ptr<Reprojector>> reprojectors;
        std::map<QString, bool> geographic;
        std::map<QString, double> centralMeridians;

        ProjThread() { projContext(); }
    };

    ProjThread &projThread()
    {
        thread_local ProjThread state;
        return state;
    }

    PJ_CONTEXT *context() { return projContext(); }

    // A PROJ string names an operation unless it says it is a coordinate system.
    PjPtr createAny(PJ_CONTEXT *ctx, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        PjPtr pj(proj_create(ctx, bytes.constData()));
        if (pj && !proj_is_crs(pj.get()) && text.trimmed().startsWith(QLatin1Char('+')))
            pj.reset(proj_create(ctx, (bytes + " +type=crs").constData()));
        return pj;
    }

    PjPtr createCrs(PJ_CONTEXT *ctx, const QString &text)
    {
        PjPtr pj = createAny(ctx, text);
        if (pj && !proj_is_crs(pj.get()))
            pj.reset();
        return pj;
    }

    // PROJ's own words for why it refused a text, caught while this lives; the context logs
    // nothing otherwise. The first message is kept: later ones tend to repeat it.
    class ProjReason
    {
    public:
        explicit ProjReason(PJ_CONTEXT *ctx) : m_ctx(ctx)
        {
            proj_log_func(ctx, this, &ProjReason::log);
            m_level = proj_log_level(ctx, PJ_LOG_ERROR);
        }
        ~ProjReason()
        {
            proj_log_level(m_ctx, m_level);
            proj_log_func(m_ctx, nullptr, &ProjReason::log);
        }
        ProjReason(const ProjReason &) = delete;
        ProjReason &operator=(const ProjReason &) = delete;

        // Without the name of PROJ's function and its error number: "crs not found",
        // "utm: Invalid value for zone", "missing ]".
        QString text() const
        {
            static const QRegularExpression prefix(
                QStringLiteral("^(proj_[a-z_]+: )?(Error [0-9]+ \\([^)]*\\): )?"));
            return shortened(QString(m_text).remove(prefix).trimmed());
        }

    private:
        static void log(void *self, int, const char *message)
        {
            auto *reason = static_cast<ProjReason *>(self);
            if (reason && message && reason->m_text.isEmpty())
                reason->m_text = QString::fromUtf8(message);
        }

        PJ_CONTEXT *m_ctx;
        PJ_LOG_LEVEL m_level = PJ_LOG_NONE;
        QString m_text;
    };

    // The part of a coordinate system that a map is drawn in: a bound system's own (one that
    // carries its way to WGS 84) and a compound system's first, its horizontal part.
    PjPtr horizontalPart(PJ_CONTEXT *ctx, PjPtr pj)
    {
        for (int depth = 0; pj && depth < 4; ++depth) {
            const PJ_TYPE type = proj_get_type(pj.get());
            if (type == PJ_TYPE_BOUND_CRS)
                pj.reset(proj_get_source_crs(ctx, pj.get()));
            else if (type == PJ_TYPE_COMPOUND_CRS)
                pj.reset(proj_crs_get_sub_crs(ctx, pj.get(), 0));
            else
                break;
        }
        return pj;
    }

    // Empty for a system that a map can be drawn in, one of longitude and latitude or of east
    // and north (with a height or a vertical system beside them, or not); otherwise what it is.
    QString notHorizontal(PJ_CONTEXT *ctx, PJ *crs)
    {
        const PjPtr part = horizontalPart(ctx, PjPtr(proj_clone(ctx, crs)));
        const PJ_TYPE type = part ? proj_get_type(part.get()) : PJ_TYPE_UNKNOWN;
        const PjPtr cs(part ? proj_crs_get_coordinate_system(ctx, part.get()) : nullptr);
        const PJ_COORDINATE_SYSTEM_TYPE csType
            = cs ? proj_cs_get_type(ctx, cs.get()) : PJ_CS_TYPE_UNKNOWN;
        const bool isGeocentric = type == PJ_TYPE_GEOCENTRIC_CRS
            || (type == PJ_TYPE_GEODETIC_CRS && csType == PJ_CS_TYPE_CARTESIAN);
        if (!isGeocentric && (csType == PJ_CS_TYPE_ELLIPSOIDAL || csType == PJ_CS_TYPE_CARTESIAN)
            && proj_cs_get_axis_count(ctx, cs.get()) >= 2)
            return {};
        if (type == PJ_TYPE_VERTICAL_CRS)
            return QStringLiteral("a vertical coordinate system (heights alone)");
        if (isGeocentric)
            return QStringLiteral("a geocentric coordinate system (X, Y, Z from the Earth's "
                                  "centre)");
        if (type == PJ_TYPE_TEMPORAL_CRS)
            return QStringLiteral("a temporal coordinate system");
        if (!cs || proj_cs_get_axis_count(ctx, cs.get()) < 2)
            return QStringLiteral("a coordinate system of one dimension");
        return QStringLiteral("a coordinate system of another kind");
    }

    // The text as a message names it: itself where it is short, else by its name and code.
    QString shownCrs(const QString &text, PJ *crs)
    {
        const QString quoted = QLatin1Char('"') + shortened(text) + QLatin1Char('"');
        if (!crs || (text.size() <= 80 && !text.contains(QLatin1Char('\n'))))
            return quoted;
        const char *name = proj_get_name(crs);
        if (!name || !*name)
            return quoted;
        QString shown = QLatin1Char('"') + shortened(QString::fromUtf8(name)) + QLatin1Char('"');
        const char *authority = proj_get_id_auth_name(crs, 0);
        const char *code = proj_get_id_code(crs, 0);
        if (authority && code)
            shown += QStringLiteral(" (%1:%2)")
                         .arg(QString::fromUtf8(authority), QString::fromUtf8(code));
        return shown;
    }

    // Why the text cannot be a map's coordinate system or that of the data drawn in it; empty
    // when it can.
    QString crsProblem(PJ_CONTEXT *ctx, const QString &text)
    {
        PjPtr pj;
        QString reason;
        {
            const ProjReason caught(ctx);
            pj = createAny(ctx, text);
            reason = caught.text();
        }
        if (!pj)
            return QStringLiteral("unknown coordinate system \"%1\"%2")
                .arg(shortened(text),
                    reason.isEmpty() ? QString() : QStringLiteral(" (PROJ: %1)").arg(reason));
        if (!proj_is_crs(pj.get()))
            return QStringLiteral("\"%1\" is a coordinate operation, not a coordinate system")
                .arg(shortened(text));
        const QString kind = notHorizontal(ctx, pj.get());
        if (!kind.isEmpty())
            return QStringLiteral("%1 is %2, not a horizontal one (of longitude and latitude, "
                                  "or of east and north)")
                .arg(shownCrs(text, pj.get()), kind);
        return {};
    }

    // One thread's transformation between two coordinate systems, both taken with the east (or
    // longitude) axis first.
    class Reprojector
    {
    public:
        Reprojector(const QString &source, const QString &target)
        {
            PJ_CONTEXT *ctx = context();
            for (const QString &crs : { source, target }) {
                if (const QString problem = crsProblem(ctx, crs); !problem.isEmpty())
                    throw std::runtime_error(problem.toStdString());
            }
            const PjPtr from = createCrs(ctx, source);
            const PjPtr to = createCrs(ctx, target);
            m_limit = coordinateLimit(ctx, to.get());
            if (proj_is_equivalent_to_with_ctx(
                    ctx, from.get(), to.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS))
                return;
            const PjPtr op(
                proj_create_crs_to_crs_from_pj(ctx, from.get(), to.get(), nullptr, nullptr));
            if (op)
                m_op.reset(proj_normalize_for_visualization(ctx, op.get()));
            if (!m_op)
                throw std::runtime_error(
                    QStringLiteral("PROJ has no transformation from %1 to %2")
                        .arg(shownCrs(source, from.get()), shownCrs(target, to.get()))
                        .toStdString());
        }
        Reprojector(const Reprojector &) = delete;
        Reprojector &operator=(const Reprojector &) = delete;

        // Null when the two are the same system.
        PJ *operation() const { return m_op.get(); }
        // How far from the origin a point of the target may lie.
        double limit() const { return m_limit; }

        // Transforms x, y pairs in place; a point that fails, or lies further out than the
        // target reaches (also where the two are the same system), becomes infinite. Returns
        // how many failed.
        std::size_t apply(double *xy, std::size_t points) const
        {
            std::size_t done = m_op ? 0 : points;
            while (done < points) {
                const std::size_t n = std::min<std::size_t>(points - done, 1 << 20);
                double *p = xy + 2 * done;
                proj_trans_generic(m_op.get(), PJ_FWD, p, 2 * sizeof(double), n, p + 1,
                    2 * sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
                done += n;
            }
            std::size_t failed = 0;
            for (std::size_t i = 0; i < 2 * points; i += 2) {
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
        static double coordinateLimit(PJ_CONTEXT *ctx, PJ *crs)
        {
            double limit = std::numeric_limits<double>::max();
            const PjPtr part = horizontalPart(ctx, PjPtr(proj_clone(ctx, crs)));
            const PjPtr cs(part ? proj_crs_get_coordinate_system(ctx, part.get()) : nullptr);
            if (!cs)
                return limit;
            double toMetres = 0;
            if (proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &toMetres,
                    nullptr, nullptr, nullptr)
                && proj_cs_get_type(ctx, cs.get()) == PJ_CS_TYPE_CARTESIAN && toMetres > 0)
                limit = 1e8 / toMetres;
            return limit;
        }

        PjPtr m_op;
        double m_limit = std::numeric_limits<double>::max();
    };

    // The thread's transformation between the two, set up on first use.
    const Reprojector &reprojector(const QString &source, const QString &target)
    {
        auto &projector = projThread().reprojectors[{ source, target }];
        if (!projector)
            projector = std::make_unique<Reprojector>(source, target);
        return *projector;
    }

} // namespace

bool isUsableCrs(const QString &crs, QString *why)
{
    const QString problem = crsProblem(context(), crs);
    if (why)
        *why = problem;
    return problem.isEmpty();
}

bool isGeographicCrs(const QString &crs)
{
    auto [it, added] = projThread().geographic.try_emplace(crs, false);
    if (added) {
        const PjPtr pj = horizontalPart(context(), createCrs(context(), crs));
        const PJ_TYPE type = pj ? proj_get_type(pj.get()) : PJ_TYPE_UNKNOWN;
        it->second = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS
            || type == PJ_TYPE_GEOGRAPHIC_CRS;
    }
    return it->second;
}

namespace {

    // The longitude a projection is centred on, in degrees east of its prime meridian, from
    // the parameter its method names it by.
    double longitudeOfOrigin(PJ_CONTEXT *ctx, PJ *projected)
    {
        const PjPtr conversion(proj_crs_get_coordoperation(ctx, projected));
        if (!conversion)
            return 0;
        static const char *const codes[] = { "8802", "8812", "8822", "8833" };
        const int count = proj_coordoperation_get_param_count(ctx, conversion.get());
        for (int i = 0; i < count; ++i) {
            const char *code = nullptr;
            double value = 0, toRadians = 0;
            if (!proj_coordoperation_get_param(ctx, conversion.get(), i, nullptr, nullptr, &code,
                    &value, nullptr, &toRadians, nullptr, nullptr, nullptr, nullptr)
                || !code)
                continue;
            for (const char *wanted : codes) {
                if (std::string_view(code) == wanted && toRadians > 0)
                    return value * toRadians * 180 / std::numbers::pi;
            }
        }
        return 0;
    }

    double primeMeridian(PJ_CONTEXT *ctx, PJ *crs)
    {
        const PjPtr pm(proj_get_prime_meridian(ctx, crs));
        double longitude = 0, toRadians = 0;
        if (!pm
            || !proj_prime_meridian_get_parameters(ctx, pm.get(), &longitude, &toRadians, nullptr)
            || !(toRadians > 0))
            return 0;
        return longitude * toRadians * 180 / std::numbers::pi;
    }

} // namespace

double centralMeridian(const QString &crs)
{
    auto [it, added] = projThread().centralMeridians.try_emplace(crs, 0);
    if (added) {
        PJ_CONTEXT *ctx = context();
        const PjPtr pj = horizontalPart(ctx, createCrs(ctx, crs));
        if (pj) {
            double centre = primeMeridian(ctx, pj.get());
            if (proj_get_type(pj.get()) == PJ_TYPE_PROJECTED_CRS)
                centre += longitudeOfOrigin(ctx, pj.get());
            it->second = std::remainder(centre, 360.0);
        }
    }
    return it->second;
}

namespace {

    // Where a map shows a point of longitude and latitude; false where it cannot show it.
    bool shown(const Reprojector &projector, double lon, double lat, double &x, double &y)
    {
        double xy[2] = { lon, lat };
        projector.apply(xy, 1);
        x = xy[0];
        y = xy[1];
        return std::isfinite(x) && std::isfinite(y);
    }

    // How far toward the pole at latitude pole the map shows every longitude, from a latitude
    // where it shows them all, with each point no further from the equator than reach; NaN
    // where no latitude band describes what it shows (a globe seen from above shows no
    // latitude whole).
    double shownToward(const Reprojector &projector, double centre, double pole, double reach)
    {
        auto shows = [&](double lat) {
            for (int k = 0; k < 24; ++k) {
                const double lon = std::remainder(centre - 172.5 + 15 * k, 360.0);
                double x = 0, y = 0, ex = 0, ey = 0;
                if (!shown(projector, lon, lat, x, y))
                    return false;
                if (shown(projector, lon, 0, ex, ey) && std::hypot(x - ex, y - ey) > reach)
                    return false;
            }
            return true;
        };
        const double side = pole < 0 ? -1 : 1;
        double from = std::numeric_limits<double>::quiet_NaN();
        for (const double lat : { 0.0, -1.0, -10.0, -45.0 }) {
            if (shows(side * lat)) {
                from = side * lat;
                break;
            }
        }
        if (!std::isfinite(from))
            return from;
        // Shown at from, not at the pole: the last latitude shown lies between.
        double in = from, out = pole;
        for (int i = 0; i < 60; ++i) {
            const double middle = (in + out) / 2;
            (shows(middle) ? in : out) = middle;
        }
        return in;
    }

    // The latitude of the point on the map's seam, seen from inside its east edge, where
    // the map draws that one point as a curve: the seam's points on either side land far
    // apart (at the top and the bottom of an azimuthal map's round edge). NaN where none.
    double roundPointOnTheSeam(const Reprojector &projector, double centre)
    {
        const double lon = std::remainder(centre + 180 - 1e-7, 360.0);
        struct Sample
        {
            double lat, x, y;
        };
        std::vector<Sample> seam;
        for (int k = 0; k <= 358; ++k) {
            Sample s { -89.5 + 0.5 * k, 0, 0 };
            if (shown(projector, lon, s.lat, s.x, s.y))
                seam.push_back(s);
        }
        if (seam.size() < 3)
            return std::numeric_limits<double>::quiet_NaN();
        std::vector<double> steps;
        for (std::size_t i = 1; i < seam.size(); ++i)
            steps.push_back(std::hypot(seam[i].x - seam[i - 1].x, seam[i].y - seam[i - 1].y));
        std::vector<double> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double typical = sorted[sorted.size() / 2];
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // A stretch of the seam the map cannot show (a stereographic map's far side) is
            // no point to go round.
            if (!(steps[i] > 100 * typical) || seam[i + 1].lat - seam[i].lat > 1.5)
                continue;
            // The jump lies on the side of the middle where the points land further apart;
            // the point itself may be one the map cannot place.
            double lo = seam[i].lat, hi = seam[i + 1].lat;
            for (int n = 0; n < 60; ++n) {
                const double middle = (lo + hi) / 2;
                double x0 = 0, y0 = 0, x1 = 0, y1 = 0, xm = 0, ym = 0;
                if (!shown(projector, lon, middle, xm, ym))
                    return middle;
                shown(projector, lon, lo, x0, y0);
                shown(projector, lon, hi, x1, y1);
                (std::hypot(xm - x0, ym - y0) > std::hypot(x1 - xm, y1 - ym) ? hi : lo) = middle;
            }
            return (lo + hi) / 2;
        }
        return std::numeric_limits<double>::quiet_NaN();
    }

} // namespace

antimeridian::MapEdges mapEdges(const QString &crs)
{
    // Worked out once a thread for each system: some thousand points through PROJ.
    thread_local std::map<QString, antimeridian::MapEdges> known;
    auto [it, added] = known.try_emplace(crs);
    antimeridian::MapEdges &edges = it->second;
    if (!added)
        return edges;
    edges.centre = centralMeridian(crs);
    const Reprojector *projector = nullptr;
    try {
        projector = &reprojector(QStringLiteral("EPSG:4326"), crs);
    } catch (const std::exception &) {
        return edges;
    }
    if (!projector->operation())
        return edges;
    // Half the equator's length as the map draws it, from edge to edge.
    double length = 0, px = 0, py = 0;
    bool previous = false;
    for (int k = 0; k <= 360; ++k) {
        const double along = std::clamp(-180.0 + k, -180 + 1e-7, 180 - 1e-7);
        double x = 0, y = 0;
        const bool now = shown(*projector, std::remainder(edges.centre + along, 360.0), 0, x, y);
        if (now && previous)
            length += std::hypot(x - px, y - py);
        px = x;
        py = y;
        previous = now;
    }
    for (const double pole : { -90.0, 90.0 }) {
        bool poleShown = true;
        for (int k = 0; k < 8 && poleShown; ++k) {
            double x = 0, y = 0;
            poleShown = shown(
                *projector, std::remainder(edges.centre - 157.5 + 45 * k, 360.0), pole, x, y);
        }
        if (poleShown)
            continue;
        const double limit = shownToward(*projector, edges.centre, pole, length / 2);
        if (std::isfinite(limit))
            (pole < 0 ? edges.south : edges.north) = limit;
    }
    edges.roundPoint = roundPointOnTheSeam(*projector, edges.centre);
    return edges;
}

ReprojectionCounts reprojectPoints(
    double *xy, std::size_t points, const QString &sourceCrs, const QString &targetCrs)
{
    ReprojectionCounts counts;
    for (std::size_t i = 0; i < 2 * points; i += 2) {
        if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1])) {
            xy[i] = xy[i + 1] = std::numeric_limits<double>::quiet_NaN();
            ++counts.nonFinite;
        }
    }
    const std::size_t failed = reprojector(sourceCrs, targetCrs).apply(xy, points);
    counts.unrepresentable = failed > counts.nonFinite ? failed - counts.nonFinite : 0;
    return counts;
}

namespace {

    // The box sampled on a grid, inside as well as along its edges (a box round the world
    // shows in a polar or azimuthal view as far as its middle reaches, not its edges), each
    // point that cannot be shown left out.
    std::optional<ExtentRect> sampledBounds(const Reprojector &projector, const ExtentRect &box)
    {
        constexpr int steps = 32;
        std::vector<double> xy;
        xy.reserve(2 * (steps + 1) * (steps + 1));
        for (int i = 0; i <= steps; ++i) {
            for (int j = 0; j <= steps; ++j) {
                xy.push_back(box.xMin() + box.width() * i / steps);
                xy.push_back(box.yMin() + box.height() * j / steps);
            }
        }
        projector.apply(xy.data(), xy.size() / 2);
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

} // namespace

std::optional<ExtentRect> projectLonLatBox(const LonLatBox &lonLat, const QString &targetCrs)
{
    if (lonLat.crossesAntimeridian()) {
        // Each side of the antimeridian on its own: in a map centred on the box the two meet
        // in the middle; in one centred far from it they reach the map's two edges, which is
        // where the box then lies.
        const auto west
            = projectLonLatBox({ lonLat.west, lonLat.south, 180, lonLat.north }, targetCrs);
        const auto east
            = projectLonLatBox({ -180, lonLat.south, lonLat.east, lonLat.north }, targetCrs);
        if (west && east)
            return united(*west, *east);
        return west ? west : east;
    }
    // A map centred away from Greenwich has its two edges on the meridian opposite its centre:
    // a box across that meridian reaches both edges, so each side of it is taken on its own,
    // out to the edge (a box round the whole world then frames the whole world).
    const double seam = centralMeridian(targetCrs) + 180;
    for (const double turn : { -360.0, 0.0 }) {
        constexpr double OffTheSeam = 1e-9;
        const double meridian = seam + turn;
        if (meridian - OffTheSeam > lonLat.west && meridian + OffTheSeam < lonLat.east) {
            const auto west = projectLonLatBox(
                { lonLat.west, lonLat.south, meridian - OffTheSeam, lonLat.north }, targetCrs);
            const auto east = projectLonLatBox(
                { meridian + OffTheSeam, lonLat.south, lonLat.east, lonLat.north }, targetCrs);
            if (west && east)
                return united(*west, *east);
            return west ? west : east;
        }
    }
    const ExtentRect box(lonLat.west, lonLat.south, lonLat.east, lonLat.north);
    const Reprojector *projector = nullptr;
    try {
        projector = &reprojector(QStringLiteral("EPSG:4326"), targetCrs);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!projector->operation())
        return box;
    // PROJ follows the box's edges densely and knows where a target of longitudes wraps, but
    // sees only the edges, and takes in the huge numbers it gives for points a projection
    // cannot show (a pole in Mercator): so its answer, where it is within the target's reach,
    // is joined with a sample of the whole box that leaves such points out.
    std::optional<ExtentRect> bounds = sampledBounds(*projector, box);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const double limit = projector->limit();
    if (proj_trans_bounds(context(), projector->operation(), PJ_FWD, box.xMin(), box.yMin(),
            box.xMax(), box.yMax(), &x0, &y0, &x1, &y1, 21)
        && x1 > x0 && y1 > y0 && std::abs(x0) <= limit && std::abs(y0) <= limit
        && std::abs(x1) <= limit && std::abs(y1) <= limit) {
        const ExtentRect edges(x0, y0, x1, y1);
        bounds = bounds ? united(*bounds, edges) : edges;
    }
    return bounds;
}

std::optional<ExtentRect> areaOfUse(const QString &crs)
{
    PJ_CONTEXT *ctx = context();
    const PjPtr pj = createCrs(ctx, crs);
    double w = 0, s = 0, e = 0, n = 0;
    if (!pj || !proj_get_area_of_use(ctx, pj.get(), &w, &s, &e, &n, nullptr) || w <= -1000)
        return std::nullopt;
    return projectLonLatBox({ w, s, e, n }, crs); // east < west: across the antimeridian
}

} // namespace orvada
