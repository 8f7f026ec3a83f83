#pragma once

#include "RenderSnapshot.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace orvada {

// The sign that a map shows less than its document names: a small warning triangle in the top
// right corner of a map frame or view, for a map with a visible layer whose data could not be
// read, where no legend says so. The same size on screen at every zoom.

// Whether the map has a visible layer that is unavailable.
bool hasUnavailableLayer(const MapSnapshot &map);

// Paints the mark inside the top right corner of place (painter coordinates); ui is painter
// units per screen pixel. Any thread.
void paintUnavailableMark(QPainter &painter, const QRectF &place, double ui);

// Its colours, for tests and the guide.
inline const QColor UnavailableMarkFill { 0xf2, 0xa9, 0x1e };
inline const QColor UnavailableMarkInk { 0x3a, 0x2a, 0x10 };

} // namespace orvada
