#pragma once

#include "Json.h"

#include <QString>

namespace orvada {

// Features written inline in a document as GeoJSON (RFC 7946) geometry or Feature objects are
// checked when the document is read, so that reading them later cannot fail.

// Checks one inline feature; throws schema::SchemaError naming where with its place.
void checkInlineFeature(const json::Value &feature, const QString &where);

} // namespace orvada
