/*
 * Cuts a text to its first line and at most maxLength characters, noting the full length if
 * anything was dropped.
 */
#include "MessageText.h"

namespace orvada {

QString shortened(const QString &text, int maxLength)
{
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    QString line = newline < 0 ? text : text.left(newline);
    if (line.size() > maxLength)
        line = line.left(maxLength);
    if (line.size() == text.size())
        return text;
    // The text "abc" followed by a newline gives "abc... (4 characters)".
    return QStringLiteral("%1... (%2 characters)").arg(line.trimmed()).arg(text.size());
}

} // namespace orvada
