#include "Antimeridian.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvada::antimeridian {

namespace {

    using Ring = std::vector<double>;

    // Of a closed ring of x, y pairs.
    double ringArea(const Ring &ring)
    {
        double a = 0;
        for (std::size_t i = 2; i + 1 < ring.size(); i += 2)
            a += ring[i - 2] * ring[i + 1] - ring[i] * ring[i - 1];
        return a / 2;
    }

    Ring unwrap(const Ring &ring)
    {
        Ring out(ring);
        double shift = 0;
        for (std::size_t i = 2; i + 1 < out.size(); i += 2) {
            const double dx = ring[i] - ring[i - 2];
            if (dx > 180)
                shift -= 360;
            else if (dx < -180)
                shift += 360;
            out[i] = ring[i] + shift;
        }
        return out;
    }

    // Sutherland-Hodgman against x >= lo, then x <= hi; the result is closed.
    Ring clipToBand(const Ring &ring, double lo, double hi)
    {
        auto clip = [](const Ring &in, double edge, bool keepAbove) {
            Ring out;
            const std::size_t n = in.size() / 2;
            if (n == 0)
                return out;
            auto inside = [&](double x) { return keepAbove ? x >= edge : x <= edge; };
            for (std::size_t i = 0; i < n; ++i) {
                const double ax = in[2 * i], ay = in[2 * i + 1];
                const double bx = in[2 * ((i + 1) % n)], by = in[2 * ((i + 1) % n) + 1];
                if (inside(ax)) {
                    out.push_back(ax);
                    out.push_back(ay);
                }
                if (inside(ax) != inside(bx)) {
                    const double t = (edge - ax) / (bx - ax);
                    out.push_back(edge);
                    out.push_back(ay + t * (by - ay));
                }
            }
            return out;
        };
        Ring open(ring);
        if (open.size() >= 4 && open[0] == open[open.size() - 2]
            && open[1] == open[open.size() - 1])
            open.resize(open.size() - 2);
        Ring out = clip(clip(open, lo, true), hi, false);
        if (!out.empty()) {
            out.push_back(out[0]);
            out.push_back(out[1]);
        }
        return out;
    }

    class Writer
    {
    public:
        explicit Writer(CutGeometry &out) : m_out(out) { }

        void ring(const Ring &xy, double shift = 0)
        {
            for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
                m_out.xy.push_back(xy[i] - shift);
                m_out.xy.push_back(xy[i + 1]);
            }
            m_out.ringEnd.push_back(std::uint32_t(m_out.xy.size() / 2));
        }
        void endPart() { m_out.partRingEnd.push_back(std::uint32_t(m_out.ringEnd.size())); }

    private:
        CutGeometry &m_out;
    };

    std::vector<Ring> ringsOf(std::span<const double> xy, std::span<const std::uint32_t> ringEnd)
    {
        std::vector<Ring> rings;
        std::uint32_t start = 0;
        for (const std::uint32_t end : ringEnd) {
            rings.emplace_back(
                xy.begin() + 2 * std::ptrdiff_t(start), xy.begin() + 2 * std::ptrdiff_t(end));
            start = end;
        }
        return rings;
    }

} // namespace

bool jumps(std::span<const double> xy, std::span<const std::uint32_t> ringEnd)
{
    std::uint32_t start = 0;
    for (const std::uint32_t end : ringEnd) {
        for (std::size_t v = std::size_t(start) + 1; v < end; ++v) {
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
    if (line.size() < 2)
        return out;
    Ring piece { line[0], line[1] };
    for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
        const double ax = line[i - 2], ay = line[i - 1], bx = line[i], by = line[i + 1];
        if (std::abs(bx - ax) > 180) {
            const double edge = ax > 0 ? 180 : -180;
            const double unwrappedB = bx + (ax > 0 ? 360 : -360);
            const double t = (edge - ax) / (unwrappedB - ax);
            const double y = ay + t * (by - ay);
            piece.insert(piece.end(), { edge, y });
            writer.ring(piece);
            writer.endPart();
            piece = { -edge, y };
        }
        piece.insert(piece.end(), { bx, by });
    }
    writer.ring(piece);
    writer.endPart();
    return out;
}

CutGeometry cutPolygon(std::span<const double> xy, std::span<const std::uint32_t> ringEnd)
{
    CutGeometry out;
    Writer writer(out);
    const std::vector<Ring> rings = ringsOf(xy, ringEnd);
    if (rings.empty())
        return out;
    std::vector<Ring> unwrapped;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool roundPole = false;
    for (const auto &ring : rings) {
        unwrapped.push_back(unwrap(ring));
        auto &u = unwrapped.back();
        if (u.size() >= 4 && std::abs(u[u.size() - 2] - u[0]) > 180) {
            double latitude = 0;
            for (std::size_t i = 1; i < u.size(); i += 2)
                latitude += u[i];
            const double pole = latitude < 0 ? -90 : 90;
            const double end = u[u.size() - 2], start = u[0];
            u.insert(u.end(), { end, pole, start, pole });
            roundPole = true;
        }
        for (std::size_t i = 0; i < u.size(); i += 2) {
            lo = std::min(lo, u[i]);
            hi = std::max(hi, u[i]);
        }
    }
    out.closedRoundPole = roundPole;
    const int firstBand = int(std::floor((lo + 180) / 360));
    const int lastBand = int(std::ceil((hi + 180) / 360)) - 1;
    for (int band = firstBand; band <= lastBand; ++band) {
        const double shift = 360.0 * band;
        if (roundPole) {
            // Which ring is the outline and which a hole is not to be trusted here (nor
            // needed: overlaps are drawn once and holes cut by winding): every piece with an
            // area is kept, in order.
            bool any = false;
            for (const auto &u : unwrapped) {
                const Ring piece = clipToBand(u, shift - 180, shift + 180);
                if (piece.size() >= 8 && std::abs(ringArea(piece)) > 1e-12) {
                    writer.ring(piece, shift);
                    any = true;
                }
            }
            if (any)
                writer.endPart();
            continue;
        }
        const Ring outer = clipToBand(unwrapped[0], shift - 180, shift + 180);
        if (outer.size() < 6)
            continue;
        writer.ring(outer, shift);
        for (std::size_t h = 1; h < unwrapped.size(); ++h) {
            const Ring hole = clipToBand(unwrapped[h], shift - 180, shift + 180);
            if (hole.size() >= 6)
                writer.ring(hole, shift);
        }
        writer.endPart();
    }
    return out;
}

} // namespace orvada::antimeridian
