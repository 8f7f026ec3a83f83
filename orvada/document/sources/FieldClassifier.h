#pragma once

#include "orvada/document/format/ClassifyDescription.h"
#include "orvada/document/format/Json.h"

#include <QStringList>
#include <limits>
#include <memory>
#include <vector>

class OGRFeature;

namespace orvada {

// The attribute a classified layer is styled by, read feature by feature as the geometry is:
// each feature gets a key, kept beside its geometry until the layer's classes are made from
// all of them at the end of the load. The key is the feature's category (its index), or for
// breaks and methods the field's number; missing and unfit values have keys of their own.

namespace fieldkey {
    // The feature holds no value: the field is null or absent.
    inline constexpr double Missing = std::numeric_limits<double>::quiet_NaN();
    // The value fits no class: another type than the classes', or not finite.
    inline constexpr double Unfit = std::numeric_limits<double>::infinity();
    // A value of a category's type that no category lists: other, as a map that shows a few
    // categories means, and no fault to warn of.
    inline constexpr double Unlisted = -std::numeric_limits<double>::infinity();
} // namespace fieldkey

// A feature's key, as OGR read it (field: its index in the feature), and an inline feature's
// (properties: its properties member, or none).
double fieldKey(const ClassifyDescription &classify, const OGRFeature &feature, int field);
double fieldKey(const ClassifyDescription &classify, const json::Value *properties);

// The classes of a layer from its features' keys, in the order of its features: breaks
// computed where a method asks for them, and notes of what did not fit (of another type than
// the classes', outside every break), of a field that has
// no value anywhere, and of fewer classes than a method was asked for.
std::shared_ptr<const LayerClasses> classifyFeatures(const ClassifyDescription &classify,
    const LayerStyle &layerStyle, std::vector<double> &&keys, QStringList &notes);

} // namespace orvada
