// The FlatGeobuf reader on any bytes, as a whole file (seeds: small files of every kind the
// reader takes or leaves to OGR, indexed and not, with Z and M): the header, the index's
// leaves and every feature, in order and by number, read from memory and from a file in
// bounded blocks, into a chunk through the writer as a load uses it, for a flat map and for
// one whose data is cut at its seam and clipped short of its poles. It must never crash, hang or
// read outside the bytes, and what it writes must hold together (every end within what it ends).

#include "common/ChunkCheck.h"
#include "orvada/document/geometry/ChunkWriter.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufGeometry.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using orvada::fuzz::check;
using orvada::fuzz::checkChunk;

// Features read at most, in each order, however many the header claims.
constexpr std::uint64_t MaxFeatures = 4096;

void read(orvada::FlatGeobufFile &file, bool geographic)
{
    if (!file.isOpen())
        return;
    const orvada::FlatGeobufHeader &header = file.header();
    orvada::GeometryChunk chunk;
    orvada::ChunkWriter writer(
        chunk, geographic, geographic ? orvada::fuzz::CutMap : orvada::antimeridian::MapEdges {});
    auto add = [&](std::uint64_t offset, std::uint64_t &next) {
        const std::uint8_t *bytes = nullptr;
        std::size_t size = 0;
        if (!file.feature(offset, bytes, size, next))
            return false;
        check(next > offset && next <= file.size());
        orvada::addFlatGeobufFeature(writer, bytes, size, header);
        writer.endFeature();
        return true;
    };
    std::uint64_t offset = header.featuresStart, next = 0;
    for (std::uint64_t i = 0; i < MaxFeatures && add(offset, next); ++i)
        offset = next;
    for (std::uint64_t i = 0; i < std::min(header.featureCount, MaxFeatures); ++i) {
        if (file.featureOffset(i, offset))
            add(offset, next);
    }
    checkChunk(chunk);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (const bool geographic : { false, true }) {
        orvada::FlatGeobufFile memory(data, size);
        read(memory, geographic);
    }
    // The same bytes as a file, read in blocks.
    const int fd = memfd_create("fuzz.fgb", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    if (written == size) {
        orvada::FlatGeobufFile file(QStringLiteral("/proc/self/fd/%1").arg(fd));
        read(file, true);
    }
    ::close(fd);
    return 0;
}
