/*
 * Turns map names into file names and fills them into the output pattern. Each name is first made
 * safe, then the safe names are counted, so a clash that only the cleaning creates is noticed too.
 */
#include "MapFileNames.h"

#include <QHash>

namespace orvada {

namespace {

    // Far below the 255 bytes a file name may have, even at four bytes a character.
    constexpr qsizetype MaxNameLength = 64;

} // namespace

QString safeFileName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe
            += c == QLatin1Char('/') || c.category() == QChar::Other_Control ? QLatin1Char('_') : c;
    if (safe.startsWith(QLatin1Char('.')))
        safe[0] = QLatin1Char('_');
    if (safe.size() > MaxNameLength) {
        qsizetype cut = MaxNameLength;
        if (safe[cut - 1].isHighSurrogate()) // never half a character
            --cut;
        safe.truncate(cut);
    }
    return safe.isEmpty() ? QStringLiteral("unnamed") : safe;
}

QStringList mapFileNames(const QString &pattern, const QStringList &names)
{
    QStringList safe;
    QHash<QString, int> uses;
    for (const QString &name : names) {
        safe << safeFileName(name);
        ++uses[safe.back()];
    }
    QStringList files;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString number = QString::number(i);
        // Maps roads, rivers, roads become roads-0, rivers and roads-2: the first of the equal
        // names gets its number as well.
        const QString name
            = uses.value(safe[i]) > 1 ? safe[i] + QLatin1Char('-') + number : safe[i];
        QString file = pattern;
        // Replaced before {name}, so that a map whose own name contains {n} keeps that text.
        file.replace(QLatin1String("{n}"), number);
        file.replace(QLatin1String("{name}"), name);
        files << file;
    }
    return files;
}

} // namespace orvada
