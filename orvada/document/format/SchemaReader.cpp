/*
 * Parses colours, and reads a colour member of an object through the same parser, failing with the
 * accepted forms when the text is none of them.
 */
#include "SchemaReader.h"

#include <QRegularExpression>

namespace orvada::schema {

std::optional<QColor> parseColor(const std::string &text)
{
    if (text == "none" || text == "transparent")
        return QColor(Qt::transparent);
    if (!text.empty() && text[0] == '#') {
        static const QRegularExpression hex(
            QStringLiteral("^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
        const QString s = str(text);
        if (!hex.match(s).hasMatch())
            return std::nullopt;
        const QString digits = s.mid(1);
        // Each digit is doubled, so #f80 gives ff, 88, 00, that is 255, 136, 0.
        if (digits.size() == 3) {
            return QColor(digits.mid(0, 1).repeated(2).toInt(nullptr, 16),
                digits.mid(1, 1).repeated(2).toInt(nullptr, 16),
                digits.mid(2, 1).repeated(2).toInt(nullptr, 16));
        }
        QColor c(digits.mid(0, 2).toInt(nullptr, 16), digits.mid(2, 2).toInt(nullptr, 16),
            digits.mid(4, 2).toInt(nullptr, 16));
        // Alpha comes last here, while Qt's own eight-digit form puts it first, so the text cannot
        // be handed to QColor as it is.
        if (digits.size() == 8)
            c.setAlpha(digits.mid(6, 2).toInt(nullptr, 16));
        return c;
    }
    // Qt ignores case in colour names; this pattern admits lower case only, so "Red" is refused.
    static const QRegularExpression word(QStringLiteral("^[a-z]+$"));
    const QString s = str(text);
    if (word.match(s).hasMatch() && QColor::isValidColorName(s))
        return QColor::fromString(s);
    return std::nullopt;
}

QColor ObjectReader::color(const char *key, QColor fallback)
{
    const Value *v = find(key, Type::String);
    if (!v)
        return fallback;
    if (auto c = parseColor(v->string))
        return *c;
    fail(*v, where(key),
        QStringLiteral("\"%1\" is not a colour: write #rrggbb, #rrggbbaa, #rgb, a CSS colour "
                       "name or \"none\"")
            .arg(str(v->string)));
}

} // namespace orvada::schema
