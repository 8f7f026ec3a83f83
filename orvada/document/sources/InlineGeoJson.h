#pragma once

#include "orvada/document/format/ClassifyDescription.h"
#include "orvada/document/format/Json.h"
#include "orvada/document/geometry/Antimeridian.h"
#include "orvada/document/geometry/GeometryChunk.h"

#include <QString>

namespace orvada {

// Features written inline in a document as GeoJSON (RFC 7946) geometry or Feature objects:
// checked when the document is read, so that reading them later cannot fail.

// Checks one inline feature; throws schema::SchemaError naming where with its place.
void checkInlineFeature(const json::Value &feature, const QString &where);

// Reads checked inline features (an array) into one chunk; geographic: they are longitudes
// and latitudes, cut for the map with those edges (see ChunkWriter). With classify, each
// feature's properties give its field key.
GeometryChunk readInlineFeatures(const json::Value &features, bool geographic,
    const antimeridian::MapEdges &map = {}, const ClassifyDescription *classify = nullptr);

} // namespace orvada
