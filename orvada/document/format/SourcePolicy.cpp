/*
 * Decides which GDAL drivers may open a source and whether a named source is an acceptable local
 * file. Drivers come from an explicit name or from the file's suffix. sourceNameProblem judges the
 * text alone without touching the disk, while localFileProblem looks at the file behind an
 * absolute path. Both return a message, or an empty text where they find nothing wrong.
 */
#include "SourcePolicy.h"

#include "orvada/base/GuardedFile.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvada {

namespace {

    const std::vector<std::pair<QString, QStringList>> &driverTable()
    {
        // Pairs each accepted name with the drivers it allows. driversForSuffix and isRasterDriver
        // keep their own names, so a new driver must be added there too where it applies.
        static const std::vector<std::pair<QString, QStringList>> table {
            { QStringLiteral("GeoJSON"), { QStringLiteral("GeoJSON") } },
            { QStringLiteral("TopoJSON"), { QStringLiteral("TopoJSON") } },
            { QStringLiteral("ESRI Shapefile"), { QStringLiteral("ESRI Shapefile") } },
            { QStringLiteral("GPKG"), { QStringLiteral("GPKG") } },
            { QStringLiteral("FlatGeobuf"), { QStringLiteral("FlatGeobuf") } },
            { QStringLiteral("GTiff"), { QStringLiteral("GTiff") } },
        };
        return table;
    }

} // namespace

QStringList driversNamed(const QString &name)
{
    for (const auto &[driver, drivers] : driverTable()) {
        if (driver == name)
            return drivers;
    }
    // An unlisted name gives an empty list; the comparison is exact, so "gtiff" is not found.
    return {};
}

QStringList allowedDriverNames()
{
    QStringList names;
    for (const auto &entry : driverTable())
        names << entry.first;
    return names;
}

QStringList driversForSuffix(const QString &suffix)
{
    const QString s = suffix.toLower();
    // Either format may stand in a .json file, so both drivers are offered.
    if (s == QLatin1String("geojson") || s == QLatin1String("json"))
        return { QStringLiteral("GeoJSON"), QStringLiteral("TopoJSON") };
    if (s == QLatin1String("topojson"))
        return { QStringLiteral("TopoJSON") };
    if (s == QLatin1String("shp"))
        return { QStringLiteral("ESRI Shapefile") };
    if (s == QLatin1String("gpkg"))
        return { QStringLiteral("GPKG") };
    if (s == QLatin1String("fgb"))
        return { QStringLiteral("FlatGeobuf") };
    if (s == QLatin1String("tif") || s == QLatin1String("tiff"))
        return { QStringLiteral("GTiff") };
    return {};
}

bool isRasterDriver(const QStringList &drivers)
{
    return drivers.contains(QStringLiteral("GTiff"));
}

QString sourceNameProblem(const QString &source)
{
    if (source.isEmpty())
        return QStringLiteral("must not be empty");
    for (QChar c : source) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("must not hold control characters");
    }
    // Matches a whole path segment in any case, at the start or after a slash: "/vsizip/a.zip" and
    // "data/VSIMEM/x" are refused, "myvsi/x" is not.
    static const QRegularExpression vsi(
        QStringLiteral("(^|/)vsi[a-z0-9_]*(/|$)"), QRegularExpression::CaseInsensitiveOption);
    if (vsi.match(source).hasMatch())
        return QStringLiteral(
            "\"%1\" names a GDAL virtual file system; only local files may be named")
            .arg(source);
    // Catches prefixes without slashes, such as "PG:dbname=x". A colon after a slash, as in
    // "data/a:b.shp", does not match.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    if (source.contains(QLatin1String("://")) || scheme.match(source).hasMatch())
        return QStringLiteral("\"%1\" is a URL or connection string; only local files may be named")
            .arg(source);
    if (source.startsWith(QLatin1Char('{')) || source.startsWith(QLatin1Char('[')))
        return QStringLiteral("must be a file name; inline data goes in \"features\"");
    return {};
}

QString localFileProblem(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/'))
        || path.startsWith(QLatin1String("/vsi"), Qt::CaseInsensitive))
        return QStringLiteral("%1 is not a local file").arg(path);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes and a directory, pipe or
    // device does not.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    // Said here, since a driver that cannot read a file says only that it cannot open it. What
    // the drivers open later, the source again and the files beside it, is checked as they open
    // it, through the same guard.
    const int fd = openRegularFile(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0 && (errno == EPERM || errno == EISDIR))
        return QStringLiteral("%1 is not a regular file").arg(path); // swapped since the stat
    // Other failures, such as missing read permission, are told in the system's words.
    if (fd < 0)
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return {};
}

} // namespace orvada
