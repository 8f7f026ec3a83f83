#include "Antimeridian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvada::antimeridian {

// The idea: a ring is first unwrapped into one continuous run of longitudes, each edge at most
// half way round; the run is then walked once, edge by edge, and every vertex goes to the
// 360-degree band it lies in (band k covers [360k - 180, 360k + 180]), with the point where an
// edge crosses from one band into the next given to both. What a band gets is the ring clipped
// to that band, the stretches outside it replaced by a stretch along its edge, as a clip of the
// whole ring against each band would give, but in one walk: the cost follows the edges and
// their crossings, not the number of bands times the edges. The walk is made in longitudes
// taken from the map's centre, so that the bands' edges are its seam.

namespace {

    using Ring = std::vector<double>;

    // The cut lays down its own stretches along the seam, a pole or a latitude the map cannot
    // pass a degree at a time: drawn in the map a degree's chord lies within a small part of a
    // pixel of the curve.
    constexpr double Step = 1;
    // How far from the point of the seam that the map draws as a curve the cut goes round it
    // (degrees of arc), and in how many steps: near enough that what it draws is the map's
    // edge, far enough that PROJ places every point (it refuses those within about 0.0008
    // degrees of the point opposite an azimuthal map's centre).
    constexpr double RoundRadius = 0.01;
    constexpr int RoundSteps = 180;
    // PROJ takes a longitude into [-180, 180] before it subtracts the map's centre and again
    // after, so that a point on the seam of a map not centred on Greenwich lands on whichever
    // edge the arithmetic gives, not on the side of the piece it belongs to: a hair inside, it
    // stays.
    constexpr double OffTheSeam = 1e-9;

    // The points the cut may add to a polygon to lay its stretches down: enough for a box round
    // the world many times over, and more for a larger polygon, so that a ring that winds
    // round the world thousands of times (a band's worth of stretches each time) costs what its
    // edges do, not a degree's point for every turn.
    class Allowance
    {
    public:
        explicit Allowance(std::size_t vertices) : m_left(16384 + 4 * vertices) { }
        // Whether n more points may be added; if so they are counted.
        bool take(std::size_t n)
        {
            if (n > m_left)
                return false;
            m_left -= n;
            return true;
        }

    private:
        std::size_t m_left;
    };

