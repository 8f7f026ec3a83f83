#include "FlatGeobufGeometry.h"

#include "FlatBuffer.h"
#include "orvada/base/GuardedFile.h"
#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/geometry/GeometryCodes.h"

#include <QFile>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvada {

namespace {

    // The format is little-endian throughout; elsewhere OGR reads it.
    constexpr bool LittleEndian = std::endian::native == std::endian::little;

    // A header larger than OGR accepts is refused by OGR when it opens the file.
    constexpr std::uint32_t MaxHeaderBytes = 10 * 1024 * 1024;
    // Points more than OGR takes in one geometry are OGR's to refuse.
    constexpr std::uint32_t MaxPointsInGeometry = std::uint32_t(1) << 26;
    // Bytes read from the file at once, into a block each for the index and the features.
    constexpr std::size_t BlockBytes = std::size_t(1) << 20;

    using namespace geometry_code;
    using namespace flatbuffer;

    // Fields by their places in the vtables of the format's schema.
    enum HeaderField : std::uint16_t {
        HeaderGeometryType = 8,
        HeaderHasZ = 10,
        HeaderHasM = 12,
        HeaderColumns = 18,
        HeaderFeaturesCount = 20,
        HeaderIndexNodeSize = 22
    };
    enum FeatureField : std::uint16_t {
        FeatureGeometry = 4,
        FeatureProperties = 6,
        FeatureColumns = 8
    };
    enum GeometryField : std::uint16_t {
        GeometryEnds = 4,
        GeometryXy = 6,
        GeometryZ = 8,
        GeometryM = 10,
        GeometryT = 12,
        GeometryTm = 14,
        GeometryKind = 16,
        GeometryParts = 18
    };

    // A geometry table's vectors and kind, as far as the walk uses them.
    struct Geometry
    {
        std::size_t ends = 0, xy = 0, z = 0, m = 0, parts = 0;
        std::uint32_t endCount = 0, xyCount = 0, zCount = 0, mCount = 0, partCount = 0;
        std::uint8_t type = 0;
    };

