#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvada::flatbuffer {

// A flatbuffer read as the format's own verifier reads it, shared by the FlatGeobuf header's,
// geometry's and properties' decoders: every offset, vtable and vector checked to lie inside
// the buffer before it is followed.

// The bounds the format's verifier keeps: a buffer below 2 GiB, tables nested at most 64
// deep (here less: deeper than real data nests is OGR's), at most a million tables.
constexpr std::size_t MaxBufferBytes = 0x7fffffff;
constexpr int MaxDepth = 16;
constexpr int MaxTables = 1000000;

template <typename T> inline T load(const std::uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A flatbuffer: every read is of bytes checked to lie inside it, at offsets from its start.
struct Flat
{
    const std::uint8_t *b;
    std::size_t n;
    int tables = 0;

    // As the format's verifier: a length shorter than the buffer, ending within it.
    bool in(std::size_t at, std::size_t length) const { return length < n && at <= n - length; }
    // A scalar field, which may lie anywhere.
    template <typename T> bool scalarAt(std::size_t at) const { return in(at, sizeof(T)); }
    // An offset, a vtable or a vector's count, which the verifier wants aligned.
    template <typename T> bool alignedAt(std::size_t at) const
    {
        return in(at, sizeof(T)) && (at & (sizeof(T) - 1)) == 0;
    }
    template <typename T> T get(std::size_t at) const { return load<T>(b + at); }

    // The table at that offset with its vtable, counted against the bounds.
    bool table(std::size_t at, int depth, int maxDepth = MaxDepth)
    {
        if (depth > maxDepth || ++tables > MaxTables || !alignedAt<std::int32_t>(at))
            return false;
        const std::size_t vtable = at - std::size_t(std::int64_t(get<std::int32_t>(at)));
        if (!alignedAt<std::uint16_t>(vtable))
            return false;
        const std::uint16_t size = get<std::uint16_t>(vtable);
        return (size & 1) == 0 && in(vtable, size);
    }
    // Where a field of a checked table lies; 0: absent.
    std::size_t field(std::size_t table, std::uint16_t place) const
    {
        const std::size_t vtable = table - std::size_t(std::int64_t(get<std::int32_t>(table)));
        if (place >= get<std::uint16_t>(vtable))
            return 0;
        const std::uint16_t at = get<std::uint16_t>(vtable + place);
        return at == 0 ? 0 : table + at;
    }
    // Follows an offset field; false when it does not verify.
    bool offset(std::size_t at, std::size_t &target) const
    {
        if (!alignedAt<std::uint32_t>(at))
            return false;
        const std::uint32_t o = get<std::uint32_t>(at);
        if (o == 0 || std::int32_t(o) < 0 || !in(at + o, 1))
            return false;
        target = at + o;
        return true;
    }
    // A vector field of elements of that size: its count and first element's offset, or
    // nothing when absent; false when it does not verify.
    bool vector(std::size_t table, std::uint16_t place, std::size_t elementBytes,
        std::size_t &first, std::uint32_t &count) const
    {
        first = 0;
        count = 0;
        const std::size_t at = field(table, place);
        std::size_t vector = 0;
        if (at == 0)
            return true;
        if (!offset(at, vector) || !alignedAt<std::uint32_t>(vector))
            return false;
        count = get<std::uint32_t>(vector);
        if (count >= MaxBufferBytes / elementBytes
            || !in(vector, sizeof(std::uint32_t) + elementBytes * count))
            return false;
        first = vector + sizeof(std::uint32_t);
        return true;
    }
};

} // namespace orvada::flatbuffer