    // Of a ring of x, y pairs, closed or not.
    double ringArea(const Ring &ring)
    {
        const std::size_t n = ring.size() / 2;
        double a = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = i + 1 < n ? i + 1 : 0;
            a += ring[2 * i] * ring[2 * j + 1] - ring[2 * j] * ring[2 * i + 1];
        }
        return a / 2;
    }

    // The band just after x, going east (or west) from it: a point on a band's edge belongs
    // to the band it moves into. The quotient only guesses: x + 180 may round onto the next
    // edge (179.99999999999997 + 180 is 360), so the guess is checked against the band's own
    // edges, which are exact, and an edge going east never starts in a band after the one it
    // ends in.
    long long bandEastOf(double x)
    {
        auto k = static_cast<long long>(std::floor((x + 180) / 360));
        if (x < 360.0 * double(k) - 180)
            --k;
        else if (x >= 360.0 * double(k) + 180)
            ++k;
        return k;
    }
    long long bandWestOf(double x)
    {
        auto k = static_cast<long long>(std::ceil((x + 180) / 360)) - 1;
        if (x <= 360.0 * double(k) - 180)
            --k;
        else if (x > 360.0 * double(k) + 180)
            ++k;
        return k;
    }

    // Each edge made at most half way round by adding whole turns to its end.
    Ring unwrapped(std::span<const double> ring)
    {
        Ring out(ring.begin(), ring.end());
        double shift = 0;
        for (std::size_t i = 2; i + 1 < out.size(); i += 2) {
            double x = ring[i] + shift;
            const double dx = x - out[i - 2];
            if (dx > 180)
                shift -= 360 * std::ceil((dx - 180) / 360);
            else if (dx < -180)
                shift += 360 * std::ceil((-dx - 180) / 360);
            x = ring[i] + shift;
            out[i] = x;
        }
        return out;
    }

    void shiftX(Ring &ring, double by)
    {
        if (by == 0)
            return;
        for (std::size_t i = 0; i < ring.size(); i += 2)
            ring[i] += by;
    }

    std::pair<double, double> xRange(const Ring &ring)
    {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t i = 0; i < ring.size(); i += 2) {
            lo = std::min(lo, ring[i]);
            hi = std::max(hi, ring[i]);
        }
        return { lo, hi };
    }

    // The band a walk along the ring starts in: that of its first edge that leaves the line
    // it starts on, so that a ring starting on a band's edge starts where it goes.
    long long startBand(const Ring &u, bool closed)
    {
        const std::size_t n = u.size() / 2;
        for (std::size_t i = 0; i + 1 < n + (closed ? 1 : 0); ++i) {
            const double ax = u[2 * i], bx = u[2 * ((i + 1) % n)];
            if (bx > ax)
                return bandEastOf(ax);
            if (bx < ax)
                return bandWestOf(ax);
        }
        // A ring that never moves east or west: on the Earth as given, the first band, its
        // edges included; moved by whole turns (a hole moved to its outline), its own band.
        return n == 0 || std::abs(u[0]) <= 180 ? 0 : bandEastOf(u[0]);
    }

    // What each band of a walk gets, indexed from the lowest band the walk may reach.
    struct Bands
    {
        long long first = 0;
        std::vector<Ring> rings;

        Ring &at(long long band) { return rings[std::size_t(band - first)]; }
    };

    // Walks a ring (closed: its last vertex leads back to its first) and gives each band its
    // part of it.
    Bands splitIntoBands(const Ring &u, bool closed)
    {
        Bands bands;
        const std::size_t n = u.size() / 2;
        if (n == 0)
            return bands;
        const auto [lo, hi] = xRange(u);
        bands.first = bandEastOf(lo) - 1;
        bands.rings.resize(std::size_t(bandEastOf(hi) + 1 - bands.first + 1));
        long long band = startBand(u, closed);
        bands.at(band).insert(bands.at(band).end(), { u[0], u[1] });
        // Most edges lie inside the band the walk is in: they need no band worked out.
        double inside0 = 360.0 * double(band) - 180, inside1 = inside0 + 360;
        const std::size_t edges = closed ? n : n - 1;
        for (std::size_t i = 0; i < edges; ++i) {
            const std::size_t j = i + 1 < n ? i + 1 : 0;
            const double ax = u[2 * i], ay = u[2 * i + 1], bx = u[2 * j], by = u[2 * j + 1];
            if (ax > inside0 && ax < inside1 && bx > inside0 && bx < inside1) {
                if (j != 0 || !closed)
                    bands.at(band).insert(bands.at(band).end(), { bx, by });
                continue;
            }
            if (ax != bx) {
                const bool east = bx > ax;
                const long long from = east ? bandEastOf(ax) : bandWestOf(ax);
                const long long to = east ? bandWestOf(bx) : bandEastOf(bx);
                // Leaving a band's edge into the band beyond it: the vertex is on both.
                if (from != band) {
                    bands.at(from).insert(bands.at(from).end(), { ax, ay });
                    band = from;
                }
                // Unwrapped edges cross one band's edge at most, but the one that closes a
                // ring along a pole goes all the way round.
                while (east ? band < to : band > to) {
                    const long long next = east ? band + 1 : band - 1;
                    const double edge = 360.0 * double(east ? band : next) + 180;
                    const double y = ay + (edge - ax) / (bx - ax) * (by - ay);
                    bands.at(band).insert(bands.at(band).end(), { edge, y });
                    bands.at(next).insert(bands.at(next).end(), { edge, y });
                    band = next;
                }
            }
            if (j != 0 || !closed)
                bands.at(band).insert(bands.at(band).end(), { bx, by });
            inside0 = 360.0 * double(band) - 180;
            inside1 = inside0 + 360;
        }
        return bands;
    }

    // How many whole degrees lie strictly between from and to.
    std::size_t wholeDegreeCount(double from, double to)
    {
        const double lo = std::min(from, to), hi = std::max(from, to);
        const double count = std::ceil(hi / Step) - std::floor(lo / Step) - 1;
        return count > 0 ? std::size_t(count) : 0;
    }

    // Appends the whole degrees strictly between from and to, in the order from one to the
    // other, as points placed by at(value).
    template <typename At> void wholeDegreesBetween(double from, double to, At at)
    {
        if (to > from) {
            for (double v = std::floor(from / Step) * Step + Step; v < to; v += Step)
                at(v);
        } else {
            for (double v = std::ceil(from / Step) * Step - Step; v > to; v -= Step)
                at(v);
        }
    }

    // The points strictly between (x, from) and (x, to) of a stretch along the seam (x is
    // -180 or 180), going round the map's round point on the side of the piece the stretch
    // bounds: west of the seam's east side, east of its west side.
    void alongTheSeam(
        Ring &out, double x, double from, double to, const MapEdges &map, Allowance &allowance)
    {
        auto add = [&](double y) { out.insert(out.end(), { x, y }); };
        const double c = map.roundPoint;
        const double dir = to > from ? 1 : -1;
        if (!allowance.take(wholeDegreeCount(from, to) + RoundSteps + 1))
            return;
        if (!std::isfinite(c) || std::abs(c) > 89 || !((c - from) * dir > RoundRadius)
            || !((to - c) * dir > RoundRadius)) {
            wholeDegreesBetween(from, to, add);
            return;
        }
        wholeDegreesBetween(from, c - dir * RoundRadius, add);
        // Half a circle of arc on the sphere, longitudes widened for the latitude.
        const double inward = x > 0 ? -1 : 1;
        const double widen = 1 / std::cos(c * std::numbers::pi / 180);
        for (int k = 0; k <= RoundSteps; ++k) {
            const double t = std::numbers::pi * k / RoundSteps;
            out.insert(out.end(),
                { x + inward * RoundRadius * widen * std::sin(t),
                    c - dir * RoundRadius * std::cos(t) });
        }
        wholeDegreesBetween(c + dir * RoundRadius, to, add);
    }

    // The ring closed, each of its stretches along the seam or along a pole or latitude the
    // map cannot pass (ends at that latitude) laid down a degree at a time.
    Ring followingTheMapsEdges(Ring closed, const MapEdges &map, Allowance &allowance)
    {
        const std::size_t n = closed.size() / 2;
        auto followed = [&](std::size_t i) {
            const double ax = closed[2 * i], ay = closed[2 * i + 1];
            const double bx = closed[2 * i + 2], by = closed[2 * i + 3];
            return (ax == bx && std::abs(ax) == 180 && ay != by)
                || (ay == by && ax != bx
                    && (std::abs(ay) == 90 || ay == map.south || ay == map.north));
        };
        // Most pieces have no such stretch: they stay as they are.
        std::size_t first = 0;
        while (first + 1 < n && !followed(first))
            ++first;
        if (first + 1 >= n)
            return closed;
        Ring out;
        out.reserve(closed.size() + 16);
        // Vertices up to each stretch go across as they are, a run at a time.
        std::size_t copied = 0;
        for (std::size_t i = first; i + 1 < n; ++i) {
            if (!followed(i))
                continue;
            out.insert(out.end(), closed.begin() + 2 * copied, closed.begin() + 2 * (i + 1));
            copied = i + 1;
            const double ax = closed[2 * i], ay = closed[2 * i + 1];
            const double bx = closed[2 * i + 2], by = closed[2 * i + 3];
            if (ax == bx) {
                alongTheSeam(out, ax, ay, by, map, allowance);
            } else if (allowance.take(wholeDegreeCount(ax, bx))) {
                wholeDegreesBetween(ax, bx, [&](double x) { out.insert(out.end(), { x, ay }); });
            }
        }
        out.insert(out.end(), closed.begin() + 2 * copied, closed.end());
        return out;
    }

    // A band's part of a ring, shifted back into [-180, 180], closed and following the map's
    // edges; nothing when it holds no area.
    Ring piece(Ring ring, long long band, const MapEdges &map, Allowance &allowance)
    {
        if (ring.size() < 6)
            return {};
        shiftX(ring, -360.0 * double(band));
        if (!(std::abs(ringArea(ring)) > 1e-12))
            return {};
        if (ring[0] != ring[ring.size() - 2] || ring[1] != ring[ring.size() - 1])
            ring.insert(ring.end(), { ring[0], ring[1] });
        return followingTheMapsEdges(std::move(ring), map, allowance);
    }

    // Writes rings in longitudes taken from the map's centre back in the map's own.
    class Writer
    {
    public:
        Writer(CutGeometry &out, const MapEdges &map) : m_out(out), m_centre(map.centre) { }

        void ring(const Ring &xy)
        {
            const std::size_t start = m_out.xy.size();
            m_out.xy.insert(m_out.xy.end(), xy.begin(), xy.end());
            if (m_centre != 0) {
                constexpr double Inside = 180 - OffTheSeam;
                for (std::size_t i = start; i < m_out.xy.size(); i += 2)
                    m_out.xy[i] = std::clamp(m_out.xy[i], -Inside, Inside) + m_centre;
            }
            m_out.ringEnd.push_back(std::uint32_t(m_out.xy.size() / 2));
        }
        void endPart() { m_out.partRingEnd.push_back(std::uint32_t(m_out.ringEnd.size())); }

    private:
        CutGeometry &m_out;
        const double m_centre;
    };

    // The vertices the cut can place, in order.
    Ring placeable(std::span<const double> xy)
    {
        Ring ring;
        ring.reserve(xy.size());
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
            if (std::abs(xy[i]) <= MaxLongitude && std::isfinite(xy[i + 1]))
                ring.insert(ring.end(), { xy[i], xy[i + 1] });
        }
        return ring;
    }

    // An open unwrapped ring that goes turn degrees round the world, started again where it
    // first meets the antimeridian (a band's edge): the point there first, the vertices after
    // it, then those before it moved on by the turn.
    Ring startedOnTheAntimeridian(const Ring &u, double turn)
    {
        const std::size_t n = u.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            const double ax = u[2 * i], ay = u[2 * i + 1];
            const double bx = u[2 * j] + (j == 0 ? turn : 0), by = u[2 * j + 1];
            const double lo = std::min(ax, bx), hi = std::max(ax, bx);
            const double edge = 360.0 * double(bandWestOf(hi)) - 180;
            if (!(edge >= lo) || ax == bx)
                continue;
            const double y = ay + (edge - ax) / (bx - ax) * (by - ay);
            Ring out { edge, y };
            for (std::size_t k = 1; k <= n; ++k) {
                const std::size_t v = (i + k) % n;
                const double shift = v <= i ? turn : 0;
                out.insert(out.end(), { u[2 * v] + shift, u[2 * v + 1] });
            }
            return out;
        }
        return u;
    }

    // A ring as given, open (without its closing vertex) and without points repeated one
    // after the other, which have no edge between them.
    Ring openRing(std::span<const double> xy)
    {
        Ring ring;
        ring.reserve(xy.size());
        for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
            const double x = xy[i], y = xy[i + 1];
            if (!(std::abs(x) <= MaxLongitude) || !std::isfinite(y))
                continue;
            const std::size_t n = ring.size();
            if (n > 0 && x == ring[n - 2] && y == ring[n - 1])
                continue;
            ring.push_back(x);
            ring.push_back(y);
        }
        while (ring.size() >= 4 && ring[0] == ring[ring.size() - 2]
            && ring[1] == ring[ring.size() - 1])
            ring.resize(ring.size() - 2);
        return ring;
    }

    // An edge from one side of the antimeridian to the other, -180 to 180 or back: its ends
    // are one meridian, so read the short way it runs along the antimeridian.
    bool runsAcross(double ax, double bx) { return std::abs(ax) == 180 && bx == -ax; }

    // An open ring (longitudes as read) with the edges across the antimeridian that are meant
    // as written laid down a degree at a time, so that they go as written wherever the map is
    // centred: every such edge of a ring whose vertices all lie on the antimeridian (a band
    // written with its four corners, which read the short way would enclose nothing), and any
    // along a pole, which is the same place read either way.
    Ring asWritten(Ring ring, Allowance &allowance)
    {
        const std::size_t n = ring.size() / 2;
        bool allOnIt = true, alongAPole = false;
        for (std::size_t i = 0; i < n; ++i) {
            // Most vertices lie off the antimeridian: one test each.
            if (std::abs(ring[2 * i]) != 180) {
                allOnIt = false;
                continue;
            }
            const std::size_t j = i + 1 < n ? i + 1 : 0;
            alongAPole = alongAPole
                || (runsAcross(ring[2 * i], ring[2 * j]) && ring[2 * i + 1] == ring[2 * j + 1]
                    && std::abs(ring[2 * i + 1]) == 90);
        }
        if (!allOnIt && !alongAPole)
            return ring;
        Ring out;
        out.reserve(ring.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = i + 1 < n ? i + 1 : 0;
            const double ax = ring[2 * i], ay = ring[2 * i + 1];
            const double bx = ring[2 * j], by = ring[2 * j + 1];
            out.insert(out.end(), { ax, ay });
            if (runsAcross(ax, bx) && (allOnIt || (ay == by && std::abs(ay) == 90))
                && allowance.take(wholeDegreeCount(ax, bx))) {
                wholeDegreesBetween(ax, bx, [&](double x) {
                    out.insert(out.end(), { x, ay + (by - ay) * (x - ax) / (bx - ax) });
                });
            }
        }
        return out;
    }

    // The part of an open ring where y * side >= limit * side (side 1: north of the limit),
    // open; the stretches beyond replaced by stretches along the limit, which hold it exactly.
    Ring clippedAt(const Ring &ring, double limit, double side)
    {
        const std::size_t n = ring.size() / 2;
        Ring out;
        out.reserve(ring.size() + 4);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = i + 1 < n ? i + 1 : 0;
            const double ax = ring[2 * i], ay = ring[2 * i + 1];
            const double bx = ring[2 * j], by = ring[2 * j + 1];
            const bool aIn = ay * side >= limit * side, bIn = by * side >= limit * side;
            if (aIn)
                out.insert(out.end(), { ax, ay });
            if (aIn != bIn)
                out.insert(out.end(), { ax + (limit - ay) / (by - ay) * (bx - ax), limit });
        }
        return out;
    }

} // namespace

