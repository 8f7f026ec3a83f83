#pragma once

#include "orvada/model/Layer.h"

#include <QPointF>
#include <QRectF>
#include <array>
#include <vector>

namespace orvada {

// The shapes of point markers, for both painters. Pure functions; any thread.

// The outline of a marker of diameter size centred on c, turning clockwise on screen (y
// down), as a polygon's exterior does: a circle as a polygon of its area with sides of about
// a pixel (pixel in the caller's units). Empty for a cross, which has no inside.
void markerOutline(
    MarkerShape shape, QPointF c, double size, double pixel, std::vector<QPointF> &out);

// A cross's two arms, each size long and width wide.
std::array<QRectF, 2> crossArms(QPointF c, double size, double width);

} // namespace orvada