    // Checks a geometry table and everything it holds as the format's verifier does.
    bool verifyGeometry(Flat &f, std::size_t at, int depth)
    {
        if (!f.table(at, depth))
            return false;
        std::size_t first;
        std::uint32_t count;
        static constexpr std::pair<std::uint16_t, std::size_t> Vectors[]
            = { { GeometryEnds, 4 }, { GeometryXy, 8 }, { GeometryZ, 8 }, { GeometryM, 8 },
                  { GeometryT, 8 }, { GeometryTm, 8 } };
        for (const auto &[place, bytes] : Vectors) {
            if (!f.vector(at, place, bytes, first, count))
                return false;
        }
        if (const std::size_t kind = f.field(at, GeometryKind); kind && !f.in(kind, 1))
            return false;
        if (!f.vector(at, GeometryParts, 4, first, count))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t element = first + 4 * std::size_t(i);
            if (!verifyGeometry(f, element + f.get<std::uint32_t>(element), depth + 1))
                return false;
        }
        return true;
    }

    Geometry geometryAt(const Flat &f, std::size_t at)
    {
        Geometry g;
        f.vector(at, GeometryEnds, 4, g.ends, g.endCount);
        f.vector(at, GeometryXy, 8, g.xy, g.xyCount);
        f.vector(at, GeometryZ, 8, g.z, g.zCount);
        f.vector(at, GeometryM, 8, g.m, g.mCount);
        f.vector(at, GeometryParts, 4, g.parts, g.partCount);
        if (const std::size_t kind = f.field(at, GeometryKind))
            g.type = f.get<std::uint8_t>(kind);
        return g;
    }

    struct Walk
    {
        const Flat &f;
        const FlatGeobufHeader &h;
        ChunkWriter *w; // null: only check that it can be written
        std::uint64_t *counted = nullptr; // while checking, gets the points it would write

        double x(const Geometry &g, std::uint32_t point) const
        {
            return f.get<double>(g.xy + 16 * std::size_t(point));
        }
        double y(const Geometry &g, std::uint32_t point) const
        {
            return f.get<double>(g.xy + 16 * std::size_t(point) + 8);
        }
        // Whether the points [first, end) are there in every dimension OGR reads.
        bool present(const Geometry &g, std::uint32_t end) const
        {
            return end <= g.xyCount / 2 && (!h.hasZ || (g.z && end <= g.zCount))
                && (!h.hasM || (g.m && end <= g.mCount));
        }
        void points(const Geometry &g, std::uint32_t first, std::uint32_t end) const
        {
            if (!w && counted && end > first)
                *counted += end - first;
            if (w && end > first) {
                double *xy = w->appendVertices(end - first);
                std::memcpy(
                    xy, f.b + g.xy + 16 * std::size_t(first), 16 * std::size_t(end - first));
            }
        }
        // One ring or line per end, [previous end, end); false where OGR reports an error.
        bool rings(const Geometry &g, PartKind kind) const
        {
            std::uint32_t start = 0;
            for (std::uint32_t i = 0; i < g.endCount; ++i) {
                const std::uint32_t end = f.get<std::uint32_t>(g.ends + 4 * std::size_t(i));
                if (end < start || !present(g, end))
                    return false;
                start = end;
            }
            // OGR reads a polygon of no points as an error.
            if (kind == PartKind::Polygon && start == 0)
                return false;
            if (!w) {
                if (counted)
                    *counted += start;
                return true;
            }
            start = 0;
            for (std::uint32_t i = 0; i < g.endCount; ++i) {
                const std::uint32_t end = f.get<std::uint32_t>(g.ends + 4 * std::size_t(i));
                points(g, start, end);
                w->endRing();
                if (kind == PartKind::Line)
                    w->endPart(kind);
                start = end;
            }
            if (kind == PartKind::Polygon)
                w->endPart(kind);
            return true;
        }

        bool geometry(std::size_t at, std::uint8_t type, int depth) const
        {
            if (depth > MaxDepth)
                return false;
            const Geometry g = geometryAt(f, at);
            if (type == MultiPolygon || type == GeometryCollection) {
                if (!g.parts)
                    return false;
                for (std::uint32_t i = 0; i < g.partCount; ++i) {
                    const std::size_t element = g.parts + 4 * std::size_t(i);
                    const std::size_t part = element + f.get<std::uint32_t>(element);
                    const std::uint8_t partType
                        = type == MultiPolygon ? std::uint8_t(Polygon) : geometryAt(f, part).type;
                    if (!geometry(part, partType, depth + 1))
                        return false;
                }
                return true;
            }
            if (!g.xy || (h.hasZ && !g.z) || (h.hasM && !g.m)
                || g.xyCount >= 2 * MaxPointsInGeometry)
                return false;
            const std::uint32_t all = g.xyCount / 2;
            switch (type) {
            case Point:
                // OGR's idea of an empty point is its own, and it reads past a lone number.
                if (all == 0 || !present(g, 1) || std::isnan(x(g, 0)) || std::isnan(y(g, 0)))
                    return false;
                points(g, 0, 1);
                if (w) {
                    w->endRing();
                    w->endPart(PartKind::Points);
                }
                return true;
            case MultiPoint:
                if (all == 0 || !present(g, all))
                    return false;
                for (std::uint32_t i = 0; i < all; ++i) {
                    if (std::isnan(x(g, i)) || std::isnan(y(g, i)))
                        return false;
                }
                points(g, 0, all);
                if (w) {
                    w->endRing();
                    w->endPart(PartKind::Points);
                }
                return true;
            case LineString:
                if (!present(g, all))
                    return false;
                points(g, 0, all);
                if (w) {
                    w->endRing();
                    w->endPart(PartKind::Line);
                }
                return true;
            case MultiLineString:
                // A line for each end, however few; OGR refuses lines without ends.
                return g.ends && rings(g, PartKind::Line);
            case Polygon:
                // Fewer than two ends: one ring of all the points.
                if (g.endCount < 2) {
                    if (!present(g, all))
                        return false;
                    if (all == 0)
                        return true; // empty: OGR writes nothing of it
                    points(g, 0, all);
                    if (w) {
                        w->endRing();
                        w->endPart(PartKind::Polygon);
                    }
                    return true;
                }
                return rings(g, PartKind::Polygon);
            default:
                return false; // curves, surfaces, triangles, unknown kinds: OGR's
            }
        }
    };

} // namespace

