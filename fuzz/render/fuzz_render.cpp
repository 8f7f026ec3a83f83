// Geometry the reader accepted, drawn by the map renderer at extents and sizes the input
// chooses: the whole data or a part of it, far into one of its vertices, or anywhere at any
// scale, into small images through each of the renderer's entries (a whole image, a region of
// a larger one, a painter). Besides crashes and sanitizer reports, two breaches stop the run: a
// render that gives no image though nothing cancelled it, and ink where no feature can reach.

#include "common/FuzzInput.h"
#include "common/InlineLayer.h"
#include "orvada/document/sources/LabelTexts.h"
#include "orvada/model/Extents.h"
#include "orvada/model/FeatureData.h"
#include "orvada/render/MapRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace orvada;
using namespace orvada::fuzz;

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "renderer broke its word: %s\n", what);
    std::abort();
}

enum class Entry { Image, Region, Painter };

struct Request
{
    Entry entry = Entry::Image;
    QSize size;
    double devicePixelRatio = 1;
    int regionScale = 1; // Region: the full image is this many times the region
    QPoint regionAt;
    std::uint8_t extentMode = 0;
    std::uint8_t extentBytes[6] = {};
    double extentX = 0, extentY = 0;
};

QColor colour(FuzzInput &in)
{
    const std::uint8_t r = in.byte(), g = in.byte(), b = in.byte();
    // Mostly opaque, so that what a layer draws shows; sometimes see-through or none.
    const std::uint8_t a = in.byte();
    return QColor(r, g, b, a < 0xC0 ? 255 : a < 0xF0 ? (a & 0x3F) * 4 : 0);
}

LayerStyle style(FuzzInput &in)
{
    // Within what a document may ask for: widths 0 to 100 points, marker sizes above 0 up to
    // 200, opacity 0 to 1.
    static constexpr double Widths[] = { 0, 0.1, 0.5, 1, 3, 20, 100 };
    static constexpr double Sizes[] = { 0.01, 0.2, 4, 12, 60, 200 };
    static constexpr double Opacities[] = { 1, 1, 0.5, 0, 0.01 };
    LayerStyle s;
    s.fill = colour(in);
    s.outline = colour(in);
    s.outlineWidth = Widths[in.pick(std::size(Widths))];
    s.marker = MarkerShape(in.pick(5));
    s.markerSize = Sizes[in.pick(std::size(Sizes))];
    s.opacity = Opacities[in.pick(std::size(Opacities))];
    return s;
}

// The extent the input asks for, over data with those bounds, for an image of that aspect.
ExtentRect extentOf(const Request &r, const FeatureData *data, double aspect)
{
    const ExtentRect b
        = data && data->featureCount() > 0 ? data->bounds() : ExtentRect(-1, -1, 1, 1);
    const auto fraction = [&](int i) { return r.extentBytes[i] / 255.0; };
    const auto at = [](double lo, double hi, double t) { return lo * (1 - t) + hi * t; };
    // A power of ten between 1e-21 and 1e21, from one byte.
    const auto span = [&](int i) { return std::pow(10.0, (r.extentBytes[i] - 128) / 6.0); };
    ExtentRect e;
    switch (r.extentMode % 5) {
    case 0: // all the data, as Zoom to Full Data Extent shows it
        e = grown(b, 0.02);
        break;
    case 1: { // a part of it
        const double x0 = fraction(0), x1 = fraction(1), y0 = fraction(2), y1 = fraction(3);
        e = ExtentRect(at(b.xMin(), b.xMax(), std::min(x0, x1)),
            at(b.yMin(), b.yMax(), std::min(y0, y1)), at(b.xMin(), b.xMax(), std::max(x0, x1)),
            at(b.yMin(), b.yMax(), std::max(y0, y1)));
        break;
    }
    case 2: { // far into one vertex of the data
        const std::span<const double> xy = data ? data->coordinates() : std::span<const double>();
        if (xy.empty())
            return {};
        const std::size_t v = (r.extentBytes[0] << 8 | r.extentBytes[1]) % (xy.size() / 2);
        const double side = std::pow(10.0, -double(r.extentBytes[2] % 24));
        const double scale = std::max(std::abs(xy[2 * v]), std::abs(xy[2 * v + 1]));
        e = ExtentRect::fromCenter(
            xy[2 * v], xy[2 * v + 1], side * std::max(scale, 1.0), side * std::max(scale, 1.0));
        break;
    }
    case 3: // anywhere, at any scale
        e = ExtentRect::fromCenter(r.extentX, r.extentY, span(0), span(1));
        break;
    default: // from a corner, of any width and height
        e = ExtentRect(r.extentX, r.extentY, r.extentX + span(2), r.extentY + span(3));
        break;
    }
    // As the views do: widened to the image's aspect; the renderer is never given less.
    e = widenedToAspect(e, aspect);
    if (!e.isValid() || e.isEmpty())
        return {};
    return e;
}

