#pragma once

#include <QString>
#include <QStringList>

namespace orvada {

// What a layer's source may be: a plain local regular file, opened by a driver of the
// allow-list only. The document's reader checks the name; the opener checks the file.

// The drivers a document may name in "driver", each with the drivers it allows; empty when the
// name is not one of them.
QStringList driversNamed(const QString &name);
// The names a document may give in "driver", in the order the guide lists them.
QStringList allowedDriverNames();
// The drivers that may open a file of that extension; empty when none is known.
QStringList driversForSuffix(const QString &suffix);
// Whether the drivers open rasters (a GeoTIFF) rather than features.
bool isRasterDriver(const QStringList &drivers);

// Why a source's name is not a plain local file name (empty when it is): it is empty, holds
// control characters or NUL, names one of GDAL's virtual file systems, is a URL or connection
// string, or is inline JSON text.
QString sourceNameProblem(const QString &source);

// Why the resolved absolute path may not be opened (empty when it may): it is missing, cannot
// be read, or is not a regular file. A check for a clear message, not a guard: what the drivers
// open, this file again and the files beside it, is checked as it is opened (GuardedFile.h).
QString localFileProblem(const QString &path);

} // namespace orvada
