#include "GeoPackageGeometry.h"

#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/geometry/GeometryCodes.h"
#include "orvada/document/geometry/PagedAllocator.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace orvada {

namespace {

    // Deeper collections than any real data nests are OGR's to judge.
    constexpr int MaxDepth = 16;

    using namespace geometry_code;

    // A forward reader over the blob's bytes that never reads past its end.
    struct Cursor
    {
        const std::uint8_t *p;
        const std::uint8_t *end;
        // Set for a blob whose pages may go back to the system once read: where they went
        // back to so far, and the whole blob's bytes.
        const std::uint8_t *released = nullptr;
        std::size_t pagedBytes = 0;

        // Gives back what was read, a megabyte or more at a time: a giant's blob is not held
        // whole while its rings are written, and cut.
        void release()
        {
            constexpr std::size_t Step = std::size_t(1) << 20;
            if (released && std::size_t(p - released) >= Step) {
                releasePages(released, pagedBytes, released, p);
                released = p;
            }
        }

        std::size_t left() const { return std::size_t(end - p); }
        bool skip(std::size_t n)
        {
            if (left() < n)
                return false;
            p += n;
            return true;
        }
        bool u8(std::uint8_t &v)
        {
            if (left() < 1)
                return false;
            v = *p++;
            return true;
        }
        bool u32(bool little, std::uint32_t &v)
        {
            if (left() < 4)
                return false;
            std::memcpy(&v, p, 4);
            if (little != (std::endian::native == std::endian::little))
                v = __builtin_bswap32(v);
            p += 4;
            return true;
        }
    };

    double f64(const std::uint8_t *p, bool little)
    {
        std::uint64_t bits;
        std::memcpy(&bits, p, 8);
        if (little != (std::endian::native == std::endian::little))
            bits = __builtin_bswap64(bits);
        return std::bit_cast<double>(bits);
    }

    // A geometry's header: its byte order, its kind and how many doubles a point holds.
    struct Header
    {
        bool little = true;
        std::uint32_t type = 0;
        std::size_t dimensions = 2;
    };

    bool readHeader(Cursor &c, Header &h)
    {
        std::uint8_t order = 0;
        std::uint32_t code = 0;
        if (!c.u8(order) || order > 1)
            return false;
        h.little = order == 1;
        if (!c.u32(h.little, code))
            return false;
        // Z as the ISO thousands or the old high bit; anything else flagged is OGR's.
        bool z = (code & 0x80000000u) != 0;
        code &= ~0x80000000u;
        if (code > 3999)
            return false;
        const std::uint32_t thousands = code / 1000;
        h.type = code % 1000;
        z = z || thousands == 1 || thousands == 3;
        const bool m = thousands == 2 || thousands == 3;
        h.dimensions = 2 + (z ? 1 : 0) + (m ? 1 : 0);
        return h.type >= Point && h.type <= GeometryCollection;
    }

