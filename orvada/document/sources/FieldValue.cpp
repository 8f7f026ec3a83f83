/*
 * Decodes one attribute, from an OGR feature or from inline JSON, into a FieldValue, and turns
 * such a value into a class key or a label's text. The fieldValue overloads do the decoding;
 * classKey and fieldText then switch on the kind alone and need not know the source. Dates given
 * as source text are parsed by isoDateTime and written again by isoText, which also writes the
 * dates OGR has parsed, so that one moment spelt in two ways can match one category. A decoded
 * text is only a view, so its buffer or JSON value must outlive it.
 */
#include "FieldValue.h"

#include "FieldClassifier.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ogrsf_frmts.h>

namespace orvada {

namespace {

    // Text can only match a category. Where the classes are breaks, or no category is a text, the
    // type itself is wrong and the key is Unfit; a text merely absent from the list is Unlisted,
    // which raises no note.
    double textKey(const ClassifyDescription &c, const QString &text)
    {
        if (!c.byCategory() || c.textCategory.isEmpty())
            return fieldkey::Unfit;
        const auto at = c.textCategory.constFind(text);
        return at == c.textCategory.constEnd() ? fieldkey::Unlisted : double(*at);
    }

    double numberKey(const ClassifyDescription &c, double x)
    {
        // Has to come first: passed through as a key, a NaN would read as Missing and an infinity
        // as Unfit or Unlisted.
        if (!std::isfinite(x))
            return fieldkey::Unfit;
        // For breaks the number is its own key, and its class is found once the breaks are known.
        if (!c.byCategory())
            return x;
        if (c.numberCategory.empty())
            return fieldkey::Unfit;
        const auto at = c.numberCategory.find(x);
        return at == c.numberCategory.end() ? fieldkey::Unlisted : double(at->second);
    }

    double booleanKey(const ClassifyDescription &c, bool b)
    {
        // A negative index means that no category names that boolean. With trueCategory 2 and
        // falseCategory -1, true gives 2 and false gives Unlisted; with both negative, booleans
        // are the wrong type altogether.
        if (!c.byCategory() || (c.trueCategory < 0 && c.falseCategory < 0))
            return fieldkey::Unfit;
        const int index = b ? c.trueCategory : c.falseCategory;
        return index < 0 ? fieldkey::Unlisted : double(index);
    }

    // A date, a time or both as ISO 8601 writes them, from their parts as OGR holds them: the
    // seconds a float, the zone 0 (unknown) or 1 (local) for none, 100 for UTC, and 100 more or
    // less a quarter of an hour each for an offset.
    QString isoText(FieldValue::Kind kind, int year, int month, int day, int hour, int minute,
        float second, int zone)
    {
        const QString date = QString::asprintf("%04d-%02d-%02d", year, month, day);
        QString time = QString::asprintf("%02d:%02d:", hour, minute);
        // Whole seconds take two digits, 5 giving 05; others take six characters with the point,
        // 5.25 giving 05.250.
        if (second == std::floor(second))
            time += QString::asprintf("%02d", int(second));
        else
            time += QString::asprintf("%06.3f", double(second));
        if (zone == 100) {
            time += QLatin1Char('Z');
        } else if (zone > 1) {
            // Zone 122 is 22 quarters, 330 minutes, written +05:30; zone 80 is 20 quarters the
            // other way, written -05:00. Zones 0 and 1 add nothing.
            const int minutes = std::abs(zone - 100) * 15;
            time += QString::asprintf(
                "%c%02d:%02d", zone > 100 ? '+' : '-', minutes / 60, minutes % 60);
        }
        if (kind == FieldValue::Kind::Date)
            return date;
        if (kind == FieldValue::Kind::Time)
            return time;
        return date + QLatin1Char('T') + time;
    }

    // Reads digits [min, max] of them at text's start into value; false where there are fewer.
    bool digits(std::string_view &text, int min, int max, int &value)
    {
        // The bound on n is tested before text[n] is read, and max keeps value from overflowing.
        // On failure the text is not advanced, though value may hold the digits read so far.
        int n = 0;
        value = 0;
        while (n < max && n < int(text.size()) && text[n] >= '0' && text[n] <= '9')
            value = value * 10 + (text[n++] - '0');
        if (n < min)
            return false;
        text.remove_prefix(std::size_t(n));
        return true;
    }

