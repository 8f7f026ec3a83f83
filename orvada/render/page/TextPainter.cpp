/*
 * Draws a text element in one drawText call, the style's alignment serving as Qt flags joined with
 * word wrap.
 */
#include "TextPainter.h"

#include "PagePass.h"

#include <QPainter>

namespace orvada {

void paintText(PagePass &pass, const TextStyle &style, const QRectF &place)
{
    QPainter &p = pass.painter;
    p.setFont(fontOf(pass, style.fontFamily, style.fontSize, style.bold, style.italic));
    p.setPen(style.color);
    p.drawText(place, int(style.alignment) | Qt::TextWordWrap, style.text);
}

} // namespace orvada
