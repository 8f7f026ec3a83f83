#pragma once

#include "orvada/document/sources/FieldValue.h"
#include "orvada/document/sources/flatgeobuf/FlatGeobufGeometry.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvada {

// A FlatGeobuf feature's attributes read from its own bytes: its properties, a byte vector of
// entries each a column's index in the header's schema (two bytes) and its value, of the size
// its column's type gives (a length of four bytes first for texts, dates and blobs). The
// entries are walked from the first to the last, every read checked against the properties'
// bytes, which are checked against the feature's buffer; only the values of the columns asked
// for are decoded, as OGR reads them.

// The index in the header's schema of the column of that name, compared exactly; -1: none.
int flatGeobufColumn(const FlatGeobufHeader &header, std::string_view name);

// Decodes the values of the columns asked for (indices into header.columns) from the feature's
// flatbuffer (after its size prefix) into values, one for each, Missing where the feature
// holds none. False where its properties do not decode as OGR reads them (an entry of a column
// the schema does not hold, a value or a length past the properties, a buffer that does not
// verify, columns of the feature's own): then every value is Unfit. Texts point into the
// feature's bytes.
bool readFlatGeobufProperties(const std::uint8_t *feature, std::size_t size,
    const FlatGeobufHeader &header, std::span<const int> columns, std::span<FieldValue> values);

} // namespace orvada
