/*
 * Lists a map's visible layers as legend rows and paints them in a titled box on a page.
 * legendEntries walks the layers and yields a flat list: a single row for a plain layer, or a
 * heading followed by its classes, ramp or colour table entries. paintLegend works out how many of
 * those rows fit, then goes down the box with a running y and hands each symbol to the painter for
 * its kind. Sizes are given in points or in multiples of the font size, and become pixels through
 * pixelsPerPoint.
 */
#include "LegendPainter.h"

#include "PagePass.h"
#include "orvada/model/Classification.h"
#include "orvada/render/raster/RasterColour.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace orvada {

namespace {

    const QColor Unavailable(0x90, 0x90, 0x90);

    // The shape follows the kind of the data's first part; data without parts gets a polygon's
    // box, and no data at all a dashed one. The painter's state is saved and restored, so nothing
    // set here reaches the next row.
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
            // A marker taller than the box is shrunk to it: 20 points at 2 pixels a point would be
            // 40, but in a box 30 high it is drawn at 30.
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
                // A cross has no area to fill, so its strokes take the fill colour instead of the
                // outline's, a fifth of the marker's size wide and at least one pixel.
                p.setPen(QPen(s.fill, std::max(1.0, d / 5)));
                p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
                p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
                break;
            }
        }
        p.restore();
    }

    // Ink carries colour already multiplied by its alpha, on a scale of 255, with alpha from 0 to
    // 1. Dividing by both undoes that: r 51 at alpha 0.5 gives 0.4. Zero alpha is answered first,
    // as it can't be divided by.
    QColor colourOf(const raster::Ink &ink)
    {
        if (!(ink.a > 0))
            return Qt::transparent;
        return QColor::fromRgbF(std::clamp(ink.r / 255 / ink.a, 0.0f, 1.0f),
            std::clamp(ink.g / 255 / ink.a, 0.0f, 1.0f),
            std::clamp(ink.b / 255 / ink.a, 0.0f, 1.0f), std::clamp(ink.a, 0.0f, 1.0f));
    }

    // A ramp's bar over box, and its stops' values under it in the row below: a linear ramp's
    // colours as they fall between its first and last value, a discrete one's stops in boxes
    // of one width. Values that would overlap the one before are left out, the last never.
    void paintRamp(QPainter &p, const RasterStyle &style, double opacity, const QRectF &box,
        const QRectF &labels)
    {
        const std::vector<RasterRampStop> &stops = style.ramp;
        if (stops.empty())
            return;
        p.save();
        p.setOpacity(std::clamp(opacity, 0.0, 1.0));
        p.setPen(Qt::NoPen);
        const bool discrete = style.rampType == RasterRampType::Discrete || stops.size() < 2;
        const double lo = stops.front().value, hi = stops.back().value;
        std::vector<double> at; // where each stop's value stands, 0 to 1
        if (discrete) {
            // Four stops take a quarter of the bar each, with their values centred at 0.125,
            // 0.375, 0.625 and 0.875 however unevenly the values are spaced.
            const double w = box.width() / double(stops.size());
            for (std::size_t i = 0; i < stops.size(); ++i) {
                p.setBrush(stops[i].colour);
                p.drawRect(QRectF(box.left() + i * w, box.top(), w, box.height()));
                at.push_back((i + 0.5) / double(stops.size()));
            }
        } else {
            const raster::RampColours colours(stops, style.rampType);
            // About one strip a pixel, each coloured for the value at its middle: in a bar 200
            // wide from 0 to 100, the first strip shows the colour at 0.25.
            const int steps = std::max(1, int(std::ceil(box.width())));
            for (int i = 0; i < steps; ++i) {
                const double t = (i + 0.5) / steps;
                p.setBrush(colourOf(colours.at(lo + (hi - lo) * t)));
                p.drawRect(QRectF(box.left() + box.width() * i / steps, box.top(),
                    box.width() / steps + 0.5, box.height()));
            }
            // Stops 0, 25 and 100 stand at 0, 0.25 and 1. Where the last value isn't above the
            // first, the middle is used and nothing is divided by zero.
            for (const RasterRampStop &stop : stops)
                at.push_back(hi > lo ? (stop.value - lo) / (hi - lo) : 0.5);
        }
        // The layer's opacity is for the colours alone; the frame and the values stay readable
        // under a faint layer.
        p.setOpacity(1);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 0));
        p.drawRect(box);
        const QFontMetricsF metrics(p.font(), p.device());
        double free = labels.left();
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const QString text = legendNumber(stops[i].value);
            const double width = metrics.horizontalAdvance(text);
            double left = box.left() + at[i] * box.width() - width / 2;
            // Centred on its stop, then pushed inside the labels' row. The inner max keeps clamp's
            // upper bound from falling below its lower one when the text is wider than the row;
            // such a text starts at the left edge.
            left = std::clamp(left, labels.left(), std::max(labels.left(), labels.right() - width));
            const bool last = i + 1 == stops.size();
            if (left < free && !last)
                continue;
            p.drawText(QRectF(left, labels.top(), width + 1, labels.height()),
                Qt::AlignLeft | Qt::AlignVCenter, text);
            free = left + width + metrics.horizontalAdvance(QStringLiteral("  "));
        }
        p.restore();
    }

    // A raster layer without a ramp or table in one row: a strip of greys.
    void paintRasterSymbol(QPainter &p, double opacity, const QRectF &box)
    {
        p.save();
        p.setOpacity(std::clamp(opacity, 0.0, 1.0));
        QLinearGradient grey(box.topLeft(), box.topRight());
        grey.setColorAt(0, Qt::black);
        grey.setColorAt(1, Qt::white);
        p.setBrush(grey);
        p.setPen(QPen(Qt::black, 0));
        p.drawRect(box);
        p.restore();
    }

    // The colour table of a raster layer's band as it draws: the band its style names, or the
    // first; none when the layer draws through a ramp, a hillshade or in RGB.
    const std::vector<QRgb> *tableOf(const LayerSnapshot &layer)
    {
        const RasterStyle &style = layer.rasterStyle;
        const RasterInfo &info = layer.raster->info();
        // Three chosen bands, or no chosen band in a raster of three or more, mean drawing in RGB,
        // where no table is used.
        if (!style.ramp.empty() || style.hillshade || style.bands.size() == 3
            || (style.band == 0 && info.bands.size() >= 3))
            return nullptr;
        // Bands count from 1, with 0 for none chosen: band 2 is read at index 1, and a number past
        // the last band gives no table.
        const int band = style.band > 0 ? style.band : 1;
        if (band > int(info.bands.size()) || info.bands[std::size_t(band - 1)].colourTable.empty())
            return nullptr;
        return &info.bands[std::size_t(band - 1)].colourTable;
    }

} // namespace

