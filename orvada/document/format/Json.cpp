/*
 * Turns UTF-8 JSON text into a tree of Value nodes by recursive descent, in one forward pass over
 * the bytes. parse() runs a Parser, whose parseValue picks a branch from the next byte and is
 * called again by parseObject and parseArray for what they hold. The parsing methods share one
 * cursor of offset, line and column, which advance() moves. An error takes its place from wherever
 * the cursor stands, so code that wants to blame an earlier spot sets line and column back before
 * it calls fail(). fail() throws, and run() turns that into an empty result.
 */
#include "Json.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

namespace orvada::json {

// Searches in text order, so the cost grows with the number of members. The pointer leads into
// this value's own vector and dangles once that vector changes or the value goes away. A parsed
// value that is not an object has no members and gives null.
const Value *Value::member(std::string_view key) const
{
    for (const auto &[name, value] : members) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// The names carry their article so that they fit into a message as they are.
const char *typeName(Value::Type type)
{
    switch (type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Boolean:
        return "a boolean";
    case Value::Type::Number:
        return "a number";
    case Value::Type::String:
        return "a string";
    case Value::Type::Array:
        return "an array";
    case Value::Type::Object:
        return "an object";
    }
    // Reached only by a number cast to Type that matches none of its enumerators.
    return "a value";
}

namespace {

    // Carries nothing, because fail() has filled the caller's Error before throwing it.
    struct Failure
    {
    };

    // Good for one run, since nothing sets the cursor or the value count back. It keeps a view of
    // the text and references to the limits and the error, so all three must outlive it.
    class Parser
    {
    public:
        Parser(std::string_view text, const Limits &limits, Error &error)
            : m_text(text), m_limits(limits), m_error(error)
        {
        }

        std::optional<Value> run()
        {
            try {
                if (m_text.size() >= 3 && m_text.substr(0, 3) == "\xEF\xBB\xBF")
                    fail("a byte-order mark is not allowed");
                skipSpace();
                if (atEnd())
                    fail("the text is empty");
                Value value = parseValue(0);
                skipSpace();
                if (!atEnd())
                    fail("unexpected text after the end of the document");
                return value;
            } catch (const Failure &) {
                // Only Failure is caught; anything else, such as std::bad_alloc, passes on to the
                // caller.
                return std::nullopt;
            }
        }

    private:
        bool atEnd() const { return m_pos >= m_text.size(); }
        // The end reads as a zero byte, so comparisons with an expected character simply fail
        // there. A real zero byte in the text looks the same; code that must tell them apart asks
        // atEnd().
        char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

        // Moves on by one byte; continuation bytes of UTF-8 add no column.
        void advance()
        {
            // There is no bounds check here: callers must know that a byte is left, usually
            // because peek() has just matched one.
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '\n') {
                ++m_line;
                m_column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++m_column;
            }
        }

        [[noreturn]] void fail(const std::string &message)
        {
            m_error.line = m_line;
            m_error.column = m_column;
            m_error.message = message;
            throw Failure {};
        }

        [[noreturn]] void failUnexpected(const char *expected)
        {
            if (atEnd())
                fail(std::string("unexpected end of the text; expected ") + expected);
            const auto c = static_cast<unsigned char>(peek());
            // Printable ASCII is shown in quotes and anything else as a decimal number, so a stray
            // tab inside a word reads as "byte 9" and cannot garble the message.
            std::string shown = c >= 0x20 && c < 0x7F ? std::string("'") + char(c) + "'"
                                                      : "byte " + std::to_string(c);
            fail("unexpected " + shown + "; expected " + expected);
        }

        void skipSpace()
        {
            while (!atEnd()) {
                const char c = peek();
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return;
                advance();
            }
        }

        void expectLiteral(std::string_view word)
        {
            for (char c : word) {
                // The cursor stops at the first wrong letter, so "trux" is reported at its x. A
                // longer word such as "nullx" passes here, and its x is refused by the caller,
                // which wants a separator or the end.
                if (peek() != c)
                    failUnexpected(("'" + std::string(word) + "'").c_str());
                advance();
            }
        }

        void count()
        {
            // Called before the value is read, so exactly maxValues values pass and the next one
            // fails at its own first character.
            if (++m_values > m_limits.maxValues)
                fail("the document holds more than " + std::to_string(m_limits.maxValues)
                    + " values");
        }

        Value parseValue(std::size_t depth)
        {
            Value value;
            // Taken before anything is consumed, so the place is that of the value's first
            // character, such as the opening quote or brace.
            value.line = m_line;
            value.column = m_column;
            switch (peek()) {
            case '{':
                count();
                parseObject(value, depth + 1);
                break;
            case '[':
                count();
                parseArray(value, depth + 1);
                break;
            case '"':
                count();
                value.type = Value::Type::String;
                value.string = parseString();
                break;
            case 't':
                count();
                expectLiteral("true");
                value.type = Value::Type::Boolean;
                value.boolean = true;
                break;
            case 'f':
                count();
                expectLiteral("false");
                value.type = Value::Type::Boolean;
                break;
            case 'n':
                count();
                expectLiteral("null");
                // A new Value already has the type Null, so nothing needs setting.
                break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    count();
                    value.type = Value::Type::Number;
                    value.number = parseNumber();
                    break;
                }
                failUnexpected("a value");
            }
            return value;
        }

        void enter(std::size_t depth)
        {
            // Bounds the recursion, and with it the stack that hostile or broken nesting could
            // use. The root is parsed at depth 0 and each container adds one, so with a limit of
            // 64 the 65th nested bracket fails.
            if (depth > m_limits.maxDepth)
                fail("nested deeper than " + std::to_string(m_limits.maxDepth) + " levels");
        }

        void parseObject(Value &value, std::size_t depth)
        {
            enter(depth);
            value.type = Value::Type::Object;
            advance(); // {
            skipSpace();
            // The empty object is settled here, so the loop can demand a name after each comma and
            // thereby refuses a trailing one.
            if (peek() == '}') {
                advance();
                return;
            }
            std::unordered_set<std::string> keys;
            for (;;) {
                skipSpace();
                if (peek() != '"')
                    failUnexpected("a member name in double quotes");
                const std::uint32_t keyLine = m_line, keyColumn = m_column;
                std::string key = parseString();
                if (!keys.insert(key).second) {
                    // parseString has moved past the name, so the place goes back to its opening
                    // quote. The offset can stay, as fail() ends the parse.
                    m_line = keyLine;
                    m_column = keyColumn;
                    fail("the member \"" + key + "\" appears twice");
                }
                skipSpace();
                if (peek() != ':')
                    failUnexpected("':'");
                advance();
                skipSpace();
                Value member = parseValue(depth);
                value.members.emplace_back(std::move(key), std::move(member));
                skipSpace();
                if (peek() == ',') {
                    advance();
                    continue;
                }
                if (peek() == '}') {
                    advance();
                    return;
                }
                failUnexpected("',' or '}'");
            }
        }

        void parseArray(Value &value, std::size_t depth)
        {
            enter(depth);
            value.type = Value::Type::Array;
            advance(); // [
            skipSpace();
            // An empty array leaves both vectors empty, so isNumberArray() is true for it and
            // arraySize() is 0.
            if (peek() == ']') {
                advance();
                return;
            }
            bool allNumbers = true;
            for (;;) {
                skipSpace();
                // Packed numbers bypass parseValue, so they neither count toward maxValues nor
                // keep a place of their own.
                if (allNumbers && (peek() == '-' || (peek() >= '0' && peek() <= '9'))) {
                    value.numbers.push_back(parseNumber());
                } else {
                    // Happens at most once per array. For [1, 2, "a"], 1 and 2 wait in numbers
                    // until the string moves them to items, which then ends with three values.
                    if (allNumbers) {
                        // A mixed array: the numbers read so far become values.
                        allNumbers = false;
                        for (double n : value.numbers) {
                            count();
                            Value number;
                            number.type = Value::Type::Number;
                            number.number = n;
                            // Their own places were not kept, so they take that of the array's
                            // opening bracket.
                            number.line = value.line;
                            number.column = value.column;
                            value.items.push_back(std::move(number));
                        }
                        // isNumberArray() and arraySize() look at items first, so a parsed array
                        // must fill only one of the two vectors.
                        value.numbers.clear();
                        value.numbers.shrink_to_fit();
                    }
                    value.items.push_back(parseValue(depth));
                }
                skipSpace();
                if (peek() == ',') {
                    advance();
                    continue;
                }
                if (peek() == ']') {
                    advance();
                    return;
                }
                failUnexpected("',' or ']'");
            }
        }

        // Walks the JSON grammar first and converts afterwards, because std::from_chars alone
        // would also take forms that JSON forbids, such as "01" or "1.".
        double parseNumber()
        {
            const std::size_t start = m_pos;
            const std::uint32_t line = m_line, column = m_column;
            auto digits = [this] {
                std::size_t n = 0;
                while (peek() >= '0' && peek() <= '9') {
                    advance();
                    ++n;
                }
                return n;
            };
            if (peek() == '-')
                advance();
            if (peek() == '0') {
                advance();
                if (peek() >= '0' && peek() <= '9')
                    fail("a number may not start with 0");
            } else if (digits() == 0) {
                failUnexpected("a digit");
            }
            if (peek() == '.') {
                advance();
                if (digits() == 0)
                    failUnexpected("a digit after the decimal point");
            }
            if (peek() == 'e' || peek() == 'E') {
                advance();
                if (peek() == '+' || peek() == '-')
                    advance();
                if (digits() == 0)
                    failUnexpected("a digit in the exponent");
            }
            double result = 0;
            const char *first = m_text.data() + start;
            const char *last = m_text.data() + m_pos;
            const auto [end, ec] = std::from_chars(first, last, result);
            // A number like 1e400 is well formed but fits no double. The place goes back to the
            // number's start, since the cursor is already past it.
            if (ec != std::errc() || end != last || !std::isfinite(result)) {
                m_line = line;
                m_column = column;
                fail("the number " + std::string(first, last) + " is out of range");
            }
            return result;
        }

        // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 14 and then 14 * 16
        // + 9 = 233.
        unsigned hex4()
        {
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                const char c = peek();
                unsigned digit;
                if (c >= '0' && c <= '9')
                    digit = unsigned(c - '0');
                else if (c >= 'a' && c <= 'f')
                    digit = unsigned(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    digit = unsigned(c - 'A' + 10);
                else
                    failUnexpected("a hexadecimal digit");
                code = code * 16 + digit;
                advance();
            }
            return code;
        }

        // Expects a valid code point; the caller has already ruled out surrogates. For example,
        // 0xE9 becomes the bytes 0xC3 0xA9.
        static void appendUtf8(std::string &out, unsigned code)
        {
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xF0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3F));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
        }

        // One UTF-8 sequence, checked for shortest form and the range of code points.
        void copyUtf8(std::string &out)
        {
            const auto lead = static_cast<unsigned char>(peek());
            int length;
            unsigned code;
            if (lead < 0x80) {
                length = 1;
                code = lead;
            } else if ((lead & 0xE0) == 0xC0) {
                length = 2;
                code = lead & 0x1F;
            } else if ((lead & 0xF0) == 0xE0) {
                length = 3;
                code = lead & 0x0F;
            } else if ((lead & 0xF8) == 0xF0) {
                length = 4;
                code = lead & 0x07;
            } else {
                fail("the text is not valid UTF-8");
            }
            // Keeps the loop below from reading past the text when it ends in the middle of a
            // sequence.
            if (m_pos + std::size_t(length) > m_text.size())
                fail("the text is not valid UTF-8");
            for (int i = 1; i < length; ++i) {
                const auto c = static_cast<unsigned char>(m_text[m_pos + std::size_t(i)]);
                if ((c & 0xC0) != 0x80)
                    fail("the text is not valid UTF-8");
                code = (code << 6) | (c & 0x3F);
            }
            // The smallest code each length may hold, indexed by length. The bytes 0xC0 0xAF
            // decode to 0x2F, which is below 0x80 and so refused as an overlong form.
            static const unsigned minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
            if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                fail("the text is not valid UTF-8");
            // The cursor moves only once the whole sequence has passed, so the errors above point
            // at its first byte.
            for (int i = 0; i < length; ++i) {
                out += m_text[m_pos];
                advance();
            }
        }

        // Must start on the opening quote and leaves the cursor just past the closing one.
        std::string parseString()
        {
            advance(); // "
            std::string out;
            for (;;) {
                // Comes before the control character test, which would otherwise take the zero
                // byte that peek() gives at the end for one.
                if (atEnd())
                    fail("unexpected end of the text inside a string");
                const auto c = static_cast<unsigned char>(peek());
                if (c == '"') {
                    advance();
                    return out;
                }
                if (c < 0x20)
                    fail("a control character must be escaped inside a string");
                if (c != '\\') {
                    copyUtf8(out);
                    continue;
                }
                advance();
                const char e = peek();
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    advance();
                    break;
                case 'b':
                    out += '\b';
                    advance();
                    break;
                case 'f':
                    out += '\f';
                    advance();
                    break;
                case 'n':
                    out += '\n';
                    advance();
                    break;
                case 'r':
                    out += '\r';
                    advance();
                    break;
                case 't':
                    out += '\t';
                    advance();
                    break;
                case 'u': {
                    advance();
                    unsigned code = hex4();
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (peek() != '\\')
                            fail("a lone surrogate in a \\u escape");
                        advance();
                        if (peek() != 'u')
                            fail("a lone surrogate in a \\u escape");
                        advance();
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("a lone surrogate in a \\u escape");
                        // Each half of the pair gives ten bits: D83D DE00 becomes 0x10000 + 0xF400
                        // + 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        fail("a lone surrogate in a \\u escape");
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    failUnexpected("an escape character (\" \\ / b f n r t u)");
                }
            }
        }

        std::string_view m_text;
        const Limits &m_limits;
        Error &m_error;
        // The offset in bytes, which drives the parsing; line and column serve only to report
        // places.
        std::size_t m_pos = 0;
        std::uint32_t m_line = 1;
        std::uint32_t m_column = 1;
        std::size_t m_values = 0;
    };

} // namespace

// The result owns copies of its strings, so the text may be freed afterwards. The error is left
// untouched on success.
std::optional<Value> parse(std::string_view text, Error &error, const Limits &limits)
{
    return Parser(text, limits, error).run();
}

} // namespace orvada::json