namespace {

    // The header's columns, each a table of its name (a string) and type (a byte).
    bool readColumns(Flat &f, std::size_t root, std::vector<FlatGeobufColumn> &columns)
    {
        enum ColumnField : std::uint16_t { ColumnName = 4, ColumnType = 6 };
        std::size_t first = 0;
        std::uint32_t count = 0;
        if (!f.vector(root, HeaderColumns, 4, first, count))
            return false;
        columns.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::size_t column = 0, name = 0;
            std::uint32_t length = 0;
            if (!f.offset(first + 4 * std::size_t(i), column) || !f.table(column, 1)
                || !f.vector(column, ColumnName, 1, name, length))
                return false;
            FlatGeobufColumn c;
            c.name.assign(reinterpret_cast<const char *>(f.b + name), length);
            if (const std::size_t type = f.field(column, ColumnType)) {
                if (!f.in(type, 1))
                    return false;
                c.type = f.get<std::uint8_t>(type);
            }
            columns.push_back(std::move(c));
        }
        return true;
    }

} // namespace

bool readFlatGeobufHeader(
    const std::uint8_t *bytes, std::size_t size, std::uint64_t fileBytes, FlatGeobufHeader &header)
{
    static constexpr std::uint8_t Magic[] = { 'f', 'g', 'b', 3, 'f', 'g', 'b' };
    if (!LittleEndian || size < 12 || fileBytes < size || std::memcmp(bytes, Magic, 7) != 0)
        return false;
    const auto headerBytes = load<std::uint32_t>(bytes + 8);
    if (headerBytes > MaxHeaderBytes || size - 12 < headerBytes)
        return false;
    Flat f { bytes + 12, headerBytes };
    std::size_t root = 0;
    if (!f.offset(0, root) || !f.table(root, 0))
        return false;
    FlatGeobufHeader h;
    auto byte = [&](std::uint16_t place, std::uint8_t fallback, std::uint8_t &into) {
        const std::size_t at = f.field(root, place);
        if (at && !f.in(at, 1))
            return false;
        into = at ? f.get<std::uint8_t>(at) : fallback;
        return true;
    };
    std::uint8_t z = 0, m = 0;
    if (!byte(HeaderGeometryType, 0, h.geometryType) || !byte(HeaderHasZ, 0, z)
        || !byte(HeaderHasM, 0, m))
        return false;
    h.hasZ = z != 0;
    h.hasM = m != 0;
    if (!readColumns(f, root, h.columns))
        return false;
    if (const std::size_t at = f.field(root, HeaderFeaturesCount)) {
        if (!f.scalarAt<std::uint64_t>(at))
            return false;
        h.featureCount = f.get<std::uint64_t>(at);
    }
    h.indexNodeSize = 16;
    if (const std::size_t at = f.field(root, HeaderIndexNodeSize)) {
        if (!f.scalarAt<std::uint16_t>(at))
            return false;
        h.indexNodeSize = f.get<std::uint16_t>(at);
    }
    h.indexStart = 12 + std::uint64_t(headerBytes);
    if (h.indexNodeSize > 0) {
        // The packed tree: the leaves, then each level above them, up to the root, 40 bytes a
        // node. This reader takes the tree of the default node size only, as OGR lays it out.
        if (h.indexNodeSize < 2 || h.featureCount == 0)
            return false;
        // A file cut inside its index (a broken download), or whose header counts more
        // features than an index in the file could hold: OGR reads none of it.
        const std::uint64_t room = fileBytes - h.indexStart;
        if (h.featureCount > room / 40) {
            header = h;
            header.indexPastEnd = true;
            return false;
        }
        std::uint64_t level = h.featureCount, nodes = level;
        do {
            level = (level + h.indexNodeSize - 1) / h.indexNodeSize;
            nodes += level;
        } while (level != 1);
        h.indexBytes = nodes * 40;
        if (h.indexBytes > room) {
            header = h;
            header.indexPastEnd = true;
            return false;
        }
        if (h.indexNodeSize != 16)
            return false;
    }
    h.featuresStart = h.indexStart + h.indexBytes;
    if (h.featuresStart > fileBytes)
        return false;
    header = h;
    return true;
}

