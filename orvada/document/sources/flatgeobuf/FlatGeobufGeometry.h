#pragma once

#include "orvada/document/geometry/PagedAllocator.h"
#include "orvada/document/sources/ogr/OgrGeometry.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvada {

class ChunkWriter;

// A FlatGeobuf file's geometry read from its own bytes: the magic, the header (a size-prefixed
// flatbuffer), the packed R-tree that gives each feature's offset, then the features, each a
// size-prefixed flatbuffer. Every offset, vtable and vector is checked against the bytes it
// lies in before use, as the format's own verifier checks them; what is not read exactly as
// OGR reads it is left to OGR.

// A column of the header's schema: its name and its type (the format's ColumnType, 0 to 14).
struct FlatGeobufColumn
{
    std::string name;
    std::uint8_t type = 0;
};

// What the header tells of the features.
struct FlatGeobufHeader
{
    std::uint8_t geometryType = 0; // 0: each feature says its own
    bool hasZ = false;
    bool hasM = false;
    std::uint64_t featureCount = 0; // 0: not known
    std::uint16_t indexNodeSize = 0; // 0: no index
    std::uint64_t indexStart = 0; // the index's first byte in the file
    std::uint64_t indexBytes = 0;
    std::uint64_t featuresStart = 0; // the first feature's size prefix in the file
    // The index of the features counted would end past the file: cut short, or a count that
    // no index in the file could hold.
    bool indexPastEnd = false;
    // The columns each feature's properties may hold values of, in order.
    std::vector<FlatGeobufColumn> columns;
};

// Reads the header from the file's first bytes (at least the magic and the header's size, as
// many of the rest as the file has). False where the file is not one this reader takes: a
// header it cannot check, an index it does not lay out as OGR does, a size past the file. An
// index past the end of the file is one of these; header is then set, with indexPastEnd.
bool readFlatGeobufHeader(
    const std::uint8_t *bytes, std::size_t size, std::uint64_t fileBytes, FlatGeobufHeader &header);

// Writes one feature (its flatbuffer, after the size prefix) to the writer's current feature
// as addOgrGeometry writes what OGR reads of it: points, lines, polygons, their collections,
// with Z and M dropped; a feature without geometry writes nothing. Anything else (curves,
// surfaces, triangles, a feature OGR refuses or reads in its own way: an empty polygon,
// points that are not numbers, ends out of order, a buffer that does not verify) is left to
// OGR, and then nothing is written.
BlobRead addFlatGeobufFeature(ChunkWriter &writer, const std::uint8_t *feature, std::size_t size,
    const FlatGeobufHeader &header);
// The points of every geometry of a feature, curves and all, each part as often as the feature
// names it: what OGR builds of it at the least. 0 where it does not verify (OGR then refuses it).
std::uint64_t flatGeobufFeaturePoints(const std::uint8_t *feature, std::size_t size);
// Whether addFlatGeobufFeature would read the feature itself, without writing it.
bool isFlatGeobufFeatureReadable(
    const std::uint8_t *feature, std::size_t size, const FlatGeobufHeader &header);

// The bytes of a FlatGeobuf file, read in bounded blocks (never the whole file at once) from
// a regular file opened without blocking, or from memory. One thread uses one.
class FlatGeobufFile
{
public:
    // Opens the file; why says what is wrong when it cannot be read (header().featuresStart
    // is then 0).
    explicit FlatGeobufFile(const QString &path);
    // Over bytes that the caller keeps.
    FlatGeobufFile(const std::uint8_t *bytes, std::size_t size);
    ~FlatGeobufFile();
    FlatGeobufFile(const FlatGeobufFile &) = delete;
    FlatGeobufFile &operator=(const FlatGeobufFile &) = delete;

    bool isOpen() const { return m_open; }
    // Its header is whole, but the index it promises ends past the file; why says so.
    bool isCutShort() const { return m_cutShort; }
    const QString &why() const { return m_why; }
    const FlatGeobufHeader &header() const { return m_header; }
    std::uint64_t size() const { return m_size; }

    // The offset in the file of feature number index, from the index's leaves; false when
    // there is no index or the offset lies outside the file.
    bool featureOffset(std::uint64_t index, std::uint64_t &offset);
    // The flatbuffer of the feature whose size prefix is at offset, and where the next
    // feature starts; false when the feature does not lie whole within the file (or its size
    // is past any bound), and at the end of the file.
    bool feature(
        std::uint64_t offset, const std::uint8_t *&bytes, std::size_t &size, std::uint64_t &next);

private:
    // Holds bytes of the file in memory.
    struct Block
    {
        std::vector<std::uint8_t, PagedAllocator<std::uint8_t>> bytes;
        std::uint64_t start = 0;
        std::size_t filled = 0;
    };
    // The bytes [offset, offset + length) of the file, through the block; null when they are
    // not all there.
    const std::uint8_t *fetch(Block &block, std::uint64_t offset, std::size_t length);
    void openHeader();

    int m_fd = -1;
    const std::uint8_t *m_memory = nullptr;
    std::uint64_t m_size = 0;
    bool m_open = false;
    bool m_cutShort = false;
    QString m_why;
    FlatGeobufHeader m_header;
    Block m_index, m_features;
};

} // namespace orvada
