#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvada::fuzz {

// Reads a fuzzer's bytes as a stream of small decisions. Past the end every read gives zero, so
// any input decodes to something and a short input to something small. The fuzzer mutates bytes;
// keeping each decision to a byte or two lets one mutation change one decision.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }

    bool atEnd() const { return m_at >= m_size; }

    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_at++]; }

    std::uint16_t word()
    {
        const std::uint16_t high = byte();
        return std::uint16_t(high << 8 | byte());
    }

    // An index below count (which must not be zero).
    std::size_t pick(std::size_t count) { return byte() % count; }

    // A double from its eight bytes, as they stand.
    double rawDouble()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | byte();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace orvada::fuzz
