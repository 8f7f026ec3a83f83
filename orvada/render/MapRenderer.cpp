#include "MapRenderer.h"

#include "orvada/model/FeatureIndex.h"

#include <QPainter>
#include <QPainterPath>

namespace orvada {

namespace {

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

} // namespace

QImage renderMap(const MapRenderRequest &request, const std::atomic<bool> *cancel)
{
    const QSize pixels = (QSizeF(request.size) * request.devicePixelRatio).toSize();
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(request.devicePixelRatio);
    image.fill(request.map.background);
    QPainter painter(&image);
    if (!paintMap(painter, request.map, request.extent, QRectF(QPointF(0, 0), QSizeF(request.size)),
                  ScreenPixelsPerPoint, cancel))
        return {};
    return image;
}

bool paintMap(QPainter &painter, const MapSnapshot &map, const ExtentRect &extent,
              const QRectF &target, double pixelsPerPoint, const std::atomic<bool> *cancel)
{
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.fillRect(target, map.background);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (extent.width() <= 0 || extent.height() <= 0 || target.isEmpty()) {
        painter.restore();
        return true;
    }
    const double sx = target.width() / extent.width();
    const double sy = target.height() / extent.height();
    auto toPixel = [&](double x, double y) {
        return QPointF(target.left() + (x - extent.xMin()) * sx,
                       target.top() + (extent.yMax() - y) * sy);
    };
    for (const LayerSnapshot &layer : map.layers) {
        if (!layer.visible || !layer.data)
            continue;
        const FeatureData &data = *layer.data;
        const auto coords = data.coordinates();
        painter.setOpacity(layer.style.opacity);
        QPen pen(layer.style.outline, layer.style.outlineWidth * pixelsPerPoint);
        if (layer.style.outlineWidth <= 0)
            pen = Qt::NoPen;
        for (std::uint32_t f : data.index().query(extent)) {
            if (cancelled(cancel)) {
                painter.restore();
                return false;
            }
            QPainterPath polygons;
            polygons.setFillRule(Qt::OddEvenFill);
            QPainterPath lines;
            for (auto p = data.featurePartStart(f); p < data.featurePartStart(f + 1); ++p) {
                for (auto r = data.partRingStart(p); r < data.partRingStart(p + 1); ++r) {
                    const auto begin = data.ringStart(r), end = data.ringStart(r + 1);
                    if (data.partKind(p) == PartKind::Points) {
                        const double radius = layer.style.markerSize * pixelsPerPoint / 2;
                        painter.setPen(pen);
                        painter.setBrush(layer.style.fill);
                        for (auto v = begin; v < end; ++v)
                            painter.drawEllipse(toPixel(coords[2 * v], coords[2 * v + 1]), radius,
                                                radius);
                        continue;
                    }
                    QPainterPath &path = data.partKind(p) == PartKind::Polygon ? polygons : lines;
                    path.moveTo(toPixel(coords[2 * begin], coords[2 * begin + 1]));
                    for (auto v = begin + 1; v < end; ++v)
                        path.lineTo(toPixel(coords[2 * v], coords[2 * v + 1]));
                    if (data.partKind(p) == PartKind::Polygon)
                        path.closeSubpath();
                }
            }
            if (!polygons.isEmpty()) {
                painter.setPen(pen);
                painter.setBrush(layer.style.fill);
                painter.drawPath(polygons);
            }
            if (!lines.isEmpty()) {
                painter.setPen(QPen(layer.style.outline,
                                    std::max(0.5, layer.style.outlineWidth) * pixelsPerPoint));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(lines);
            }
        }
    }
    painter.restore();
    return true;
}

} // namespace orvada
