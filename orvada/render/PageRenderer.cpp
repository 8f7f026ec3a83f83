#include "PageRenderer.h"

#include "MapRenderer.h"

#include "orvada/model/Extents.h"

#include <QPainter>

namespace orvada {

namespace {

const QColor Surround(0xb8, 0xbc, 0xc2);

} // namespace

QTransform pageTransform(const ExtentRect &shown, const QSizeF &target)
{
    if (shown.width() <= 0 || shown.height() <= 0)
        return {};
    const double sx = target.width() / shown.width();
    const double sy = target.height() / shown.height();
    return QTransform(sx, 0, 0, sy, -shown.xMin() * sx, -shown.yMin() * sy);
}

QImage renderPage(const PageRenderRequest &request, const std::atomic<bool> *cancel,
                  FrameCache *)
{
    const QSize pixels = (QSizeF(request.size) * request.devicePixelRatio).toSize();
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(request.devicePixelRatio);
    image.fill(Surround);
    QPainter painter(&image);
    if (!paintPage(painter, request.page, pageTransform(request.shown, QSizeF(request.size)),
                   cancel))
        return {};
    return image;
}

bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
               const std::atomic<bool> *cancel)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const double unitsToPixels = pageToDevice.m11();
    const double pixelsPerPoint = unitsToPixels / pointsPerUnit(page.unit);

    const QRectF paper = pageToDevice.mapRect(QRectF(QPointF(0, 0), page.size));
    painter.fillRect(paper.translated(3, 3), QColor(0, 0, 0, 60));
    painter.fillRect(paper, Qt::white);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    painter.drawRect(paper);

    for (const ElementSnapshot &e : page.elements) {
        const QRectF place = pageToDevice.mapRect(toQRectF(e.place));
        switch (e.kind) {
        case ElementKind::MapFrame: {
            const FrameSnapshot &frame = page.frames[e.frame];
            const ExtentRect bounds = widenedToAspect(frame.bounds, place.width() / place.height());
            if (!paintMap(painter, frame.map, bounds, place, pixelsPerPoint, cancel)) {
                painter.restore();
                return false;
            }
            if (e.mapFrame.borderWidth > 0) {
                painter.setPen(QPen(e.mapFrame.border, e.mapFrame.borderWidth * pixelsPerPoint));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(place);
            }
            if (frame.hasFocus) {
                QPen focus(QColor(0x1e, 0x6f, 0xd9), 2, Qt::DashLine);
                painter.setPen(focus);
                painter.drawRect(place.adjusted(-3, -3, 3, 3));
            }
            break;
        }
        case ElementKind::Text: {
            QFont font(e.text.fontFamily.isEmpty() ? QStringLiteral("DejaVu Sans") : e.text.fontFamily);
            font.setPixelSize(std::max(1, qRound(e.text.fontSize * pixelsPerPoint)));
            font.setBold(e.text.bold);
            font.setItalic(e.text.italic);
            painter.setFont(font);
            painter.setPen(e.text.color);
            painter.drawText(place, static_cast<int>(e.text.alignment), e.text.text);
            break;
        }
        case ElementKind::Rectangle:
            painter.setBrush(e.rectangle.fill);
            painter.setPen(e.rectangle.outlineWidth > 0
                               ? QPen(e.rectangle.outline, e.rectangle.outlineWidth * pixelsPerPoint)
                               : QPen(Qt::NoPen));
            painter.drawRect(place);
            break;
        case ElementKind::Legend:
        case ElementKind::ScaleBar:
        case ElementKind::NorthArrow:
            painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(place);
            break;
        }
    }
    painter.restore();
    return true;
}

} // namespace orvada