// Entries point into the map's layers, styles and data without owning them, so the list must not
// outlive the map or a change to its layers.
std::vector<LegendEntry> legendEntries(const MapSnapshot &map)
{
    std::vector<LegendEntry> entries;
    // The top layer first, as it is seen.
    for (auto it = map.layers.rbegin(); it != map.layers.rend(); ++it) {
        const LayerSnapshot &layer = *it;
        if (!layer.visible)
            continue;
        if (layer.raster) {
            const std::vector<QRgb> *table = tableOf(layer);
            if (layer.rasterStyle.ramp.empty() && !table) {
                entries.push_back(
                    { LegendEntry::Kind::Layer, layer.name, &layer.style, nullptr, &layer });
                continue;
            }
            entries.push_back({ LegendEntry::Kind::Heading, layer.name, nullptr, nullptr, &layer });
            if (!table) {
                entries.push_back({ LegendEntry::Kind::Ramp, {}, &layer.style, nullptr, &layer });
                continue;
            }
            // Rows are named by their index in the table. Fully transparent entries are passed
            // over, so a table with just entry 0 transparent starts at row "1".
            for (std::size_t i = 0; i < table->size(); ++i) {
                if (qAlpha((*table)[i]) > 0)
                    entries.push_back({ LegendEntry::Kind::TableEntry, QString::number(i),
                        &layer.style, nullptr, &layer, (*table)[i] });
            }
            continue;
        }
        // A layer with classes but no data also gets a single row; its null data makes paintSymbol
        // draw the dashed box.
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
        // Classes and passes advance together, which needs the passes in ascending class order and
        // none for a hidden class, or next would stop there. With passes for other, 0 and 2, next
        // starts at 1: class 0 takes that pass, class 1 keeps its own style, and class 2 takes the
        // last.
        for (std::size_t i = 0; i < classes.classes.size(); ++i) {
            const LayerClass &c = classes.classes[i];
            if (!c.visible)
                continue;
            const LayerStyle *style = &c.style;
            if (next < layer.classPasses.size() && layer.classPasses[next].drawnClass == int(i))
                style = &layer.classPasses[next++].style;
            entries.push_back({ LegendEntry::Kind::Class, c.legend, style, layer.data.get() });
        }
        // Other's row comes last, though its pass stands first, and is left out when no feature
        // was counted in it.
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
    // Set after the box is drawn, so the outer half of the border isn't cut off. Intersecting
    // keeps a clip the painter already had.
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
    // Without a frame the legend is just its box and title.
    if (frame) {
        const QFont font = fontOf(pass, {}, style.fontSize);
        const double rowHeight = std::max(QFontMetricsF(font, p.device()).height(), 1.2 * em);
        const double step = rowHeight + 0.2 * em;
        const std::vector<LegendEntry> entries = legendEntries(frame->map);
        // The rows the box holds; where it cannot hold them all, the last says how many more.
        const double room = place.bottom() - pad - y + 0.2 * em;
        // The last row needs no gap below it, hence the 0.2 em added to the room: rows of 12 with
        // gaps of 2 fit three times in 40, as 42 / 14. A negative room is raised to 0 before it
        // becomes unsigned.
        const auto fit = std::size_t(std::max(0.0, std::floor(room / step)));
        std::size_t rows = 0;
        for (const LegendEntry &e : entries)
            rows += std::size_t(e.rows());
        std::size_t shown = 0;
        if (rows <= fit) {
            shown = entries.size();
        } else {
            // One row is held back for the closing line. With fit 5 and entries of 1, 1, 2, 1 and
            // 1 rows, the first three use 4; a fourth would need 6 with that line, so three are
            // shown and the line says 2 more, counting entries and not rows.
            for (std::size_t used = 0;
                 shown < entries.size() && used + std::size_t(entries[shown].rows()) + 1 <= fit;)
                used += std::size_t(entries[shown++].rows());
        }
        // paintRamp measures and draws its values in the painter's current font, so it has to be
        // set before the rows.
        p.setFont(font);
        for (std::size_t i = 0; i < shown; ++i) {
            const LegendEntry &e = entries[i];
            // A class's row stands under its layer's name, indented, as do a raster's rows.
            const bool indented = e.kind == LegendEntry::Kind::Class
                || e.kind == LegendEntry::Kind::Ramp || e.kind == LegendEntry::Kind::TableEntry;
            const double indent = indented ? 1.0 * em : 0;
            const QRectF symbol(
                place.left() + pad + indent, y + 0.15 * rowHeight, 1.8 * em, 0.7 * rowHeight);
            if (e.kind == LegendEntry::Kind::Ramp) {
                const double left = place.left() + pad + indent;
                const QRectF bar(left, y + 0.15 * rowHeight,
                    std::max(1.8 * em, place.right() - pad - left), 0.7 * rowHeight);
                p.setPen(Qt::black);
                paintRamp(p, e.raster->rasterStyle, e.style->opacity, bar,
                    QRectF(left, y + step, bar.width(), rowHeight));
                // The bar and its values take a row each, so rows() must count a ramp as two for
                // the fit worked out above to hold.
                y += 2 * step;
                continue;
            }
            QString label = e.text;
            double textLeft = place.left() + pad;
            // Tested before the general raster case, as a table entry has its raster set too and
            // would otherwise get the strip of greys. A heading gets no symbol: its style is null
            // and must not be read.
            if (e.kind == LegendEntry::Kind::TableEntry) {
                p.save();
                p.setOpacity(std::clamp(e.style->opacity, 0.0, 1.0));
                p.setPen(QPen(Qt::black, 0));
                // fromRgba keeps the entry's own alpha, which then combines with the layer's
                // opacity.
                p.setBrush(QColor::fromRgba(e.colour));
                p.drawRect(symbol);
                p.restore();
                textLeft = symbol.right() + 0.5 * em;
            } else if (e.kind != LegendEntry::Kind::Heading && e.raster) {
                paintRasterSymbol(p, e.style->opacity, symbol);
                textLeft = symbol.right() + 0.5 * em;
            } else if (e.kind != LegendEntry::Kind::Heading) {
                paintSymbol(p, *e.style, e.data, symbol, ppp);
                textLeft = symbol.right() + 0.5 * em;
            }
            if (!e.isAvailable()) {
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
            if (!e.isAvailable())
                p.setFont(font);
            y += step;
        }
        // With no room for even one row nothing is written; with room for one and more rows than
        // that, this line stands alone.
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