    // Takes c off the front if it is there and otherwise leaves the text alone, so the same call
    // serves for required separators and for optional ones.
    bool skip(std::string_view &text, char c)
    {
        if (text.empty() || text.front() != c)
            return false;
        text.remove_prefix(1);
        return true;
    }

    // HH:MM[:SS[.fraction]][Z|+HH[:MM]|-HH[:MM]], the whole of what is left.
    bool readTime(std::string_view &text, int &hour, int &minute, float &second, int &zone)
    {
        if (!digits(text, 2, 2, hour) || !skip(text, ':') || !digits(text, 2, 2, minute)
            || hour > 24 || minute > 59)
            return false;
        second = 0;
        if (skip(text, ':')) {
            int whole = 0;
            // Up to 61, which leaves room for leap seconds.
            if (!digits(text, 2, 2, whole) || whole > 61)
                return false;
            double s = whole;
            if (skip(text, '.')) {
                int n = 0;
                double scale = 0.1;
                // Each digit counts a tenth of the one before: .25 adds 2 * 0.1 and 5 * 0.01. The
                // sum is kept as a double and narrowed to float once, at the end.
                while (n < int(text.size()) && text[n] >= '0' && text[n] <= '9') {
                    s += (text[n++] - '0') * scale;
                    scale /= 10;
                }
                // A point must have a digit after it, so 12:30:05. is refused.
                if (n == 0)
                    return false;
                text.remove_prefix(std::size_t(n));
            }
            second = float(s);
        }
        zone = 0;
        if (skip(text, 'Z')) {
            zone = 100;
        } else if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            const int sign = text.front() == '+' ? 1 : -1;
            text.remove_prefix(1);
            int h = 0, m = 0;
            if (!digits(text, 2, 2, h) || h > 14)
                return false;
            // After a colon two minute digits are required; without one they may be missing, so
            // +05:30, +0530 and +05 are all read.
            if (skip(text, ':') ? !digits(text, 2, 2, m) : !digits(text, 0, 2, m))
                return false;
            if (m > 59)
                return false;
            // +05:30 is 330 minutes, 22 quarters, so zone 122. With h at most 14 and m at most 59
            // the result stays between 41 and 159, clear of the 0 and 1 that mean no offset.
            zone = 100 + sign * ((h * 60 + m) / 15);
        }
        return text.empty();
    }

} // namespace

// Parses by kind, then writes the parts in one fixed form: 2024-3-7 as a Date gives 2024-03-07.
// Since out is assigned only after everything has parsed, a failure leaves it untouched.
bool isoDateTime(FieldValue::Kind kind, std::string_view text, QString &out)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
    float second = 0;
    if (kind == FieldValue::Kind::Time) {
        if (!readTime(text, hour, minute, second, zone))
            return false;
    } else {
        if (!digits(text, 4, 4, year) || !skip(text, '-') || !digits(text, 1, 2, month)
            || !skip(text, '-') || !digits(text, 1, 2, day) || month < 1 || month > 12 || day < 1
            || day > 31)
            return false;
        // A time may follow under either kind left here. It must parse even for a Date, whose
        // result then drops it; a DateTime without one gets 00:00:00.
        if (!text.empty() && (text.front() == 'T' || text.front() == ' ')) {
            text.remove_prefix(1);
            if (!readTime(text, hour, minute, second, zone))
                return false;
        } else if (!text.empty()) {
            return false;
        }
    }
    out = isoText(kind, year, month, day, hour, minute, second, zone);
    return true;
}

// Integers and reals share numberKey, so 3 and 3.0 fall in the same category. A date that does not
// parse is Unfit, not Missing: the feature does hold something.
double classKey(const ClassifyDescription &c, const FieldValue &value)
{
    using Kind = FieldValue::Kind;
    switch (value.kind) {
    case Kind::Missing:
        return fieldkey::Missing;
    case Kind::Integer:
        return numberKey(c, double(value.integer));
    case Kind::Real:
        return numberKey(c, value.real);
    case Kind::Boolean:
        return booleanKey(c, value.integer != 0);
    case Kind::Text:
        return textKey(c, QString::fromUtf8(value.text.data(), qsizetype(value.text.size())));
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
        QString iso;
        return isoDateTime(value.kind, value.text, iso) ? textKey(c, iso) : fieldkey::Unfit;
    }
    case Kind::Unfit:
        break;
    }
    return fieldkey::Unfit;
}

