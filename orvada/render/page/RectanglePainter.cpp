/*
 * Draws place as one filled rectangle whose outline is centred on its edge.
 */
#include "RectanglePainter.h"

#include "PagePass.h"

#include <QPainter>

namespace orvada {

void paintRectangle(PagePass &pass, const RectangleStyle &style, const QRectF &place)
{
    QPainter &p = pass.painter;
    p.setBrush(style.fill);
    // A pen of width 0 would still draw a hairline in Qt, hence NoPen.
    p.setPen(style.outlineWidth > 0 ? QPen(style.outline, style.outlineWidth * pass.pixelsPerPoint,
                 Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin)
                                    : QPen(Qt::NoPen));
    p.drawRect(place);
}

} // namespace orvada
