#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvada::json {

// A JSON value that remembers where it stood in its text, so that a document's reader can say
// which line and column a wrong value came from. Arrays of numbers alone are held packed
// (numbers), since coordinates make up most of a document's inline data.
struct Value
{
    enum class Type : std::uint8_t { Null, Boolean, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    double number = 0;
    std::string string;
    std::vector<Value> items; // an array's values, unless every one is a number
    std::vector<double> numbers; // an array whose values are all numbers
    std::vector<std::pair<std::string, Value>> members; // an object's members, in text order

    // Declared here and defaulted below, where Value is complete: a vector of pairs that hold
    // a Value may not be used before (clang with libstdc++ holds to that, GCC does not).
    Value();
    Value(const Value &);
    Value(Value &&) noexcept;
    Value &operator=(const Value &);
    Value &operator=(Value &&) noexcept;
    ~Value();

    bool isNumberArray() const { return type == Type::Array && items.empty(); }
    std::size_t arraySize() const { return items.empty() ? numbers.size() : items.size(); }
    // The member of that key, or null.
    const Value *member(std::string_view key) const;
};

inline Value::Value() = default;
inline Value::Value(const Value &) = default;
inline Value::Value(Value &&) noexcept = default;
inline Value &Value::operator=(const Value &) = default;
inline Value &Value::operator=(Value &&) noexcept = default;
inline Value::~Value() = default;

const char *typeName(Value::Type type);

struct Limits
{
    std::size_t maxDepth = 64;
    std::size_t maxValues = 2'000'000; // values that are not numbers inside a number array
};

struct Error
{
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    std::string message;
};

// Parses UTF-8 JSON text (RFC 8259): one value, surrounded by white space only. A byte-order
// mark is refused, as are duplicate keys, invalid UTF-8, numbers outside double's range and
// nesting or value counts beyond the limits. On failure returns nothing and fills error.
std::optional<Value> parse(std::string_view text, Error &error, const Limits &limits = {});

} // namespace orvada::json
