#include "PageRenderer.h"

#include "FrameCache.h"
#include "Geodesy.h"
#include "MapRenderer.h"
#include "RenderLog.h"
#include "UnavailableMark.h"
#include "orvada/base/Cancel.h"
#include "orvada/model/Extents.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

namespace orvada {

namespace {

    const QColor Surround(0xb8, 0xbc, 0xc2);
    const QColor PaperEdge(0x80, 0x80, 0x80);
    const QColor Unavailable(0x90, 0x90, 0x90);

    // Draws frame's map into place (painter coordinates) at extent; false when cancelled.
    using FramePainter = std::function<bool(
        const FrameSnapshot &frame, const QRectF &place, const ExtentRect &extent)>;

    // Everything one pass over a page needs.
    struct PagePass
    {
        QPainter &painter;
        const PageSnapshot &page;
        QTransform toDevice;
        double pixelsPerUnit = 1; // painter units per page unit
        double pixelsPerPoint = 1; // painter units per point, for styles
        double ui = 1; // painter units per screen pixel, for marks that do not zoom
        PagePaintOptions options;
        FramePainter paintFrameMap;
    };

    QFont fontOf(const PagePass &pass, const QString &family, double points, bool bold = false,
        bool italic = false)
    {
        QFont font(family.isEmpty() ? QStringLiteral("DejaVu Sans") : family);
        // Point sizes are turned into the device's pixels by its dpi; ours are painter units.
        const int dpi = pass.painter.device() ? pass.painter.device()->logicalDpiY() : 96;
        font.setPointSizeF(std::max(0.1, points * pass.pixelsPerPoint * 72.0 / std::max(1, dpi)));
        font.setBold(bold);
        font.setItalic(italic);
        return font;
    }

    const FrameSnapshot *frameOf(const PageSnapshot &page, int frame)
    {
        if (frame < 0 || frame >= int(page.frames.size()))
            return nullptr;
        return &page.frames[frame];
    }

    // The extent a frame shows and its size in page units.
    ExtentRect shownExtent(const FrameSnapshot &frame)
    {
        return frameExtent(frame.bounds, QSizeF(frame.place.width(), frame.place.height()));
    }

    void paintPaper(PagePass &pass)
    {
        QPainter &p = pass.painter;
        const QRectF paper = pass.toDevice.mapRect(QRectF(QPointF(0, 0), pass.page.size));
        if (pass.options.surround) {
            p.fillRect(paper.translated(3 * pass.ui, 3 * pass.ui), QColor(0, 0, 0, 60));
            p.fillRect(paper, Qt::white);
            p.setPen(QPen(PaperEdge, pass.ui));
            p.setBrush(Qt::NoBrush);
            p.drawRect(paper);
        } else {
            p.fillRect(paper, Qt::white);
        }
    }

    // Whether a legend of the page lists the frame's layers.
    bool hasLegend(const PageSnapshot &page, int frame)
    {
        return std::any_of(
            page.elements.begin(), page.elements.end(), [frame](const ElementSnapshot &e) {
                return e.kind() == ElementKind::Legend && e.frame == frame;
            });
    }