QString fieldText(const FieldValue &value)
{
    using Kind = FieldValue::Kind;
    switch (value.kind) {
    case Kind::Integer:
        return QString::number(value.integer);
    case Kind::Real: {
        char digits[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, at most 24 characters, so 32 are enough. It adds no final NUL, hence the
        // explicit length.
        const auto end = std::to_chars(digits, digits + sizeof digits, value.real).ptr;
        return QString::fromLatin1(digits, end - digits);
    }
    case Kind::Boolean:
        return value.integer != 0 ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Text:
        return QString::fromUtf8(value.text.data(), qsizetype(value.text.size()));
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
        QString iso;
        if (isoDateTime(value.kind, value.text, iso))
            return iso;
        // A label shows an unreadable date as the source wrote it, where classKey would call it
        // Unfit.
        return QString::fromUtf8(value.text.data(), qsizetype(value.text.size()));
    }
    case Kind::Missing:
    case Kind::Unfit:
        break;
    }
    return {};
}

FieldValue fieldValue(const OGRFeature &feature, int field, std::string &buffer)
{
    using Kind = FieldValue::Kind;
    FieldValue v;
    // An unset field and a null one both leave the default kind, Missing.
    if (!feature.IsFieldSetAndNotNull(field))
        return v;
    const OGRFieldDefn *definition = feature.GetFieldDefnRef(field);
    const OGRFieldType type = definition->GetType();
    switch (type) {
    case OFTInteger:
    case OFTInteger64:
        // OGR has no boolean field type: a boolean is an integer field with a subtype, so the
        // subtype decides.
        v.kind = definition->GetSubType() == OFSTBoolean ? Kind::Boolean : Kind::Integer;
        v.integer = feature.GetFieldAsInteger64(field);
        if (v.kind == Kind::Boolean)
            v.integer = v.integer != 0;
        return v;
    case OFTReal:
        v.kind = Kind::Real;
        v.real = feature.GetFieldAsDouble(field);
        return v;
    case OFTString:
        // The text is copied because v.text views the buffer; the next call with the same buffer
        // ends the life of this value's text.
        buffer = feature.GetFieldAsString(field);
        v.kind = Kind::Text;
        v.text = buffer;
        return v;
    case OFTDate:
    case OFTTime:
    case OFTDateTime: {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
        float second = 0;
        const_cast<OGRFeature &>(feature).GetFieldAsDateTime(
            field, &year, &month, &day, &hour, &minute, &second, &zone);
        // OGR has parsed it: its text is the one to compare.
        const Kind kind = type == OFTDate ? Kind::Date
            : type == OFTTime             ? Kind::Time
                                          : Kind::DateTime;
        buffer = isoText(kind, year, month, day, hour, minute, second, zone).toStdString();
        // Marked as Text, not as a date, because it is already in the final form: classKey and
        // fieldText then use it without parsing it again.
        v.kind = Kind::Text;
        v.text = buffer;
        return v;
    }
    default:
        v.kind = Kind::Unfit; // lists and binary fields
        return v;
    }
}

FieldValue fieldValue(const json::Value *properties, const QString &name)
{
    using Type = json::Value::Type;
    // Properties that are absent or not an object are treated like a missing member, and the value
    // stays Missing.
    const json::Value *v = properties && properties->type == Type::Object
        ? properties->member(name.toStdString())
        : nullptr;
    FieldValue value;
    if (!v)
        return value;
    switch (v->type) {
    case Type::Null:
        break;
    case Type::String:
        // JSON has no date type, so a date here is plain text and is compared exactly as written.
        value.kind = FieldValue::Kind::Text;
        value.text = v->string;
        break;
    case Type::Number:
        // All JSON numbers become Real; fieldText still writes 3 as "3", since the shortest form
        // has no decimal point.
        value.kind = FieldValue::Kind::Real;
        value.real = v->number;
        break;
    case Type::Boolean:
        value.kind = FieldValue::Kind::Boolean;
        value.integer = v->boolean;
        break;
    default:
        value.kind = FieldValue::Kind::Unfit; // arrays and objects
    }
    return value;
}

} // namespace orvada
