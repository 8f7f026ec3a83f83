#pragma once

#include "FuzzInput.h"
#include "orvada/document/format/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace orvada {
class FeatureData;
struct LayerClasses;
} // namespace orvada

namespace orvada::fuzz {

// What the inline and the render targets share: a layer of inline GeoJSON features decoded from
// bytes into the values the document reader makes of them, and its load through the reader's own
// path (the inline check, the antimeridian cut, reprojection into the map's system, storage).
//
// The bytes, in order (see fuzz/make-seeds.py, which writes them):
//   source system   one byte, an index into sourceSystems()
//   map system      one byte, an index into mapSystems()
//   features        until the input ends, at most MaxFeatures; each is
//     kind          one byte: bits 0-2 the geometry (Point, MultiPoint, LineString,
//                   MultiLineString, Polygon, MultiPolygon, GeometryCollection, none), bit 7 wraps
//                   it in a Feature object
//     counts        one byte per list: positions of a ring or line, rings of a polygon (bit 7:
//                   each ring is closed by repeating its first position), parts of a multi-part
//                   geometry, members of a collection
//     coordinates   a tag byte, then: below 0xC0 a big-endian int16 in 1/64 units (about
//                   ±512, degrees for a geographic source); 0xC0-0xEF a value of a table of edge
//                   numbers (poles, antimeridian, the largest doubles...); 0xF0 and up eight
//                   bytes of a double, a non-finite one made the largest finite, since a
//                   document's JSON cannot hold one.
struct InlineLayer
{
    QString sourceCrs; // empty: the default, longitude and latitude
    QString mapCrs;
    json::Value features; // an array, as the document's "features" member
};

inline constexpr std::size_t MaxFeatures = 48;

// The systems a layer's features may be given in and the maps they may be read into: all
// accepted by PROJ, geographic and projected, some that cannot show every point of the Earth.
const std::vector<QString> &sourceSystems();
const std::vector<QString> &mapSystems();

InlineLayer decodeInlineLayer(FuzzInput &in);

// One coordinate in the encoding above.
double decodeCoordinate(FuzzInput &in);

// A map document whose one map holds the layer, to reproduce a finding in the viewer or the
// export tool. The targets write it to the file ORVADA_FUZZ_SHOW names, when it names one.
QByteArray documentOf(const InlineLayer &layer);
void showIfAsked(const InlineLayer &layer);

struct LoadedLayer
{
    std::shared_ptr<const FeatureData> data; // none: the layer is unavailable
    QString problem;
    QStringList notes;
    std::shared_ptr<const LayerClasses> classes; // with the data
};

// Checks the features as validation does (nothing when it refuses them) and loads those it
// accepts as a document's load does.
std::optional<LoadedLayer> loadInlineLayer(const InlineLayer &layer);

// Sets up GDAL and PROJ as the viewer does and checks that every system of the tables is usable;
// aborts if one is not, since the target would then test less than it says.
void initialiseInlineLayers();

} // namespace orvada::fuzz
