#include "Markers.h"

#include <QPainter>
#include <algorithm>

namespace orvada {

void paintMarker(QPainter &painter, const LayerStyle &style, QPointF c, double size, double unit)
{
    const double d = size, h = d / 2;
    switch (style.marker) {
    case MarkerShape::Circle:
        painter.drawEllipse(c, h, h);
        break;
    case MarkerShape::Square:
        painter.drawRect(QRectF(c.x() - h, c.y() - h, d, d));
        break;
    case MarkerShape::Triangle: {
        const QPointF t[3]
            = { { c.x(), c.y() - h }, { c.x() + h, c.y() + h }, { c.x() - h, c.y() + h } };
        painter.drawPolygon(t, 3);
        break;
    }
    case MarkerShape::Diamond: {
        const QPointF t[4] = { { c.x(), c.y() - h }, { c.x() + h, c.y() }, { c.x(), c.y() + h },
            { c.x() - h, c.y() } };
        painter.drawPolygon(t, 4);
        break;
    }
    case MarkerShape::Cross:
        painter.setPen(QPen(style.fill.alpha() > 0 ? style.fill : style.outline,
            std::max(unit, d / 5), Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
        break;
    }
}

} // namespace orvada