bool jumps(std::span<const double> xy, std::span<const std::uint32_t> ringEnd, std::size_t first)
{
    std::size_t start = first;
    for (const std::uint32_t end : ringEnd) {
        for (std::size_t v = start + 1; v < end; ++v) {
            if (std::abs(xy[2 * v] - xy[2 * v - 2]) > 180)
                return true;
        }
        start = end;
    }
    return false;
}

bool needsCut(std::span<const double> xy, std::span<const std::uint32_t> ringEnd, std::size_t first,
    bool polygon, const MapEdges &map)
{
    // One pass that writes nothing: most parts need none of it.
    const double c = map.centre;
    const bool southHidden = map.south > -90, northHidden = map.north < 90;
    std::size_t start = first;
    for (const std::uint32_t end : ringEnd) {
        double previous = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t v = start; v < end; ++v) {
            const double x = xy[2 * v] - c, y = xy[2 * v + 1];
            // Nearly every vertex is well inside: one test each for the three ways out.
            if (std::abs(x) >= 180 || std::abs(x - previous) > 180 || std::abs(y) >= 90) {
                if (std::abs(x) > 180 || std::abs(x - previous) > 180)
                    return true;
                if (polygon
                    && ((x == previous && std::abs(x) == 180)
                        || (std::abs(y) == 90 && (y < 0 ? southHidden : northHidden))))
                    return true;
            }
            previous = x;
        }
        start = end;
    }
    return false;
}

