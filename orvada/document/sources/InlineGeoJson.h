#pragma once

#include "orvada/document/format/ClassifyDescription.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/format/Json.h"
#include "orvada/document/geometry/Antimeridian.h"
#include "orvada/document/geometry/GeometryChunk.h"

#include <QString>

namespace orvada {

// Features written inline in a document as GeoJSON (RFC 7946) geometry or Feature objects,
// checked when the document was read (format/InlineFeatureCheck.h), so reading cannot fail.

// Reads checked inline features (an array) into one chunk; geographic: they are longitudes
// and latitudes, cut for the map with those edges (see ChunkWriter). With classify, each
// feature's properties give its field key; with label, its label text.
GeometryChunk readInlineFeatures(const json::Value &features, bool geographic,
    const antimeridian::MapEdges &map = {}, const ClassifyDescription *classify = nullptr,
    const LabelDescription *label = nullptr);

} // namespace orvada
