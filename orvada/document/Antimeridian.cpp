#include "Antimeridian.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvada::antimeridian {

// The idea: a ring is first unwrapped into one continuous run of longitudes, each edge at most
// half way round; the run is then walked once, edge by edge, and every vertex goes to the
// 360-degree band it lies in (band k covers [360k - 180, 360k + 180]), with the point where an
// edge crosses from one band into the next given to both. What a band gets is the ring clipped
// to that band, the stretches outside it replaced by a stretch along its edge, as a clip of the
// whole ring against each band would give, but in one walk: the cost follows the edges and
// their crossings, not the number of bands times the edges.

namespace {

    using Ring = std::vector<double>;

    // Of a ring of x, y pairs, closed or not.
    double ringArea(const Ring &ring)
    {
        const std::size_t n = ring.size() / 2;
        double a = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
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
        const std::size_t edges = closed ? n : n - 1;
        for (std::size_t i = 0; i < edges; ++i) {
            const std::size_t j = (i + 1) % n;
            const double ax = u[2 * i], ay = u[2 * i + 1], bx = u[2 * j], by = u[2 * j + 1];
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
        }
        return bands;
    }

    // A band's part of a ring, shifted back into [-180, 180] and closed; nothing when it holds
    // no area.
    Ring piece(Ring ring, long long band)
    {
        if (ring.size() < 6)
            return {};
        shiftX(ring, -360.0 * double(band));
        if (!(std::abs(ringArea(ring)) > 1e-12))
            return {};
        if (ring[0] != ring[ring.size() - 2] || ring[1] != ring[ring.size() - 1])
            ring.insert(ring.end(), { ring[0], ring[1] });
        return ring;
    }

    class Writer
    {
    public:
        explicit Writer(CutGeometry &out) : m_out(out) { }

        void ring(const Ring &xy)
        {
            m_out.xy.insert(m_out.xy.end(), xy.begin(), xy.end());
            m_out.ringEnd.push_back(std::uint32_t(m_out.xy.size() / 2));
        }
        void endPart() { m_out.partRingEnd.push_back(std::uint32_t(m_out.ringEnd.size())); }

    private:
        CutGeometry &m_out;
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

    // A ring as given, without its closing vertex when it has one.
    Ring openRing(std::span<const double> xy)
    {
        Ring ring = placeable(xy);
        if (ring.size() >= 4 && ring[0] == ring[ring.size() - 2]
            && ring[1] == ring[ring.size() - 1])
            ring.resize(ring.size() - 2);
        return ring;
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

CutGeometry cutLine(std::span<const double> line)
{
    CutGeometry out;
    Writer writer(out);
    const Ring u = unwrapped(placeable(line));
    if (u.size() < 2)
        return out;
    Bands bands;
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
                const double edge = 360.0 * (east ? from : to) + 180;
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

CutGeometry cutPolygon(std::span<const double> xy, std::span<const std::uint32_t> ringEnd)
{
    CutGeometry out;
    Writer writer(out);
    std::vector<Ring> rings;
    std::uint32_t start = 0;
    for (const std::uint32_t end : ringEnd) {
        Ring ring = openRing(xy.subspan(2 * std::size_t(start), 2 * std::size_t(end - start)));
        start = end;
        if (ring.size() < 6)
            continue;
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

    std::vector<Bands> split;
    long long lowest = std::numeric_limits<long long>::max(), highest = -lowest;
    for (const Ring &u : rings) {
        split.push_back(splitIntoBands(u, true));
        lowest = std::min(lowest, split.back().first);
        highest = std::max(highest, split.back().first + (long long)split.back().rings.size() - 1);
    }
    auto pieceIn = [&](std::size_t r, long long band) -> Ring {
        const Bands &b = split[r];
        if (band < b.first || band >= b.first + (long long)b.rings.size())
            return {};
        return piece(b.rings[std::size_t(band - b.first)], band);
    };
    if (roundPole) {
        // One part: a ring round the pole covers every longitude in one piece, so every other
        // piece lies within it, whichever band it came from. Which ring is the outline and
        // which a hole is not to be trusted here (nor needed: holes are cut by winding), so
        // every piece with an area is kept, ring by ring.
        for (std::size_t r = 0; r < split.size(); ++r) {
            for (long long band = lowest; band <= highest; ++band) {
                if (const Ring p = pieceIn(r, band); !p.empty())
                    writer.ring(p);
            }
        }
        if (!out.ringEnd.empty())
            writer.endPart();
        return out;
    }
    for (long long band = lowest; band <= highest; ++band) {
        auto pieceOf = [&](std::size_t r) -> Ring {
            const Bands &b = split[r];
            if (band < b.first || band >= b.first + (long long)b.rings.size())
                return {};
            return piece(b.rings[std::size_t(band - b.first)], band);
        };
        if (roundPole)
            continue;
        const Ring outer = pieceOf(0);
        if (outer.empty())
            continue;
        writer.ring(outer);
        for (std::size_t h = 1; h < split.size(); ++h) {
            if (const Ring hole = pieceOf(h); !hole.empty())
                writer.ring(hole);
        }
        writer.endPart();
    }
    return out;
}

} // namespace orvada::antimeridian
