#pragma once

#include "FeatureData.h"

#include <QColor>
#include <QString>
#include <memory>

namespace orvada {

enum class MarkerShape { Circle, Square, Triangle, Diamond, Cross };

// How a layer is drawn. Widths and sizes are in points (1/72 inch), so a page prints as it
// shows; opacity applies to the whole layer.
struct LayerStyle
{
    QColor fill { 0xcc, 0xd9, 0xc0 };
    QColor outline { 0x55, 0x60, 0x50 };
    double outlineWidth = 0.5;
    MarkerShape marker = MarkerShape::Circle;
    double markerSize = 4;
    double opacity = 1;

    bool operator==(const LayerStyle &) const = default;
};

// One layer of a map: a value. Copying it shares the immutable feature data, so a copy of a
// map costs per layer, not per vertex. A layer without data is unavailable: it draws as
// nothing and problem() says why.
struct Layer
{
    QString name;
    QString source; // what the document named, for messages and the legend
    bool visible = true;
    LayerStyle style;
    std::shared_ptr<const FeatureData> data;
    QString problem;

    bool isAvailable() const { return data != nullptr; }
};

} // namespace orvada