// Whether the features' ink may reach the image: their bounds in pixels, grown by what a
// stroke (with its joins) or a marker adds, meet it.
bool inkMayShow(const MapSnapshot &map, const ExtentRect &extent, const QSizeF &full,
    const QRect &region, double pixelsPerPoint)
{
    for (const LayerSnapshot &layer : map.layers) {
        if (!layer.visible || !layer.data || layer.data->featureCount() == 0)
            continue;
        const ExtentRect b = layer.data->bounds();
        const double sx = full.width() / extent.width(), sy = full.height() / extent.height();
        const double left = (b.xMin() - extent.xMin()) * sx - region.left();
        const double right = (b.xMax() - extent.xMin()) * sx - region.left();
        const double top = (extent.yMax() - b.yMax()) * sy - region.top();
        const double bottom = (extent.yMax() - b.yMin()) * sy - region.top();
        double margin
            = (2 * layer.style.outlineWidth + layer.style.markerSize) * pixelsPerPoint + 2;
        for (const LayerSnapshot &pass : layer.classPasses)
            margin = std::max(
                margin, (2 * pass.style.outlineWidth + pass.style.markerSize) * pixelsPerPoint + 2);
        if (!(right < -margin || left > region.width() + margin || bottom < -margin
                || top > region.height() + margin))
            return true;
    }
    return false;
}

