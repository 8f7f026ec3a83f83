#include "LegendPainter.h"

#include "PagePass.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    const QColor Unavailable(0x90, 0x90, 0x90);

    void paintSymbol(
        QPainter &p, const LayerStyle &s, const FeatureData *data, const QRectF &box, double ppp)
    {
        p.save();
        p.setOpacity(std::clamp(s.opacity, 0.0, 1.0));
        const QPen pen
            = s.outlineWidth > 0 ? QPen(s.outline, s.outlineWidth * ppp) : QPen(Qt::NoPen);
        const PartKind kind = data && data->partCount() > 0 ? data->partKind(0) : PartKind::Polygon;
        if (!data) {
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

std::vector<LegendEntry> legendEntries(const MapSnapshot &map)
{
    std::vector<LegendEntry> entries;
    // The top layer first, as it is seen.
    for (auto it = map.layers.rbegin(); it != map.layers.rend(); ++it) {
        const LayerSnapshot &layer = *it;
        if (!layer.visible)
            continue;
        if (!layer.classes || !layer.data) {
            entries.push_back(
                { LegendEntry::Kind::Layer, layer.name, &layer.style, layer.data.get() });
            continue;
        }
        entries.push_back({ LegendEntry::Kind::Heading, layer.name, nullptr, layer.data.get() });
        const LayerClasses &classes = *layer.classes;
        // Each class drawn has a pass whose style carries the layer's opacity: the symbols
        // show what the map shows.
        auto row = [&](const LayerClass &c, int index) {
            if (!c.visible)
                return;
            const LayerStyle *style = &c.style;
            for (const LayerSnapshot &pass : layer.classPasses) {
                if (pass.drawnClass == index)
                    style = &pass.style;
            }
            entries.push_back({ LegendEntry::Kind::Class, c.legend, style, layer.data.get() });
        };
        // The passes in class order follow other's: found by position, not by a search a row.
        std::size_t next = !layer.classPasses.empty()
                && layer.classPasses.front().drawnClass == int(LayerClasses::Other)
            ? 1
            : 0;
        for (std::size_t i = 0; i < classes.classes.size(); ++i) {
            const LayerClass &c = classes.classes[i];
            if (!c.visible)
                continue;
            const LayerStyle *style = &c.style;
            if (next < layer.classPasses.size() && layer.classPasses[next].drawnClass == int(i))
                style = &layer.classPasses[next++].style;
            entries.push_back({ LegendEntry::Kind::Class, c.legend, style, layer.data.get() });
        }
        if (classes.otherCount > 0)
            row(classes.other, LayerClasses::Other);
    }
    return entries;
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
        const QFont font = fontOf(pass, {}, style.fontSize);
        const double rowHeight = std::max(QFontMetricsF(font, p.device()).height(), 1.2 * em);
        const double step = rowHeight + 0.2 * em;
        const std::vector<LegendEntry> entries = legendEntries(frame->map);
        // The rows the box holds; where it cannot hold them all, the last says how many more.
        const double room = place.bottom() - pad - y + 0.2 * em;
        const auto fit = std::size_t(std::max(0.0, std::floor(room / step)));
        const std::size_t shown = entries.size() <= fit ? entries.size() : (fit > 0 ? fit - 1 : 0);
        p.setFont(font);
        for (std::size_t i = 0; i < shown; ++i) {
            const LegendEntry &e = entries[i];
            // A class's row stands under its layer's name, indented.
            const double indent = e.kind == LegendEntry::Kind::Class ? 1.0 * em : 0;
            const QRectF symbol(
                place.left() + pad + indent, y + 0.15 * rowHeight, 1.8 * em, 0.7 * rowHeight);
            QString label = e.text;
            double textLeft = place.left() + pad;
            if (e.kind != LegendEntry::Kind::Heading) {
                paintSymbol(p, *e.style, e.data, symbol, ppp);
                textLeft = symbol.right() + 0.5 * em;
            }
            if (!e.data) {
                // Struck through and said in words, so it reads without colour too.
                QFont struck = font;
                struck.setStrikeOut(true);
                p.setFont(struck);
                label += QStringLiteral(" (unavailable)");
                p.setPen(Unavailable);
            } else {
                p.setPen(Qt::black);
            }
            p.drawText(QRectF(textLeft, y, place.right() - pad - textLeft, rowHeight),
                Qt::AlignLeft | Qt::AlignVCenter, label);
            if (!e.data)
                p.setFont(font);
            y += step;
        }
        if (shown < entries.size() && fit > 0) {
            p.setPen(Qt::black);
            p.drawText(QRectF(place.left() + pad, y, place.width() - 2 * pad, rowHeight),
                Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("\u2026 and %1 more").arg(entries.size() - shown));
        }
    }
    p.restore();
}

} // namespace orvada
