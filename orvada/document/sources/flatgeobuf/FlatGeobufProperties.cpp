/*
 * Walks the property bytes of one feature entry by entry and decodes only the values whose columns
 * the caller asked for. Names are turned into schema indices beforehand by flatGeobufColumn, and
 * readFlatGeobufProperties matches those against each entry. An entry does not carry its own type,
 * so the header's schema decides how far to step to the next one, and one bad entry makes the rest
 * unreadable. A failure midway therefore discards the values already decoded too.
 */
#include "FlatGeobufProperties.h"

#include "FlatBuffer.h"

#include <algorithm>
#include <bit>

namespace orvada {

namespace {

    using namespace flatbuffer;

    // The format's column types.
    enum ColumnType : std::uint8_t {
        // Numbered from 0 by position, so the order must stay the format's; Binary, the last, is
        // also the bound the reader checks types against.
        Byte,
        UByte,
        Bool,
        Short,
        UShort,
        Int,
        UInt,
        Long,
        ULong,
        Float,
        Double,
        String,
        Json,
        DateTime,
        Binary
    };

    // Byte offsets into the flatbuffer's vtable: its two 16-bit sizes take 0 to 3, so the first
    // field is at 4 and these are the second and third.
    enum FeatureField : std::uint16_t { FeatureProperties = 6, FeatureColumns = 8 };

    // The bytes of a value of that type; 0: a length comes first.
    std::size_t fixedBytes(std::uint8_t type)
    {
        switch (type) {
        case Byte:
        case UByte:
        case Bool:
            return 1;
        case Short:
        case UShort:
            return 2;
        case Int:
        case UInt:
        case Float:
            return 4;
        case Long:
        case ULong:
        case Double:
            return 8;
        default:
            return 0;
        }
    }

    // The value of that type in the bytes, as OGR gives it.
    FieldValue decode(std::uint8_t type, const std::uint8_t *p, std::size_t bytes)
    {
        using Kind = FieldValue::Kind;
        FieldValue v;
        auto integer = [&v](std::int64_t i) {
            v.kind = Kind::Integer;
            v.integer = i;
        };
        auto real = [&v](double r) {
            v.kind = Kind::Real;
            v.real = r;
        };
        switch (type) {
        case Byte:
            // The signed load keeps the sign: a byte of 0xFF gives -1 here and 255 as UByte.
            integer(load<std::int8_t>(p));
            break;
        case UByte:
            integer(load<std::uint8_t>(p));
            break;
        case Bool:
            v.kind = Kind::Boolean;
            v.integer = load<std::uint8_t>(p) != 0;
            break;
        case Short:
            integer(load<std::int16_t>(p));
            break;
        case UShort:
            integer(load<std::uint16_t>(p));
            break;
        case Int:
            integer(load<std::int32_t>(p));
            break;
        case UInt:
            integer(load<std::uint32_t>(p));
            break;
        case Long:
            integer(load<std::int64_t>(p));
            break;
        case ULong:
            // Above 2^53 a double rounds: 9007199254740993 becomes 9007199254740992.
            real(double(load<std::uint64_t>(p))); // OGR's real: no integer of its holds it
            break;
        case Float:
            real(double(load<float>(p)));
            break;
        case Double:
            real(load<double>(p));
            break;
        case String:
        case Json:
        case DateTime: {
            const std::string_view all(reinterpret_cast<const char *>(p), bytes);
            v.kind = type == DateTime ? Kind::DateTime : Kind::Text;
            // Cut at the first NUL; without one, find gives npos and substr keeps the whole text.
            v.text = all.substr(0, all.find('\0'));
            break;
        }
        default:
            v.kind = Kind::Unfit; // a blob
        }
        return v;
    }

    // Returns false so that a failing caller can wipe the values and return in one statement.
    bool unfit(std::span<FieldValue> values)
    {
        for (FieldValue &v : values)
            v = FieldValue { .kind = FieldValue::Kind::Unfit, .integer = 0, .real = 0, .text = {} };
        return false;
    }

} // namespace

int flatGeobufColumn(const FlatGeobufHeader &header, std::string_view name)
{
    for (std::size_t i = 0; i < header.columns.size(); ++i) {
        // Of columns with the same name, the first is taken.
        if (header.columns[i].name == name)
            return int(i);
    }
    return -1;
}

bool readFlatGeobufProperties(const std::uint8_t *feature, std::size_t size,
    const FlatGeobufHeader &header, std::span<const int> columns, std::span<FieldValue> values)
{
    std::fill(values.begin(), values.end(), FieldValue {});
    if (std::endian::native != std::endian::little || !feature || size >= MaxBufferBytes
        || columns.size() != values.size())
        return unfit(values);
    Flat f { feature, size };
    std::size_t root = 0, first = 0;
    std::uint32_t count = 0;
    if (!f.offset(0, root) || !f.table(root, 1) || f.field(root, FeatureColumns) != 0
        || !f.vector(root, FeatureProperties, 1, first, count))
        return unfit(values);
    // [at, end) lies within the buffer, as the vector's check found.
    std::size_t at = first;
    const std::size_t end = first + count;
    // As OGR: an entry needs its column's two bytes; a lone byte after the last is no entry.
    while (end - at > 1) {
        const std::uint16_t column = f.get<std::uint16_t>(at);
        at += 2;
        if (column >= header.columns.size())
            return unfit(values);
        const std::uint8_t type = header.columns[column].type;
        if (type > Binary)
            return unfit(values);
        std::size_t bytes = fixedBytes(type);
        if (bytes == 0) {
            // A String "abc" in column 2 is 02 00, 03 00 00 00, 61 62 63: at moves by 2, 4 and 3.
            if (end - at < 4)
                return unfit(values);
            bytes = f.get<std::uint32_t>(at);
            at += 4;
        }
        // Compared with what is left, not as at + bytes, so a huge length cannot wrap round. A
        // length of 0 passes and gives an empty text, not a missing value.
        if (bytes > end - at)
            return unfit(values);
        // A column given twice takes its last value, as OGR sets it again.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // A requested index of -1 matches no entry, so its value stays as first filled.
            if (columns[i] == int(column))
                values[i] = decode(type, f.b + at, bytes);
        }
        at += bytes;
    }
    return true;
}

} // namespace orvada