CutGeometry cutLine(std::span<const double> line, const MapEdges &map)
{
    CutGeometry out;
    Writer writer(out, map);
    Ring given = placeable(line);
    shiftX(given, -map.centre);
    const Ring u = unwrapped(given);
    if (u.size() < 2)
        return out;
    const std::size_t n = u.size() / 2;
    long long band = startBand(u, false);
    Ring current { u[0], u[1] };
    auto finish = [&](long long of) {
        if (current.size() >= 4) {
            shiftX(current, -360.0 * double(of));
            writer.ring(current);
            writer.endPart();
        }
        current.clear();
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double ax = u[2 * i], ay = u[2 * i + 1], bx = u[2 * i + 2], by = u[2 * i + 3];
        if (ax != bx) {
            const bool east = bx > ax;
            const long long from = east ? bandEastOf(ax) : bandWestOf(ax);
            const long long to = east ? bandWestOf(bx) : bandEastOf(bx);
            if (from != band) {
                finish(band);
                current = { ax, ay };
                band = from;
            }
            if (to != from) {
                const double edge = 360.0 * double(east ? from : to) + 180;
                const double y = ay + (edge - ax) / (bx - ax) * (by - ay);
                current.insert(current.end(), { edge, y });
                finish(band);
                current = { edge, y };
                band = to;
            }
        }
        current.insert(current.end(), { bx, by });
    }
    finish(band);
    return out;
}

