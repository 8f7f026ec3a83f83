#pragma once

#include <QPointF>
#include <QRectF>

class QPainter;

namespace orvada {

struct LabelPlacement;

// Draws placed labels: each label's halo first (the glyphs' outlines stroked), then its glyphs
// as text, so a PDF holds them as text that can be selected, over their halos. Points map to
// the painter's coordinates as origin + p * unitsPerPoint. Only labels whose box meets clip
// (painter coordinates) are drawn: a tile draws the labels that reach into it, cut at its
// edges by its own pixels, so that labels cross tiles whole. Any thread, any painter.
void paintLabels(QPainter &painter, const LabelPlacement &placement, QPointF origin,
    double unitsPerPoint, const QRectF &clip);

} // namespace orvada
