#pragma once

#include "Antimeridian.h"
#include "components/ExtentRect.h"

#include <QString>
#include <cstddef>
#include <optional>

namespace orvada {

// Coordinate systems through PROJ: whether a text names one, and moving points and boxes
// between two. PROJ never reaches the network. Any thread.

// Whether PROJ takes the text as a coordinate reference system that a map, and the data drawn
// in it, can be in: a horizontal one (longitude and latitude, or east and north), alone or
// with a vertical system beside it in a compound one, whose horizontal part is then the one
// used. Otherwise why says what was not understood, in PROJ's words where it gives some, or
// what kind of system it is ("EPSG:5773" is vertical).
bool isUsableCrs(const QString &crs, QString *why = nullptr);

// Whether PROJ takes the text as a coordinate system of longitudes and latitudes, or one
// whose horizontal part is.
bool isGeographicCrs(const QString &crs);

struct ReprojectionCounts
{
    std::size_t nonFinite = 0;
    std::size_t unrepresentable = 0;
};

// Transforms x, y pairs in place, easting first on both sides; a point that is not finite or
// that the target cannot show becomes non-finite, for the storage to drop. Throws
// std::runtime_error when PROJ knows no way between the two.
ReprojectionCounts reprojectPoints(
    double *xy, std::size_t points, const QString &sourceCrs, const QString &targetCrs);

// The longitude, in degrees east of Greenwich within [-180, 180], along which a map in the
// coordinate system is centred: its two edges meet on the meridian opposite. 0 where the
// system names none.
double centralMeridian(const QString &crs);

// Where a map in the coordinate system has its edges, as the antimeridian cut needs them:
// its central meridian; how far toward a pole it cannot show it shows the Earth (as far as
// its projection stays finite, and no further from its equator than half the equator's length:
// about 85 degrees in Mercator, which makes the world a square); and where its seam passes
// a point it draws as a curve. Nothing of it for a system PROJ does not know.
antimeridian::MapEdges mapEdges(const QString &crs);

// A box of longitudes and latitudes in degrees. East less than west reaches across the
// antimeridian, as GeoJSON bounding boxes do: [170, -20, -170, 0] is twenty degrees wide.
struct LonLatBox
{
    double west = -180, south = -90, east = 180, north = 90;

    bool crossesAntimeridian() const { return east < west; }
};

// The rectangle that a box of longitudes and latitudes covers in the target coordinate
// system; nothing when no point of it can be shown there.
std::optional<ExtentRect> projectLonLatBox(const LonLatBox &box, const QString &targetCrs);
// The area where the coordinate system is meant to be used, in its own coordinates.
std::optional<ExtentRect> areaOfUse(const QString &crs);

} // namespace orvada
