#pragma once

#include <QString>
#include <QStringList>

namespace orvada {

// A map's name made safe as (part of) a file name: no '/', no control character, no leading
// dot, not empty and at most 64 characters.
QString safeFileName(const QString &name);

// The file each map is written to by --all-maps, in the order of names: pattern with {n}
// replaced by the map's number and {name} by its safe name; maps whose safe names are the
// same get their numbers appended.
QStringList mapFileNames(const QString &pattern, const QStringList &names);

} // namespace orvada
