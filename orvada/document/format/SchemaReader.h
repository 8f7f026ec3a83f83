#pragma once

#include "DocumentDescription.h"
#include "Json.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvada::schema {

// The pieces a reader of the document's JSON checks its values with: the document's own reader
// and the checks of inline GeoJSON. A wrong value throws SchemaError, caught where the reading
// began and turned into "file:line:column: what".

using json::Value;
using Type = json::Value::Type;

// A wrong value: where it stands and what is wrong with it.
struct SchemaError
{
    std::uint32_t line;
    std::uint32_t column;
    QString message;
};

[[noreturn]] inline void fail(const Value &at, const QString &where, const QString &what)
{
    throw SchemaError { at.line, at.column,
        where.isEmpty() ? what : where + QStringLiteral(": ") + what };
}

inline QString str(const std::string &s) { return QString::fromStdString(s); }

inline QString shownNumber(double n) { return QString::number(n, 'g', 10); }

// Reads the members of one object, each at most once, and refuses any it does not know.
class ObjectReader
{
public:
    ObjectReader(const Value &value, QString where) : m_value(value), m_where(std::move(where))
    {
        if (value.type != Type::Object)
            fail(value, m_where,
                QStringLiteral("must be an object, not %1").arg(json::typeName(value.type)));
    }

    const Value &value() const { return m_value; }
    QString where(const char *key) const
    {
        return m_where.isEmpty() ? QString::fromLatin1(key)
                                 : m_where + QLatin1Char('.') + QLatin1String(key);
    }

    const Value *find(const char *key, Type type)
    {
        m_known.insert(key);
        const Value *v = m_value.member(key);
        if (v && v->type != type)
            fail(*v, where(key),
                QStringLiteral("must be %1, not %2")
                    .arg(json::typeName(type), json::typeName(v->type)));
        return v;
    }

    const Value &require(const char *key, Type type)
    {
        const Value *v = find(key, type);
        if (!v)
            fail(m_value, m_where,
                QStringLiteral("the member \"%1\" is missing").arg(QLatin1String(key)));
        return *v;
    }

    // A member of any type, which the caller checks.
    const Value *any(const char *key)
    {
        m_known.insert(key);
        return m_value.member(key);
    }

    bool has(const char *key) const { return m_value.member(key) != nullptr; }

    QString text(
        const char *key, const QString &fallback, bool required = false, bool allowEmpty = true)
    {
        const Value *v = required ? &require(key, Type::String) : find(key, Type::String);
        if (!v)
            return fallback;
        return checkedText(*v, where(key), allowEmpty);
    }

    // A string value as the format allows any: not too long, no NUL.
    static QString checkedText(const Value &v, const QString &where, bool allowEmpty = true)
    {
        const QString s = str(v.string);
        if (!allowEmpty && s.isEmpty())
            fail(v, where, QStringLiteral("must not be empty"));
        if (std::size_t(s.size()) > DocumentLimits::maxTextLength)
            fail(v, where,
                QStringLiteral("is longer than %1 characters").arg(DocumentLimits::maxTextLength));
        if (s.contains(QChar(0)))
            fail(v, where, QStringLiteral("must not hold a NUL character"));
        return s;
    }

    double number(const char *key, double fallback, double min, double max, bool minOpen = false,
        bool required = false)
    {
        const Value *v = required ? &require(key, Type::Number) : find(key, Type::Number);
        if (!v)
            return fallback;
        checkRange(*v, where(key), v->number, min, max, minOpen);
        return v->number;
    }

    bool boolean(const char *key, bool fallback)
    {
        const Value *v = find(key, Type::Boolean);
        return v ? v->boolean : fallback;
    }

    // One of the listed words.
    template <typename T>
    T choice(const char *key, T fallback, const std::vector<std::pair<const char *, T>> &words)
    {
        const Value *v = find(key, Type::String);
        if (!v)
            return fallback;
        QStringList names;
        for (const auto &[word, result] : words) {
            if (v->string == word)
                return result;
            names << QStringLiteral("\"%1\"").arg(QLatin1String(word));
        }
        fail(*v, where(key),
            QStringLiteral("must be one of %1, not \"%2\"")
                .arg(names.join(QStringLiteral(", ")), str(v->string)));
    }

    QColor color(const char *key, QColor fallback);

    // Refuses members nobody asked for, such as a misspelt name.
    void finish() const
    {
        for (const auto &[name, v] : m_value.members) {
            if (name == "comment")
                continue;
            if (!m_known.count(name))
                fail(v, m_where, QStringLiteral("unknown member \"%1\"").arg(str(name)));
        }
    }

    static void checkRange(
        const Value &at, const QString &where, double n, double min, double max, bool minOpen)
    {
        if (n < min || n > max || (minOpen && n == min)) {
            fail(at, where,
                QStringLiteral("must be %1 %2 and at most %3, not %4")
                    .arg(minOpen ? QStringLiteral("above") : QStringLiteral("at least"),
                        shownNumber(min), shownNumber(max), shownNumber(n)));
        }
    }

private:
    const Value &m_value;
    QString m_where;
    std::set<std::string> m_known;
};

// A colour as the format writes it: #rgb, #rrggbb, #rrggbbaa, a CSS name in lower case, "none".
std::optional<QColor> parseColor(const std::string &text);

} // namespace orvada::schema