// The image is what its background alone gives, made the way the entry makes it.
void expectBackgroundOnly(const QImage &image, const QColor &background, bool painted)
{
    QImage plain(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (painted) {
        plain.fill(Qt::transparent);
        QPainter painter(&plain);
        painter.fillRect(QRectF(QPointF(), QSizeF(plain.size())), background);
    } else {
        plain.fill(background);
    }
    if (image.convertToFormat(plain.format()) != plain)
        broken("ink where no feature can reach");
}

// Dashes, caps and joins of outlines, as a document may ask for them.
void dress(FuzzInput &in, LayerStyle &s)
{
    static constexpr double Lengths[] = { 0.01, 0.5, 1, 3, 10, 1000 };
    const std::uint8_t how = in.byte();
    s.lineCap = LineCap(how % 3);
    s.lineJoin = LineJoin(how / 3 % 3);
    if (how & 0x80) {
        s.outlineDash.resize(2 + in.pick(4));
        for (double &d : s.outlineDash)
            d = Lengths[in.pick(std::size(Lengths))];
    }
}

// Classes over the layer's features, as a classified layer's snapshot holds them: their
// colours of the input's, sometimes an outline or dashes of their own, sometimes hidden,
// and some features in no class.
void classify(FuzzInput &in, LayerSnapshot &layer)
{
    const std::size_t count = 1 + in.pick(4);
    auto classes = std::make_shared<LayerClasses>();
    for (std::size_t k = 0; k <= count; ++k) {
        LayerClass c;
        c.style = layer.style;
        c.style.fill = colour(in);
        c.style.outline = colour(in);
        const std::uint8_t shape = in.byte();
        if (shape & 1)
            c.style.outlineWidth = shape & 2 ? 0 : 3;
        if (shape & 4)
            dress(in, c.style);
        c.visible = (shape & 0x18) != 0x18;
        (k < count ? classes->classes.emplace_back() : classes->other) = c;
    }
    const std::uint8_t step = in.byte(), start = in.byte();
    for (std::uint32_t f = 0; f < layer.data->featureCount(); ++f) {
        const std::size_t k = (start + f * (step | 1)) % (count + 1);
        classes->featureClass.push_back(k < count ? std::uint16_t(k) : LayerClasses::Other);
        classes->otherCount += k == count;
    }
    layer.classes = classes;
    auto pass = [&](const LayerClass &c, int index) {
        if (!c.visible)
            return;
        LayerSnapshot p { layer.name, true, c.style, layer.data };
        p.style.opacity = layer.style.opacity;
        p.classes = classes;
        p.drawnClass = index;
        layer.classPasses.push_back(std::move(p));
    };
    if (classes->otherCount > 0)
        pass(classes->other, LayerClasses::Other);
    for (std::size_t i = 0; i < classes->classes.size(); ++i)
        pass(classes->classes[i], int(i));
}

// Labels on the layer, as a labelled layer's snapshot holds them: a text a feature from a table
// of every script and of what the reader cleans (controls, overrides left open, a text past the
// longest kept), some features without, in a style that how chooses.
void label(std::uint8_t how, LayerSnapshot &layer)
{
    static const QString Texts[] = { QStringLiteral("Oslo"), QStringLiteral("القاهرة"),
        QStringLiteral("नई दिल्ली"), QStringLiteral("กรุงเทพมหานคร"), QString(),
        QStringLiteral("Cairo القاهرة दिल्ली"), QStringLiteral("\u202eevil\u202a\t\x1b"),
        QString(5000, QLatin1Char('W')), QStringLiteral(" "), QStringLiteral("ffi fl ÅÉ") };
    static constexpr double Sizes[] = { 8, 0.01, 200, 3 };
    static constexpr double Halos[] = { 0, 1, 20, 0.3 };
    auto labels = std::make_shared<LayerLabels>();
    for (std::uint32_t f = 0; f < layer.data->featureCount(); ++f) {
        const QString text
            = cleanedLabel(Texts[(f * 7 + (how >> 3)) % std::size(Texts)].left(MaxLabelCharacters));
        labels->chars.insert(labels->chars.end(), text.utf16(), text.utf16() + text.size());
        labels->textEnd.push_back(std::uint32_t(labels->chars.size()));
    }
    layer.labels = labels;
    layer.labelStyle.fontSize = Sizes[(how >> 3) % 4];
    layer.labelStyle.haloWidth = Halos[(how >> 5) % 4];
    layer.labelStyle.allowOverlap = how & 0x40;
    layer.labelStyle.repeat = how & 0x08 ? 40 : 0;
    layer.labelStyle.bold = how & 0x10;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv); // lives as long as the process
    initialiseInlineLayers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static constexpr double Ratios[] = { 1, 1.25, 1.5, 2, 3 };
    FuzzInput in(data, size);
    Request r;
    r.entry = Entry(in.pick(3));
    r.size = QSize(1 + in.byte() % 96, 1 + in.byte() % 96);
    r.devicePixelRatio = Ratios[in.pick(std::size(Ratios))];
    r.regionScale = 1 + in.byte() % 8;
    r.regionAt = QPoint(in.byte(), in.byte());
    r.extentMode = in.byte();
    for (std::uint8_t &b : r.extentBytes)
        b = in.byte();
    r.extentX = decodeCoordinate(in);
    r.extentY = decodeCoordinate(in);
    MapSnapshot map;
    map.background = colour(in);
    LayerSnapshot layer;
    layer.visible = in.byte() % 8 != 0;
    layer.style = style(in);
    // A second layer of the same data in another style, or one that could not be read.
    const std::uint8_t second = in.byte();
    LayerSnapshot other;
    other.style = style(in);

    const InlineLayer decoded = decodeInlineLayer(in);
    showIfAsked(decoded);
    const std::optional<LoadedLayer> loaded = loadInlineLayer(decoded);
    if (!loaded || !loaded->data)
        return 0;
    map.crs = decoded.mapCrs;
    layer.data = loaded->data;
    // Read after the layer, so that inputs from before these were asked for mean what they did.
    const std::uint8_t dressing = in.byte();
    if (dressing & 1)
        dress(in, layer.style);
    if (dressing & 2)
        classify(in, layer);
    // Bit 2 of second labels the layer: labels reach past the features' ink, so no image of a
    // labelled map is held to the background alone.
    const bool labelled = second & 0x04;
    if (labelled)
        label(second, layer);
    map.layers.push_back(layer);
    if (second % 4 == 1) {
        other.data = loaded->data;
        map.layers.push_back(other);
    } else if (second % 4 == 2) {
        map.layers.push_back(other); // unavailable: no data
    }

    // The map view marks a layer it cannot show in its corner; that mark is ink of its own.
    const bool markUnavailable = second & 0x80;
    const bool marked = markUnavailable && second % 4 == 2;

    const QSize pixels = (QSizeF(r.size) * r.devicePixelRatio).toSize().expandedTo(QSize(1, 1));
    const ExtentRect extent
        = extentOf(r, loaded->data.get(), double(r.size.width()) / r.size.height());
    if (!extent.isValid())
        return 0;
    const double pixelsPerPoint = ScreenPixelsPerPoint * r.devicePixelRatio;
    switch (r.entry) {
    case Entry::Image: {
        const QImage image
            = renderMap({ map, extent, r.size, r.devicePixelRatio, markUnavailable });
        if (image.isNull() || image.size() != pixels)
            broken("no image of the size asked for");
        if (!marked && !labelled
            && !inkMayShow(map, extent, QSizeF(pixels), QRect(QPoint(), pixels), pixelsPerPoint))
            expectBackgroundOnly(image, map.background, false);
        break;
    }
    case Entry::Region: {
        const QSizeF full = QSizeF(pixels) * r.regionScale;
        const QRect region(QPoint(r.regionAt.x() % (pixels.width() * r.regionScale),
                               r.regionAt.y() % (pixels.height() * r.regionScale)),
            pixels);
        const QImage image = renderMapRegion(map, extent, full, region, pixelsPerPoint);
        if (image.isNull() || image.size() != region.size())
            broken("no image of the region's size");
        if (!labelled && !inkMayShow(map, extent, full, region, pixelsPerPoint))
            expectBackgroundOnly(image, map.background, false);
        break;
    }
    case Entry::Painter: {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        if (!paintMap(painter, map, extent, QRectF(QPointF(), QSizeF(pixels)), pixelsPerPoint))
            broken("a paint that was not cancelled did not finish");
        painter.end();
        if (!labelled
            && !inkMayShow(map, extent, QSizeF(pixels), QRect(QPoint(), pixels), pixelsPerPoint))
            expectBackgroundOnly(image, map.background, true);
        break;
    }
    }
    return 0;
}
