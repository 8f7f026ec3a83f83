#pragma once

#include "orvada/render/RenderSnapshot.h"
#include "tests/support/StarPolygons.h"

#include <QImage>
#include <initializer_list>
#include <vector>

namespace orvada::test {

using Ring = std::vector<double>; // x0, y0, x1, y1, ...

Ring box(double x0, double y0, double x1, double y1, bool clockwise = false);

// One feature a call: its polygon parts, each a list of rings (exterior first).

std::shared_ptr<const FeatureData> polygonData(
    const std::vector<std::vector<std::vector<Ring>>> &features);
std::shared_ptr<const FeatureData> lineData(const std::vector<Ring> &lines);
std::shared_ptr<const FeatureData> pointData(const Ring &points);

LayerSnapshot layerOf(std::shared_ptr<const FeatureData> data, QColor fill, double outlineWidth = 0,
    QColor outline = Qt::black);

MapSnapshot mapOf(std::vector<LayerSnapshot> layers, QColor background = Qt::white);

QRgb pixel(const QImage &image, int x, int y);
// The share of pixels whose colour differs from the background by more than tolerance.
int inkCount(const QImage &image, QRgb background, int tolerance = 8);

} // namespace orvada::test
