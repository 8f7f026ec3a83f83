#pragma once

#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/format/Json.h"

#include <QString>

class OGRFeature;

namespace orvada {

struct GeometryChunk;

// A labelled layer's texts, read feature by feature as the geometry is and kept beside it in
// its chunk until the layer's storage is built. What the text of a value is: a text as the
// source holds it, a number as the source gives it, a boolean as true or false; a missing,
// null or empty value, a list or a blob, no label.

// The text of a feature's field as OGR read it (field: its index, from classifiedField's
// lookup), and of an inline feature's (properties: its properties member, or none).
QString labelText(const OGRFeature &feature, int field);
QString labelText(const json::Value *properties, const QString &field);

// text made safe to lay out on its own: cut to MaxLabelCharacters (cut, if given, says so),
// control characters dropped, bidirectional embeddings, overrides and isolates that are left
// open closed at its end and closers that close nothing dropped, so that nothing in one label
// reaches past it.
QString cleanedLabel(const QString &text, bool *cut = nullptr);

// Adds the next feature's label to the chunk, cleaned.
void addLabel(GeometryChunk &chunk, const QString &text);

} // namespace orvada
