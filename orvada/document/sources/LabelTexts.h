#pragma once

#include "orvada/document/format/DocumentDescription.h"

#include <QString>

namespace orvada {

struct GeometryChunk;

// A labelled layer's texts, read feature by feature as the geometry is (each reader decodes the
// label's field, and fieldText makes its text) and kept beside it in its chunk until the
// layer's storage is built.

// text made safe to lay out on its own: cut to MaxLabelCharacters (cut, if given, says so),
// control characters dropped, bidirectional embeddings, overrides and isolates that are left
// open closed at its end and closers that close nothing dropped, so that nothing in one label
// reaches past it.
QString cleanedLabel(const QString &text, bool *cut = nullptr);

// Adds the next feature's label to the chunk, cleaned.
void addLabel(GeometryChunk &chunk, const QString &text);

} // namespace orvada
