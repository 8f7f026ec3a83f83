#pragma once

#include "orvada/document/format/ClassifyDescription.h"
#include "orvada/document/format/Json.h"

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class OGRFeature;

namespace orvada {

// One attribute of one feature, as a reader decoded it from its source, before anything is
// made of it: a classified layer's key (classKey), a label's text (fieldText). Every reader
// decodes the fields a layer names, and no other, into these: OGR's features, a GeoPackage's
// column beside its geometry, a FlatGeobuf's properties. What is made of the value is the
// same whichever reader decoded it.
struct FieldValue
{
    enum class Kind : std::uint8_t {
        Missing, // null, or not in the feature
        Integer,
        Real,
        Boolean, // integer is 0 or 1
        Text,
        // ISO 8601 text as the source writes it, read as OGR reads it (see isoDateTime).
        Date,
        Time,
        DateTime,
        // Of no kind a class or a label takes (a list, a blob), or not what the source
        // declared (text in a numeric column, bytes that do not decode).
        Unfit
    };
    Kind kind = Kind::Missing;
    std::int64_t integer = 0;
    double real = 0;
    // Text and dates: UTF-8, from a file up to the first NUL (as OGR gives it); it lies in the
    // reader's buffer, valid until the reader's next feature.
    std::string_view text;
};

// The key of a classified layer's feature of that value (see FieldClassifier).
double classKey(const ClassifyDescription &classify, const FieldValue &value);

// The value as text, for a label: numbers as the source holds them (an integer in decimal, a
// real in the fewest digits that give it back exactly), booleans as "true" or "false", dates
// as ISO 8601 writes them; empty for a missing or unfit value.
QString fieldText(const FieldValue &value);

// A date, time or date-time's ISO 8601 text, as OGR makes it of what it read: the date as
// YYYY-MM-DD, the time as HH:MM:SS (seconds with milliseconds where they are not whole), the
// offset as Z or +HH:MM where one is given; a date-time is both, apart by T. False where the
// text is not one (then out is left as it was).
bool isoDateTime(FieldValue::Kind kind, std::string_view text, QString &out);

// The field of that index of a feature as OGR read it; buffer holds its text.
FieldValue fieldValue(const OGRFeature &feature, int field, std::string &buffer);
// The member of that name of an inline feature's properties (none: it has none); its text
// lies in the properties.
FieldValue fieldValue(const json::Value *properties, const QString &name);

} // namespace orvada