namespace {

    // Reads the feature into the writer, or with none only checks that it can.
    BlobRead readFeature(ChunkWriter *writer, const std::uint8_t *feature, std::size_t size,
        const FlatGeobufHeader &header)
    {
        if (!LittleEndian || !feature || size >= MaxBufferBytes)
            return BlobRead::LeftToOgr;
        Flat f { feature, size };
        std::size_t root = 0, first = 0, geometry = 0;
        std::uint32_t count = 0;
        // Verified whole, as OGR verifies it, but for the columns of a feature's own schema,
        // which this reader leaves to OGR.
        if (!f.offset(0, root) || !f.table(root, 1) || f.field(root, FeatureColumns) != 0
            || !f.vector(root, FeatureProperties, 1, first, count))
            return BlobRead::LeftToOgr;
        const std::size_t field = f.field(root, FeatureGeometry);
        if (field == 0)
            return BlobRead::Read; // no geometry: nothing to draw
        if (!f.offset(field, geometry) || !verifyGeometry(f, geometry, 2))
            return BlobRead::LeftToOgr;
        const std::uint8_t type
            = header.geometryType != Unknown ? header.geometryType : geometryAt(f, geometry).type;
        // Checked whole first, so that a feature OGR must read has left nothing in the writer,
        // and counted, so that one past the bounds asks for none of its memory.
        std::uint64_t points = 0;
        if (!Walk { f, header, nullptr, &points }.geometry(geometry, type, 2))
            return BlobRead::LeftToOgr;
        if (writer) {
            writer->prepay(std::size_t(points));
            Walk { f, header, writer }.geometry(geometry, type, 2);
        }
        return BlobRead::Read;
    }

    // The format's own verifier nests tables at most this deep.
    constexpr int VerifierDepth = 64;

    // The points of a geometry table and of every part it reaches, each part as often as it
    // is reached; false where a table or vector does not verify.
    bool countPoints(Flat &f, std::size_t at, int depth, std::uint64_t &points)
    {
        if (!f.table(at, depth, VerifierDepth))
            return false;
        std::size_t first;
        std::uint32_t count;
        if (!f.vector(at, GeometryXy, 8, first, count))
            return false;
        points += count / 2;
        if (!f.vector(at, GeometryParts, 4, first, count))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t element = first + 4 * std::size_t(i);
            std::size_t part = 0;
            if (!f.offset(element, part) || !countPoints(f, part, depth + 1, points))
                return false;
        }
        return true;
    }

} // namespace

std::uint64_t flatGeobufFeaturePoints(const std::uint8_t *feature, std::size_t size)
{
    if (!LittleEndian || !feature || size >= MaxBufferBytes)
        return 0;
    Flat f { feature, size };
    std::size_t root = 0, geometry = 0;
    if (!f.offset(0, root) || !f.table(root, 1, VerifierDepth))
        return 0;
    const std::size_t field = f.field(root, FeatureGeometry);
    std::uint64_t points = 0;
    if (field == 0 || !f.offset(field, geometry) || !countPoints(f, geometry, 2, points))
        return 0;
    return points;
}

BlobRead addFlatGeobufFeature(ChunkWriter &writer, const std::uint8_t *feature, std::size_t size,
    const FlatGeobufHeader &header)
{
    return readFeature(&writer, feature, size, header);
}

bool isFlatGeobufFeatureReadable(
    const std::uint8_t *feature, std::size_t size, const FlatGeobufHeader &header)
{
    return readFeature(nullptr, feature, size, header) == BlobRead::Read;
}

FlatGeobufFile::FlatGeobufFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Through the engine's guard: a regular file, checked on what was opened, never a device or
    // a pipe that could block.
    m_fd = openRegularFile(name.constData(), O_RDONLY);
    struct stat st;
    if (m_fd < 0) {
        m_why = errno == EPERM || errno == EISDIR ? QStringLiteral("is not a regular file")
                                                  : QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::fstat(m_fd, &st) != 0 || st.st_size < 0) {
        m_why = QStringLiteral("is not a regular file");
        return;
    }
    m_size = std::uint64_t(st.st_size);
    openHeader();
}