CutGeometry cutPolygon(
    std::span<const double> xy, std::span<const std::uint32_t> ringEnd, const MapEdges &map)
{
    CutGeometry out;
    Writer writer(out, map);
    Allowance allowance(xy.size() / 2);
    std::vector<Ring> rings;
    std::uint32_t start = 0;
    for (const std::uint32_t end : ringEnd) {
        Ring ring = openRing(xy.subspan(2 * std::size_t(start), 2 * std::size_t(end - start)));
        const bool outline = start == 0;
        start = end;
        if (ring.size() < 6) {
            // Without its outline a polygon is nothing: its first hole must not stand in.
            if (outline)
                return out;
            continue;
        }
        ring = asWritten(std::move(ring), allowance);
        shiftX(ring, -map.centre);
        // Closed again, so that unwrapping it tells whether it goes round the world.
        ring.insert(ring.end(), { ring[0], ring[1] });
        rings.push_back(unwrapped(ring));
    }
    if (rings.empty())
        return out;

    bool roundPole = false;
    for (Ring &u : rings) {
        const double turn = u[u.size() - 2] - u[0];
        u.resize(u.size() - 2); // the closing vertex: the walk closes the ring itself
        if (std::abs(turn) > 180) {
            // Once round the world: it encloses the pole on its side of the equator, and is
            // closed along it, from where it crosses the antimeridian, so that it keeps to one
            // band and its holes lie within it wherever they are.
            double latitude = 0;
            for (std::size_t i = 1; i < u.size(); i += 2)
                latitude += u[i];
            const double pole = latitude < 0 ? -90 : 90;
            u = startedOnTheAntimeridian(u, turn);
            const double startX = u[0], startY = u[1];
            if (u[u.size() - 2] != startX + turn || u[u.size() - 1] != startY)
                u.insert(u.end(), { startX + turn, startY });
            u.insert(u.end(), { startX + turn, pole, startX, pole });
            roundPole = true;
        }
    }
    out.closedRoundPole = roundPole;

    // Over a pole the map cannot show, a polygon would cover what lies beyond what it can:
    // it is clipped to the latitudes the map shows, and closes along the last of them.
    bool overAHiddenPole = false;
    for (const Ring &u : rings) {
        for (std::size_t i = 1; i < u.size() && !overAHiddenPole; i += 2)
            overAHiddenPole = (u[i] == -90 && map.south > -90) || (u[i] == 90 && map.north < 90);
    }
    if (overAHiddenPole) {
        for (std::size_t r = 0; r < rings.size(); ++r) {
            Ring clipped = rings[r];
            if (map.south > -90)
                clipped = clippedAt(clipped, map.south, 1);
            if (map.north < 90)
                clipped = clippedAt(clipped, map.north, -1);
            if (clipped.size() < 6 && r == 0 && !roundPole)
                return out;
            rings[r] = std::move(clipped);
        }
        std::erase_if(rings, [](const Ring &u) { return u.size() < 6; });
        if (rings.empty())
            return out;
    }

    // Holes travel with their outline: each is moved by whole turns to lie where the outline
    // lies in the unwrapped run, whichever side of the antimeridian either starts on.
    const auto [outerLo, outerHi] = xRange(rings[0]);
    const double outerMiddle = (outerLo + outerHi) / 2;
    for (std::size_t h = 1; h < rings.size(); ++h) {
        const auto [lo, hi] = xRange(rings[h]);
        const double turns = std::round((outerMiddle - (lo + hi) / 2) / 360);
        if (turns != 0)
            shiftX(rings[h], 360 * turns);
    }

    // Each copy of a giant's rings is given up as soon as the next is made, and each band's
    // piece taken once: a part with many lakes is held a few times over at most, not once a
    // step.
    std::vector<Bands> split;
    long long lowest = std::numeric_limits<long long>::max(), highest = -lowest;
    for (Ring &u : rings) {
        // Most rings (a giant's lakes) lie strictly inside one band: the walk would give that
        // band the ring as it is, and the others nothing.
        const auto [lo, hi] = xRange(u);
        const long long band = bandEastOf(lo);
        if (lo > 360.0 * double(band) - 180 && hi < 360.0 * double(band) + 180) {
            split.push_back({ band, {} });
            split.back().rings.push_back(std::move(u));
        } else {
            split.push_back(splitIntoBands(u, true));
        }
        Ring().swap(u);
        lowest = std::min(lowest, split.back().first);
        highest = std::max(highest, split.back().first + (long long)split.back().rings.size() - 1);
    }
    auto pieceIn = [&](std::size_t r, long long band) -> Ring {
        Bands &b = split[r];
        if (band < b.first || band >= b.first + (long long)b.rings.size())
            return {};
        return piece(std::move(b.rings[std::size_t(band - b.first)]), band, map, allowance);
    };
    if (roundPole) {
        // One part: a ring round the pole covers every longitude in one piece, from it to the
        // pole, so every other piece lies within the largest, whichever band it came from.
        // Which ring is the outline and which a hole is not to be trusted here (a globe's data
        // may give a ring just off the pole as the outline and the coast round it as a hole),
        // so the largest piece goes first, as the outline, and every other with an area after
        // it, as a hole.
        std::vector<Ring> pieces;
        for (std::size_t r = 0; r < split.size(); ++r) {
            for (long long band = lowest; band <= highest; ++band) {
                if (Ring p = pieceIn(r, band); !p.empty())
                    pieces.push_back(std::move(p));
            }
        }
        if (pieces.empty())
            return out;
        std::size_t largest = 0;
        double most = -1;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (const double a = std::abs(ringArea(pieces[i])); a > most) {
                most = a;
                largest = i;
            }
        }
        std::rotate(pieces.begin(), pieces.begin() + std::ptrdiff_t(largest),
            pieces.begin() + std::ptrdiff_t(largest) + 1);
        for (const Ring &p : pieces)
            writer.ring(p);
        writer.endPart();
        return out;
    }
    // A part for each band the outline reaches, with the holes that reach it. A hole's piece
    // in a band the outline does not reach (one across the antimeridian in an outline that
    // covers the world from -180 to 180) goes with the outline's piece it lies over.
    struct Part
    {
        long long band;
        Ring outline;
        double x0, y0, x1, y1;
        std::vector<Ring> holes;
    };
    auto boxOf = [](const Ring &r, double &x0, double &y0, double &x1, double &y1) {
        x0 = y0 = std::numeric_limits<double>::infinity();
        x1 = y1 = -x0;
        for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
            x0 = std::min(x0, r[i]);
            x1 = std::max(x1, r[i]);
            y0 = std::min(y0, r[i + 1]);
            y1 = std::max(y1, r[i + 1]);
        }
    };
    std::vector<Part> parts;
    for (long long band = lowest; band <= highest; ++band) {
        if (Ring outer = pieceIn(0, band); !outer.empty()) {
            Part part { band, std::move(outer), 0, 0, 0, 0, {} };
            boxOf(part.outline, part.x0, part.y0, part.x1, part.y1);
            parts.push_back(std::move(part));
        }
    }
    for (std::size_t h = 1; h < split.size(); ++h) {
        for (long long band = lowest; band <= highest; ++band) {
            Ring hole = pieceIn(h, band);
            if (hole.empty())
                continue;
            Part *home = nullptr;
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0, most = 0;
            boxOf(hole, x0, y0, x1, y1);
            for (Part &part : parts) {
                if (part.band == band) {
                    home = &part;
                    break;
                }
                const double overlap = std::max(0.0, std::min(x1, part.x1) - std::max(x0, part.x0))
                    * std::max(0.0, std::min(y1, part.y1) - std::max(y0, part.y0));
                if (overlap > most) {
                    most = overlap;
                    home = &part;
                }
            }
            if (home)
                home->holes.push_back(std::move(hole));
        }
    }
    split.clear();
    std::size_t values = 0;
    for (const Part &part : parts) {
        values += part.outline.size();
        for (const Ring &hole : part.holes)
            values += hole.size();
    }
    out.xy.reserve(values);
    for (Part &part : parts) {
        writer.ring(part.outline);
        Ring().swap(part.outline);
        for (Ring &hole : part.holes) {
            writer.ring(hole);
            Ring().swap(hole);
        }
        writer.endPart();
    }
    return out;
}

} // namespace orvada::antimeridian
