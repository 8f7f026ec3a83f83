/*
 * Decides whether a map needs the warning sign and draws it with plain painter calls. Lengths are
 * scaled by ui, and the painter's state is saved and restored around the drawing.
 */
#include "UnavailableMark.h"

#include <QPainter>
#include <algorithm>

namespace orvada {

bool hasUnavailableLayer(const MapSnapshot &map)
{
    return std::any_of(map.layers.begin(), map.layers.end(),
        [](const LayerSnapshot &layer) { return layer.visible && !layer.isAvailable(); });
}

void paintUnavailableMark(QPainter &painter, const QRectF &place, double ui)
{
    // 16 pixels, 4 in from the corner; smaller only when the place is.
    const double size = std::min({ 16 * ui, place.width() / 2, place.height() / 2 });
    // An empty place, or a ui of zero, leaves nothing to draw.
    if (size <= 0)
        return;
    // With ui 1 and a place 20 wide and high, the size is 10 and the inset min(4, 2.5) = 2.5.
    const double inset = std::min(4 * ui, size / 4);
    const QRectF box(place.right() - inset - size, place.top() + inset, size, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Intersecting keeps the caller's clip in force as well as the place's.
    painter.setClipRect(place, Qt::IntersectClip);
    const QPointF triangle[3]
        = { { box.center().x(), box.top() }, box.bottomRight(), box.bottomLeft() };
    painter.setPen(QPen(
        UnavailableMarkInk, std::max(ui, size / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(UnavailableMarkFill);
    painter.drawPolygon(triangle, 3);
    // An exclamation mark of two strokes, so it needs no font.
    const double x = box.center().x(), w = size / 8;
    painter.setPen(Qt::NoPen);
    painter.setBrush(UnavailableMarkInk);
    painter.drawRect(QRectF(x - w / 2, box.top() + 0.35 * size, w, 0.35 * size));
    painter.drawRect(QRectF(x - w / 2, box.top() + 0.78 * size, w, w));
    painter.restore();
}

} // namespace orvada
