#pragma once

#include "orvada/model/Layer.h"

#include <QPointF>

class QPainter;

namespace orvada {

// Draws a point's marker of diameter size centred on c with the painter's pen and brush; a
// cross, which has no inside, has its arms drawn in the fill colour (the outline's when the
// fill is clear) at least unit wide.
void paintMarker(QPainter &painter, const LayerStyle &style, QPointF c, double size, double unit);

} // namespace orvada