    bool paintMapFrame(PagePass &pass, const MapFrameStyle &style, int index, const QRectF &place)
    {
        QPainter &p = pass.painter;
        const FrameSnapshot *frame = frameOf(pass.page, index);
        if (!frame)
            return true;
        if (!place.isEmpty() && !pass.paintFrameMap(*frame, place, shownExtent(*frame)))
            return false;
        if (style.borderWidth > 0) {
            p.setPen(QPen(style.border, style.borderWidth * pass.pixelsPerPoint, Qt::SolidLine,
                Qt::SquareCap, Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
            p.drawRect(place);
        }
        if (pass.options.unavailableMark && hasUnavailableLayer(frame->map)
            && !hasLegend(pass.page, index))
            paintUnavailableMark(p, place, pass.ui);
        if (frame->hasFocus && pass.options.focusMark) {
            // A screen mark, the same width at every zoom, just outside the border.
            const double off = 3 * pass.ui + style.borderWidth * pass.pixelsPerPoint / 2;
            p.setPen(
                QPen(FocusMarkColor, 2 * pass.ui, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
            p.drawRect(place.adjusted(-off, -off, off, off));
        }
        return true;
    }

    void paintText(PagePass &pass, const TextStyle &style, const QRectF &place)
    {
        QPainter &p = pass.painter;
        p.setFont(fontOf(pass, style.fontFamily, style.fontSize, style.bold, style.italic));
        p.setPen(style.color);
        p.drawText(place, int(style.alignment) | Qt::TextWordWrap, style.text);
    }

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

    struct DistanceUnitInfo
    {
        double metres;
        const char *symbol;
    };

    DistanceUnitInfo unitInfo(DistanceUnit unit)
    {
        switch (unit) {
        case DistanceUnit::Metres:
            return { 1, "m" };
        case DistanceUnit::Kilometres:
            return { 1000, "km" };
        case DistanceUnit::Miles:
            return { 1609.344, "mi" };
        case DistanceUnit::Feet:
            return { 0.3048, "ft" };
        }
        return { 1, "m" };
    }

    // The largest of 1, 2 and 5 times a power of ten that is at most value.
    double niceBelow(double value)
    {
        const double power = std::pow(10.0, std::floor(std::log10(value)));
        const double f = value / power;
        return (f >= 5 ? 5 : f >= 2 ? 2 : 1) * power;
    }

    QString formatDistance(double value)
    {
        return value >= 1 ? QString::number(value, 'f', 0) : QString::number(value, 'g', 3);
    }

    void paintScaleBar(
        PagePass &pass, const ScaleBarStyle &style, const FrameSnapshot *frame, const QRectF &place)
    {
        QPainter &p = pass.painter;
        const QFont font = fontOf(pass, {}, style.fontSize);
        p.save();
        p.setClipRect(place.adjusted(-pass.ui, -pass.ui, pass.ui, pass.ui), Qt::IntersectClip);
        p.setFont(font);
        p.setPen(style.color);
        std::optional<double> metresPerPageUnit;
        if (frame && frame->place.width() > 0) {
            // Measured along a short line through the frame's centre, where the reader looks.
            const ExtentRect extent = shownExtent(*frame);
            const double half = extent.width() / 20;
            const auto metres = groundDistance(frame->map.crs, extent.centerX() - half,
                extent.centerY(), extent.centerX() + half, extent.centerY());
            if (metres && *metres > 0)
                metresPerPageUnit = *metres / (2 * half) * extent.width() / frame->place.width();
        }
        const double textHeight = QFontMetricsF(font, p.device()).height();
        if (!metresPerPageUnit) {
            p.drawText(place, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Scale unknown"));
            p.restore();
            return;
        }
        const DistanceUnitInfo unit = unitInfo(style.unit);
        const QString symbol = QString::fromLatin1(unit.symbol);
        // Room for the last label beyond the bar's end.
        const double labelRoom
            = QFontMetricsF(font, p.device()).horizontalAdvance(QStringLiteral("00000 ") + symbol)
            / 2;
        const double maxLength = std::max(1.0, place.width() - labelRoom - 2 * pass.ui);
        const double metresPerDevice = *metresPerPageUnit / pass.pixelsPerUnit;
        const double distance = niceBelow(maxLength * metresPerDevice / unit.metres);
        const double length = distance * unit.metres / metresPerDevice;
        const double barHeight = std::max(2 * pass.ui,
            std::min(place.height() - textHeight, 0.5 * style.fontSize * pass.pixelsPerPoint));
        const double x0 = place.left() + pass.ui
            + QFontMetricsF(font, p.device()).horizontalAdvance(QStringLiteral("0")) / 2;
        const double barTop
            = place.top() + std::max(0.0, (place.height() - textHeight - barHeight) / 2);
        const int segments = 4;
        p.setPen(QPen(style.color, std::max(pass.ui * 0.5, 0.5 * pass.pixelsPerPoint)));
        for (int i = 0; i < segments; ++i) {
            const QRectF segment(x0 + length * i / segments, barTop, length / segments, barHeight);
            p.setBrush(i % 2 == 0 ? QBrush(style.color) : QBrush(Qt::white));
            p.drawRect(segment);
        }
        const double labelTop = barTop + barHeight;
        const double w = labelRoom * 2;
        p.drawText(QRectF(x0 - w / 2, labelTop, w, textHeight), Qt::AlignHCenter | Qt::AlignTop,
            QStringLiteral("0"));
        p.drawText(QRectF(x0 + length - w / 2, labelTop, w, textHeight),
            Qt::AlignHCenter | Qt::AlignTop, formatDistance(distance) + ' ' + symbol);
        p.restore();
    }

    void paintNorthArrow(PagePass &pass, const NorthArrowStyle &style, const FrameSnapshot *frame,
        const QRectF &place)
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
        p.drawText(QRectF(-h, -h, 2 * h, 0.55 * h), Qt::AlignHCenter | Qt::AlignBottom,
            QStringLiteral("N"));
        p.restore();
    }

    void paintRectangle(PagePass &pass, const RectangleStyle &style, const QRectF &place)
    {
        QPainter &p = pass.painter;
        p.setBrush(style.fill);
        p.setPen(style.outlineWidth > 0
                ? QPen(style.outline, style.outlineWidth * pass.pixelsPerPoint, Qt::SolidLine,
                    Qt::SquareCap, Qt::MiterJoin)
                : QPen(Qt::NoPen));
        p.drawRect(place);
    }

    // Paints an element with the painter of its kind; false when cancelled.
    struct ElementPainter
    {
        PagePass &pass;
        const ElementSnapshot &element;
        QRectF place;

        bool operator()(const MapFrameStyle &style) const
        {
            return paintMapFrame(pass, style, element.frame, place);
        }
        bool operator()(const TextStyle &style) const
        {
            paintText(pass, style, place);
            return true;
        }
        bool operator()(const LegendStyle &style) const
        {
            paintLegend(pass, style, frameOf(pass.page, element.frame), place);
            return true;
        }
        bool operator()(const ScaleBarStyle &style) const
        {
            paintScaleBar(pass, style, frameOf(pass.page, element.frame), place);
            return true;
        }
        bool operator()(const NorthArrowStyle &style) const
        {
            paintNorthArrow(pass, style, frameOf(pass.page, element.frame), place);
            return true;
        }
        bool operator()(const RectangleStyle &style) const
        {
            paintRectangle(pass, style, place);
            return true;
        }
    };

    bool paintElements(PagePass &pass, const std::atomic<bool> *cancel)
    {
        QPainter &p = pass.painter;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        paintPaper(pass);
        bool done = true;
        for (const ElementSnapshot &e : pass.page.elements) {
            if (isCancelled(cancel)) {
                done = false;
                break;
            }
            const QRectF place = pass.toDevice.mapRect(toQRectF(e.place));
            done = std::visit(ElementPainter { pass, e, place }, e.style);
            if (!done)
                break;
        }
        p.restore();
        return done && !isCancelled(cancel);
    }

    PagePass passOf(QPainter &painter, const PageSnapshot &page, const QTransform &toDevice,
        double ui, const PagePaintOptions &options)
    {
        PagePass pass { painter, page, toDevice, 1, 1, 1, options, {} };
        pass.pixelsPerUnit = std::sqrt(std::abs(toDevice.determinant()));
        pass.pixelsPerPoint = pass.pixelsPerUnit / pointsPerUnit(page.unit);
        pass.ui = ui;
        pass.options = options;
        return pass;
    }

    // Whole sixteenths of a pixel, so a pan's rounding noise does not change a cache key.
    double quantized(double v) { return std::round(v * 16) / 16; }

    // Whether a frame's place in device pixels can be held in whole-pixel rectangles, with room
    // for the arithmetic on them: a page zoomed far into a frame puts it billions of pixels
    // across.
    bool withinPixelGrid(const QRectF &place)
    {
        constexpr double Limit = 1 << 28;
        return std::abs(place.left()) < Limit && std::abs(place.top()) < Limit
            && place.width() < Limit && place.height() < Limit;
    }

    // The part of a frame that the image shows, rendered as a frame of its own over the part
    // of the extent it covers: for frames too large for pixel rectangles, and never cached.
    bool paintVisiblePart(QPainter &painter, const FrameSnapshot &frame, const QRectF &place,
        const ExtentRect &extent, const QRect &imageRect, const PagePass &pass,
        const std::atomic<bool> *cancel)
    {
        const QRectF shown = place.intersected(QRectF(imageRect));
        if (shown.isEmpty())
            return true;
        const QRect pixels
            = QRect(QPoint(int(std::floor(shown.left())), int(std::floor(shown.top()))),
                QPoint(int(std::ceil(shown.right())) - 1, int(std::ceil(shown.bottom())) - 1))
                  .intersected(imageRect);
        if (pixels.isEmpty())
            return true;
        // Frame pixels map onto the extent linearly, y downward on the page and upward in the map.
        const double sx = extent.width() / place.width(), sy = extent.height() / place.height();
        const ExtentRect part(extent.xMin() + (pixels.left() - place.left()) * sx,
            extent.yMax() - (pixels.top() + pixels.height() - place.top()) * sy,
            extent.xMin() + (pixels.left() + pixels.width() - place.left()) * sx,
            extent.yMax() - (pixels.top() - place.top()) * sy);
        const QImage image = renderMapRegion(frame.map, part, QSizeF(pixels.size()),
            QRect(QPoint(0, 0), pixels.size()), pass.pixelsPerPoint, cancel);
        if (image.isNull())
            return false;
        painter.save();
        painter.setClipRect(shown, Qt::IntersectClip);
        painter.drawImage(pixels.topLeft(), image);
        painter.restore();
        return true;
    }

} // namespace

QTransform pageTransform(const ExtentRect &shown, const QSizeF &target)
{
    if (shown.width() <= 0 || shown.height() <= 0)
        return {};
    const double sx = target.width() / shown.width();
    const double sy = target.height() / shown.height();
    return QTransform(sx, 0, 0, sy, -shown.xMin() * sx, -shown.yMin() * sy);
}

ExtentRect frameExtent(const ExtentRect &bounds, const QSizeF &frameSize)
{
    if (!(frameSize.width() > 0) || !(frameSize.height() > 0))
        return bounds;
    return widenedToAspect(bounds, frameSize.width() / frameSize.height());
}

QImage renderPage(
    const PageRenderRequest &request, const std::atomic<bool> *cancel, FrameCache *cache)
{
    return renderPage(request, PagePaintOptions {}, cancel, cache);
}

QImage renderPage(const PageRenderRequest &request, const PagePaintOptions &options,
    const std::atomic<bool> *cancel, FrameCache *cache)
{
    if (isCancelled(cancel))
        return {};
    // Painted in device pixels throughout, so frame images land on whole pixels.
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1;
    const QSize pixels = (QSizeF(request.size) * dpr).toSize().expandedTo(QSize(1, 1));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        failRender(QStringLiteral("cannot allocate an image of %1 x %2 pixels for the page")
                       .arg(pixels.width())
                       .arg(pixels.height()));
    image.fill(options.surround ? Surround : QColor(Qt::white));
    QPainter painter(&image);
    PagePass pass
        = passOf(painter, request.page, pageTransform(request.shown, QSizeF(pixels)), dpr, options);
    const QRect imageRect = image.rect();
    pass.paintFrameMap = [&](const FrameSnapshot &frame, const QRectF &place,
                             const ExtentRect &extent) {
        const QSizeF full(quantized(place.width()), quantized(place.height()));
        if (full.width() < 1 || full.height() < 1)
            return true;
        if (!withinPixelGrid(place))
            return paintVisiblePart(painter, frame, place, extent, imageRect, pass, cancel);
        const QPoint origin(qRound(place.left()), qRound(place.top()));
        const QRect whole(
            QPoint(0, 0), QSize(int(std::ceil(full.width())), int(std::ceil(full.height()))));
        const QRect needed = whole.translated(origin).intersected(imageRect).translated(-origin);
        if (needed.isEmpty())
            return true; // off screen
        const FrameCache::Key key { frame.map.revision, frame.bounds, full, pass.pixelsPerPoint };
        QImage frameImage;
        QRect region;
        if (cache) {
            if (auto found = cache->find(key, needed)) {
                frameImage = found->first;
                region = found->second;
            }
        }
        if (frameImage.isNull()) {
            // A frame not much bigger than the view is rendered whole, so a pan reuses it;
            // a bigger one only near the view.
            const double wholeArea = double(whole.width()) * whole.height();
            const double viewArea = double(imageRect.width()) * imageRect.height();
            region = wholeArea <= 1.5 * viewArea
                ? whole
                : needed
                      .adjusted(-imageRect.width() / 4, -imageRect.height() / 4,
                          imageRect.width() / 4, imageRect.height() / 4)
                      .intersected(whole);
            frameImage
                = renderMapRegion(frame.map, extent, full, region, pass.pixelsPerPoint, cancel);
            if (frameImage.isNull())
                return false;
            if (cache) {
                cache->insert(key, region, frameImage);
                cache->countRender();
            }
        }
        painter.save();
        painter.setClipRect(QRectF(origin, full), Qt::IntersectClip);
        painter.drawImage(origin + region.topLeft(), frameImage);
        painter.restore();
        return true;
    };
    if (!paintElements(pass, cancel))
        return {};
    painter.end();
    image.setDevicePixelRatio(dpr);
    return image;
}

bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
    const std::atomic<bool> *cancel)
{
    return paintPage(painter, page, pageToDevice, PagePaintOptions {}, cancel);
}

bool paintPage(QPainter &painter, const PageSnapshot &page, const QTransform &pageToDevice,
    const PagePaintOptions &options, const std::atomic<bool> *cancel)
{
    if (!painter.isActive())
        failRender(QStringLiteral("the painter for the page is not active"));
    if (options.surround)
        painter.fillRect(painter.window(), Surround);
    PagePass pass = passOf(painter, page, pageToDevice, 1, options);
    pass.paintFrameMap
        = [&](const FrameSnapshot &frame, const QRectF &place, const ExtentRect &extent) {
              return paintMap(painter, frame.map, extent, place, pass.pixelsPerPoint, cancel);
          };
    return paintElements(pass, cancel);
}

} // namespace orvada