    // Walks one geometry; with writer, writes it as addOgrGeometry does. Without, checks
    // that it can: every count within the bytes left, only the kinds above, members of the
    // kinds their collection holds, no empty point. Returns false where it cannot.
    // counted, while checking, gets the points it would write.
    bool walk(Cursor &c, ChunkWriter *w, int depth, std::uint32_t requiredType = 0,
        std::uint64_t *counted = nullptr)
    {
        Header h;
        if (depth > MaxDepth || !readHeader(c, h) || (requiredType && h.type != requiredType))
            return false;
        const std::size_t pointBytes = 8 * h.dimensions;
        // Reads n points into the writer, or checks they are there.
        auto points = [&](std::uint32_t n) {
            if (c.left() / pointBytes < n)
                return false;
            if (!w && counted)
                *counted += n;
            if (w && n > 0) {
                double *xy = w->appendVertices(n);
                if (h.dimensions == 2 && h.little == (std::endian::native == std::endian::little))
                    std::memcpy(xy, c.p, std::size_t(n) * 16);
                else {
                    for (std::uint32_t i = 0; i < n; ++i) {
                        xy[2 * i] = f64(c.p + i * pointBytes, h.little);
                        xy[2 * i + 1] = f64(c.p + i * pointBytes + 8, h.little);
                    }
                }
            }
            c.p += std::size_t(n) * pointBytes;
            return true;
        };
        switch (h.type) {
        case Point: {
            if (c.left() < pointBytes)
                return false;
            const double x = f64(c.p, h.little), y = f64(c.p + 8, h.little);
            if (std::isnan(x) || std::isnan(y))
                return false; // OGR's idea of an empty point
            if (!points(1))
                return false;
            if (w) {
                w->endRing();
                w->endPart(PartKind::Points);
            }
            return true;
        }
        case LineString: {
            std::uint32_t n = 0;
            if (!c.u32(h.little, n) || !points(n))
                return false;
            if (w) {
                w->endRing();
                w->endPart(PartKind::Line);
            }
            return true;
        }
        case Polygon: {
            std::uint32_t rings;
            if (!c.u32(h.little, rings) || c.left() / 4 < rings)
                return false;
            // A polygon whose rings hold no points is empty, and OGR skips it.
            const std::uint8_t *start = c.p;
            std::uint64_t all = 0;
            for (std::uint32_t r = 0; r < rings; ++r) {
                std::uint32_t n = 0;
                if (!c.u32(h.little, n) || c.left() / pointBytes < n)
                    return false;
                all += n;
                c.p += std::size_t(n) * pointBytes;
            }
            if (!w && counted)
                *counted += all;
            if (!w || all == 0)
                return true;
            c.p = start;
            for (std::uint32_t r = 0; r < rings; ++r) {
                std::uint32_t n = 0;
                c.u32(h.little, n);
                points(n);
                w->endRing();
                c.release();
            }
            w->endPart(PartKind::Polygon);
            return true;
        }
        case MultiPoint: {
            std::uint32_t n = 0;
            if (!c.u32(h.little, n) || c.left() / 5 < n)
                return false;
            for (std::uint32_t i = 0; i < n; ++i) {
                // Each member a point with its own header, written into the one ring.
                Header member;
                if (!readHeader(c, member) || member.type != Point
                    || c.left() < 8 * member.dimensions)
                    return false;
                const double x = f64(c.p, member.little), y = f64(c.p + 8, member.little);
                if (std::isnan(x) || std::isnan(y))
                    return false;
                if (w)
                    w->addVertex(x, y);
                else if (counted)
                    ++*counted;
                c.p += 8 * member.dimensions;
            }
            if (w) {
                w->endRing();
                w->endPart(PartKind::Points);
            }
            return true;
        }
        case MultiLineString:
        case MultiPolygon:
        case GeometryCollection: {
            std::uint32_t n = 0;
            if (!c.u32(h.little, n) || c.left() / 5 < n)
                return false;
            const std::uint32_t memberType = h.type == MultiLineString ? std::uint32_t(LineString)
                : h.type == MultiPolygon                               ? std::uint32_t(Polygon)
                                                                       : 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (!walk(c, w, depth + 1, memberType, counted))
                    return false;
            }
            return true;
        }
        default:
            return false;
        }
    }

} // namespace

BlobRead addGeoPackageGeometry(
    ChunkWriter &writer, const std::uint8_t *blob, std::size_t size, bool releaseAsRead)
{
    // The header: "GP", version 0, flags, the coordinate system's id and an envelope.
    if (!blob || size < 8 || blob[0] != 'G' || blob[1] != 'P' || blob[2] != 0)
        return BlobRead::LeftToOgr;
    const std::uint8_t flags = blob[3];
    const int envelope = (flags >> 1) & 7;
    // Empty, or of the extension's own kinds: OGR's to read.
    if ((flags & 0x30) != 0 || envelope > 4)
        return BlobRead::LeftToOgr;
    static constexpr std::size_t EnvelopeBytes[] = { 0, 32, 48, 48, 64 };
    Cursor c { blob + 8, blob + size };
    if (!c.skip(EnvelopeBytes[envelope]))
        return BlobRead::LeftToOgr;
    // Checked whole first, so that a blob OGR must read has left nothing in the writer, and
    // counted, so that one past the bounds asks for none of its memory.
    Cursor check = c;
    std::uint64_t points = 0;
    if (!walk(check, nullptr, 0, 0, &points))
        return BlobRead::LeftToOgr;
    writer.prepay(std::size_t(points));
    if (releaseAsRead) {
        c.released = blob;
        c.pagedBytes = size;
    }
    walk(c, &writer, 0);
    return BlobRead::Read;
}

} // namespace orvada
