#pragma once

#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/geometry/GeometryChunk.h"
#include "orvada/document/sources/FieldValue.h"

#include <QString>
#include <span>
#include <vector>

class OGRLayer;

namespace orvada {

// The attributes a layer reads of its source: the fields that what it draws by names (its
// classify's, its label's), each once, in the order in which every reader hands a feature's values,
// and what the layer keeps of them beside the feature's geometry. A reader decodes these fields and
// no other, feature by feature, into FieldValues, and gives them to keep. Any thread; readers
// of one layer share none.
class LayerFields
{
public:
    explicit LayerFields(const LayerDescription &layer);

    bool isEmpty() const { return m_names.empty(); }
    const std::vector<QString> &names() const { return m_names; }

    // Keeps what the layer takes of one feature's values (one a name, in order) in the chunk
    // its geometry went to: the key of its classify's field, the text of its label's.
    void keep(GeometryChunk &chunk, std::span<const FieldValue> values) const;

private:
    std::vector<QString> m_names;
    const ClassifyDescription *m_classify = nullptr;
    int m_classifySlot = -1;
    int m_labelSlot = -1;
};

// The index in OGR's definition of the layer's source of each field named, in order: throws
// std::runtime_error, listing the fields the source holds, where it holds none of a name.
std::vector<int> sourceFields(const LayerFields &fields, OGRLayer &layer, const QString &source);

} // namespace orvada