FlatGeobufFile::FlatGeobufFile(const std::uint8_t *bytes, std::size_t size)
    : m_memory(bytes), m_size(size)
{
    openHeader();
}

FlatGeobufFile::~FlatGeobufFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FlatGeobufFile::openHeader()
{
    const std::uint8_t *start = fetch(m_features, 0, 12);
    if (!start) {
        m_why = QStringLiteral("is too short");
        return;
    }
    const std::size_t headerBytes
        = std::min<std::uint32_t>(load<std::uint32_t>(start + 8), MaxHeaderBytes + 1);
    const std::uint8_t *bytes = fetch(m_features, 0, std::size_t(12) + headerBytes);
    FlatGeobufHeader header;
    if (!bytes || !readFlatGeobufHeader(bytes, 12 + headerBytes, m_size, header)) {
        if (header.indexPastEnd) {
            m_cutShort = true;
            m_why = QStringLiteral("is cut short: the index of the %L1 features its header "
                                   "counts would end past the file's %L2 bytes")
                        .arg(header.featureCount)
                        .arg(m_size);
        } else {
            m_why = QStringLiteral("has a header this reader does not take");
        }
        return;
    }
    m_header = header;
    m_open = true;
}

const std::uint8_t *FlatGeobufFile::fetch(Block &block, std::uint64_t offset, std::size_t length)
{
    if (offset > m_size || length > m_size - offset)
        return nullptr;
    if (m_memory)
        return m_memory + offset;
    if (offset >= block.start && offset - block.start <= block.filled
        && length <= block.filled - (offset - block.start))
        return block.bytes.data() + (offset - block.start);
    // A block from offset on, as large as the bytes asked for if they are more: a giant
    // feature is read whole, into memory that goes back to the system when the next block
    // is read.
    const std::size_t want
        = std::size_t(std::min<std::uint64_t>(std::max(length, BlockBytes), m_size - offset));
    // No larger than a small file.
    const std::size_t capacity
        = std::max(want, std::size_t(std::min<std::uint64_t>(BlockBytes, m_size)));
    if (block.bytes.size() != capacity) {
        decltype(block.bytes)().swap(block.bytes);
        block.bytes.resize(capacity);
    }
    block.start = offset;
    block.filled = 0;
    while (block.filled < want) {
        const ssize_t n = ::pread(m_fd, block.bytes.data() + block.filled, want - block.filled,
            off_t(offset + block.filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the file shrank, or cannot be read: OGR says what
        block.filled += std::size_t(n);
    }
    return length <= block.filled ? block.bytes.data() : nullptr;
}

bool FlatGeobufFile::featureOffset(std::uint64_t index, std::uint64_t &offset)
{
    const FlatGeobufHeader &h = m_header;
    if (!m_open || h.indexNodeSize == 0 || index >= h.featureCount)
        return false;
    // The leaves are the tree's last nodes, in the features' order; a node ends with the
    // offset of its feature from the first.
    const std::uint64_t leaf = h.indexStart + h.indexBytes - (h.featureCount - index) * 40;
    const std::uint8_t *p = fetch(m_index, leaf + 32, 8);
    if (!p)
        return false;
    const auto relative = load<std::uint64_t>(p);
    if (relative > m_size - h.featuresStart)
        return false;
    offset = h.featuresStart + relative;
    return true;
}

bool FlatGeobufFile::feature(
    std::uint64_t offset, const std::uint8_t *&bytes, std::size_t &size, std::uint64_t &next)
{
    const std::uint8_t *prefix = m_open ? fetch(m_features, offset, 4) : nullptr;
    if (!prefix)
        return false;
    const auto length = load<std::uint32_t>(prefix);
    if (length >= MaxBufferBytes)
        return false;
    const std::uint8_t *all = fetch(m_features, offset, std::size_t(4) + length);
    if (!all)
        return false;
    bytes = all + 4;
    size = length;
    next = offset + 4 + length;
    return true;
}

} // namespace orvada
