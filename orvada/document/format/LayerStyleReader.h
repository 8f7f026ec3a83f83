#pragma once

#include "ClassifyDescription.h"
#include "DocumentDescription.h"
#include "SchemaReader.h"

namespace orvada::schema {

// A layer's style, and a class's: the members given over base. A class may not give opacity,
// which stays the layer's. fillGiven and markerSizeGiven, if given, say which were written.
LayerStyle readLayerStyle(const Value &v, const QString &where, const LayerStyle &base = {},
    bool ofClass = false, bool *fillGiven = nullptr, bool *markerSizeGiven = nullptr);

// A raster layer's raster member.
RasterStyle readRasterStyle(const Value &v, const QString &where);

// A layer's classify member, its classes' styles over the layer's style.
ClassifyDescription readClassify(const Value &v, const QString &where, const LayerStyle &layer);

// A layer's label member.
LabelDescription readLabel(const Value &v, const QString &where);

} // namespace orvada::schema
