/*
 * Works out which source fields a layer needs and where each value goes. The constructor gives the
 * classify's field and the label's field a slot in one list of names, sourceFields finds those
 * names in an OGR layer, and keep takes a feature's values by slot and adds them to its chunk.
 */
#include "LayerFields.h"

#include "LabelTexts.h"

#include <QStringList>
#include <algorithm>
#include <ogrsf_frmts.h>
#include <stdexcept>

namespace orvada {

namespace {

    // The slot of the name, added where it is not yet there.
    int slotOf(std::vector<QString> &names, const QString &name)
    {
        // A field used twice is listed once: where classify and label name the same field, both
        // get slot 0 and the reader decodes it a single time.
        const auto at = std::find(names.begin(), names.end(), name);
        if (at != names.end())
            return int(at - names.begin());
        names.push_back(name);
        return int(names.size()) - 1;
    }

} // namespace

LayerFields::LayerFields(const LayerDescription &layer)
{
    if (layer.classify) {
        // Points into the layer's description without owning it, so the classify has to outlive
        // this object.
        m_classify = layer.classify.get();
        m_classifySlot = slotOf(m_names, layer.classify->field);
    }
    if (layer.label)
        m_labelSlot = slotOf(m_names, layer.label->field);
}

// The values must stand in the order of names(), one for each, as the slots index them directly.
void LayerFields::keep(GeometryChunk &chunk, std::span<const FieldValue> values) const
{
    if (m_classify)
        chunk.fieldKey.push_back(classKey(*m_classify, values[std::size_t(m_classifySlot)]));
    if (m_labelSlot >= 0)
        addLabel(chunk, fieldText(values[std::size_t(m_labelSlot)]));
}

std::vector<int> sourceFields(const LayerFields &fields, OGRLayer &layer, const QString &source)
{
    OGRFeatureDefn *definition = layer.GetLayerDefn();
    std::vector<int> indices;
    for (const QString &wanted : fields.names()) {
        const QByteArray name = wanted.toUtf8();
        int found = -1;
        QStringList held;
        for (int i = 0; i < definition->GetFieldCount() && found < 0; ++i) {
            const char *own = definition->GetFieldDefn(i)->GetNameRef();
            // Compares whole names as UTF-8 bytes, so case matters, and the first match ends the
            // search.
            if (name == own)
                found = i;
            held << QStringLiteral("\"%1\"").arg(QString::fromUtf8(own));
        }
        // Only after a failed search does held list every field, which is what the message needs.
        if (found < 0)
            throw std::runtime_error(QStringLiteral("%1 holds no field \"%2\"; %3")
                                         .arg(source, wanted,
                                             held.isEmpty() ? QStringLiteral("it holds no fields")
                                                            : QStringLiteral("its fields are ")
                                                     + held.join(QStringLiteral(", ")))
                                         .toStdString());
        indices.push_back(found);
    }
    return indices;
}

} // namespace orvada
