/*
 * Draws a north arrow by moving the painter's origin to the middle of place and turning it, so the
 * shape and its letter are laid out as if north were straight up. The angle stays 0 when there is
 * no frame or northAngle gives no value.
 */
#include "NorthArrowPainter.h"

#include "PagePass.h"
#include "orvada/render/Geodesy.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>

namespace orvada {

void paintNorthArrow(
    PagePass &pass, const NorthArrowStyle &style, const FrameSnapshot *frame, const QRectF &place)
{
    QPainter &p = pass.painter;
    double angle = 0; // radians clockwise from up
    if (frame) {
        const ExtentRect extent = shownExtent(*frame);
        if (const auto north = northAngle(frame->map.crs, extent.centerX(), extent.centerY()))
            angle = *north;
    }
    const double size = std::min(place.width(), place.height());
    if (size <= 0)
        return;
    p.save();
    p.translate(place.center());
    p.rotate(qRadiansToDegrees(angle));
    const double h = size / 2;
    // The letter above a two-tone arrowhead, turned together towards north.
    const QFont letter = fontOf(pass, {}, 0.4 * h / std::max(1e-9, pass.pixelsPerPoint), true);
    // Painter y grows downwards, so the tip's negative y is up: with h 100 the arrow runs from -45
    // to 75, its base notched to 45.
    const QPointF tip(0, -0.45 * h), left(-0.35 * h, 0.75 * h), right(0.35 * h, 0.75 * h),
        notch(0, 0.45 * h);
    p.setPen(QPen(style.color, std::max(0.5 * pass.ui, 0.05 * h), Qt::SolidLine, Qt::SquareCap,
        Qt::MiterJoin));
    const QPointF dark[3] = { tip, left, notch };
    const QPointF light[3] = { tip, notch, right };
    p.setBrush(style.color);
    p.drawPolygon(dark, 3);
    p.setBrush(Qt::white);
    p.drawPolygon(light, 3);
    p.setFont(letter);
    // The box ends at the tip's height, which sets the letter just above it.
    p.drawText(
        QRectF(-h, -h, 2 * h, 0.55 * h), Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("N"));
    p.restore();
}

} // namespace orvada
