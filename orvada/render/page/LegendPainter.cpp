#include "LegendPainter.h"

#include "PagePass.h"

#include <QPainter>
#include <algorithm>

namespace orvada {

namespace {

    const QColor Unavailable(0x90, 0x90, 0x90);

    void paintSymbol(QPainter &p, const LayerSnapshot &layer, const QRectF &box, double ppp)
    {
        const LayerStyle &s = layer.style;
        p.save();
        p.setOpacity(std::clamp(s.opacity, 0.0, 1.0));
        const QPen pen
            = s.outlineWidth > 0 ? QPen(s.outline, s.outlineWidth * ppp) : QPen(Qt::NoPen);
        const PartKind kind = layer.data && layer.data->partCount() > 0 ? layer.data->partKind(0)
                                                                        : PartKind::Polygon;
        if (!layer.data) {
            p.setPen(QPen(Unavailable, std::max(1.0, 0.5 * ppp), Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(box);
        } else if (kind == PartKind::Polygon) {
            p.setPen(pen);
            p.setBrush(s.fill);
            p.drawRect(box);
        } else if (kind == PartKind::Line) {
            p.setPen(QPen(s.outline, std::max(0.5, s.outlineWidth) * ppp));
            p.drawLine(
                QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
        } else {
            const double d = std::min(box.height(), s.markerSize * ppp), h = d / 2;
            const QPointF c = box.center();
            p.setPen(pen);
            p.setBrush(s.fill);
            switch (s.marker) {
            case MarkerShape::Circle:
                p.drawEllipse(c, h, h);
                break;
            case MarkerShape::Square:
                p.drawRect(QRectF(c.x() - h, c.y() - h, d, d));
                break;
            case MarkerShape::Triangle: {
                const QPointF t[3]
                    = { { c.x(), c.y() - h }, { c.x() + h, c.y() + h }, { c.x() - h, c.y() + h } };
                p.drawPolygon(t, 3);
                break;
            }
            case MarkerShape::Diamond: {
                const QPointF t[4] = { { c.x(), c.y() - h }, { c.x() + h, c.y() },
                    { c.x(), c.y() + h }, { c.x() - h, c.y() } };
                p.drawPolygon(t, 4);
                break;
            }
            case MarkerShape::Cross:
                p.setPen(QPen(s.fill, std::max(1.0, d / 5)));
                p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
                p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
                break;
            }
        }
        p.restore();
    }

} // namespace

void paintLegend(
    PagePass &pass, const LegendStyle &style, const FrameSnapshot *frame, const QRectF &place)
{
    QPainter &p = pass.painter;
    const double ppp = pass.pixelsPerPoint;
    p.save();
    p.setPen(QPen(style.border, 0.75 * ppp));
    p.setBrush(style.background);
    p.drawRect(place);
    p.setClipRect(place, Qt::IntersectClip);
    const double em = style.fontSize * ppp;
    const double pad = 0.6 * em;
    double y = place.top() + pad;
    const QFont title = fontOf(pass, {}, style.fontSize * 1.2, true);
    p.setFont(title);
    p.setPen(Qt::black);
    const double titleHeight = QFontMetricsF(title, p.device()).height();
    p.drawText(QRectF(place.left() + pad, y, place.width() - 2 * pad, titleHeight),
        Qt::AlignLeft | Qt::AlignVCenter, style.title);
    y += titleHeight + 0.4 * em;
    if (frame) {
        QFont font = fontOf(pass, {}, style.fontSize);
        const double rowHeight = std::max(QFontMetricsF(font, p.device()).height(), 1.2 * em);
        // The top layer first, as it is seen.
        for (auto it = frame->map.layers.rbegin(); it != frame->map.layers.rend(); ++it) {
            const LayerSnapshot &layer = *it;
            if (!layer.visible)
                continue;
            const QRectF symbol(
                place.left() + pad, y + 0.15 * rowHeight, 1.8 * em, 0.7 * rowHeight);
            paintSymbol(p, layer, symbol, ppp);
            QFont rowFont = font;
            QString label = layer.name;
            if (!layer.data) {
                // Struck through and said in words, so it reads without colour too.
                rowFont.setStrikeOut(true);
                label += QStringLiteral(" (unavailable)");
                p.setPen(Unavailable);
            } else {
                p.setPen(Qt::black);
            }
            p.setFont(rowFont);
            const double textLeft = symbol.right() + 0.5 * em;
            p.drawText(QRectF(textLeft, y, place.right() - pad - textLeft, rowHeight),
                Qt::AlignLeft | Qt::AlignVCenter, label);
            y += rowHeight + 0.2 * em;
        }
    }
    p.restore();
}

} // namespace orvada
