/*
 * Builds small in-memory maps for render tests and reads drawn pixels back. Flat x, y rings pass
 * through a FeatureDataBuilder into shared data, which is wrapped in a styled layer and then a map
 * snapshot. Builder calls nest: a feature is begun before its parts and a part before its rings,
 * and the feature is ended before finish.
 */
#include "Fixtures.h"

#include <cmath>
#include <random>

namespace orvada::test {

Ring box(double x0, double y0, double x1, double y1, bool clockwise)
{
    // Either order repeats the first corner to close the ring; with y upwards, box(0, 0, 2, 1)
    // goes 0,0 2,0 2,1 0,1 0,0, anticlockwise.
    if (clockwise)
        return { x0, y0, x0, y1, x1, y1, x1, y0, x0, y0 };
    return { x0, y0, x1, y0, x1, y1, x0, y1, x0, y0 };
}

std::shared_ptr<const FeatureData> polygonData(
    const std::vector<std::vector<std::vector<Ring>>> &features)
{
    FeatureDataBuilder b;
    for (const auto &parts : features) {
        b.beginFeature();
        for (const auto &rings : parts) {
            b.beginPart(PartKind::Polygon);
            for (const Ring &r : rings)
                b.addRing(r);
        }
        b.endFeature();
    }
    return b.finish();
}

std::shared_ptr<const FeatureData> lineData(const std::vector<Ring> &lines)
{
    FeatureDataBuilder b;
    for (const Ring &line : lines) {
        b.beginFeature();
        b.beginPart(PartKind::Line);
        b.addRing(line);
        b.endFeature();
    }
    return b.finish();
}

std::shared_ptr<const FeatureData> pointData(const Ring &points)
{
    FeatureDataBuilder b;
    // Comparing i + 1 keeps an empty ring from underflowing and drops an unpaired last value: five
    // numbers give two features.
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        b.beginFeature();
        b.beginPart(PartKind::Points);
        b.addRing(std::vector<double> { points[i], points[i + 1] });
        b.endFeature();
    }
    return b.finish();
}

LayerSnapshot layerOf(
    std::shared_ptr<const FeatureData> data, QColor fill, double outlineWidth, QColor outline)
{
    LayerSnapshot layer;
    layer.name = QStringLiteral("layer");
    layer.style.fill = fill;
    layer.style.outline = outline;
    layer.style.outlineWidth = outlineWidth;
    layer.data = std::move(data);
    return layer;
}

MapSnapshot mapOf(std::vector<LayerSnapshot> layers, QColor background)
{
    MapSnapshot map;
    map.background = background;
    map.layers = std::move(layers);
    // A fixed revision, so maps that must count as different need their own set afterwards.
    map.revision = 1;
    return map;
}

QRgb pixel(const QImage &image, int x, int y)
{
    return image.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

int inkCount(const QImage &image, QRgb background, int tolerance)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = row[x];
            // Alpha is ignored and one channel suffices: at tolerance 8, a difference of 8 is
            // still background and 9 is ink.
            if (std::abs(qRed(c) - qRed(background)) > tolerance
                || std::abs(qGreen(c) - qGreen(background)) > tolerance
                || std::abs(qBlue(c) - qBlue(background)) > tolerance)
                ++n;
        }
    }
    return n;
}

} // namespace orvada::test
