/*
 * Builds one-line message texts; the two functions about coordinate systems share one opening
 * phrase, by which such a note is recognised later.
 */
#include "MessageText.h"

namespace orvada {

QString shortened(const QString &text, int maxLength)
{
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    QString line = newline < 0 ? text : text.left(newline);
    if (line.size() > maxLength)
        line = line.left(maxLength);
    // Equal sizes mean that nothing was cut. "abc\ndef" leaves 3 of 7 characters and becomes
    // "abc... (7 characters)".
    if (line.size() == text.size())
        return text;
    return QStringLiteral("%1... (%2 characters)").arg(line.trimmed()).arg(text.size());
}

QString notFetched(const QString &url)
{
    return QStringLiteral("%1 was not fetched: the viewer never reaches the network")
        .arg(shortened(url));
}

namespace {
    const QLatin1String NotUnderstood("the file's coordinate system was not understood");
}

QString crsNotUnderstood(const QString &why)
{
    return QStringLiteral("%1 (%2)").arg(NotUnderstood, why);
}

bool isCrsNotUnderstood(const QString &note) { return note.startsWith(NotUnderstood); }

} // namespace orvada
