#pragma once

#include "FeatureData.h"
#include "Labels.h"
#include "RasterData.h"
#include "components/ExtentRect.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvada {

enum class MarkerShape { Circle, Square, Triangle, Diamond, Cross };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// How a layer is drawn. Widths and sizes are in points (1/72 inch), so a page prints as it
// shows; opacity applies to the whole layer.
struct LayerStyle
{
    QColor fill { 0xcc, 0xd9, 0xc0 };
    QColor outline { 0x55, 0x60, 0x50 };
    double outlineWidth = 0.5;
    MarkerShape marker = MarkerShape::Circle;
    double markerSize = 4;
    double opacity = 1;
    // Dash and gap lengths in points, in turn; empty: solid.
    std::vector<double> outlineDash;
    // The ends and corners of outlines and lines: round, as they were before they could be
    // chosen.
    LineCap lineCap = LineCap::Round;
    LineJoin lineJoin = LineJoin::Round;

    bool operator==(const LayerStyle &) const = default;
};

// One class of a classified layer: how its features look and what its legend row says.
struct LayerClass
{
    LayerStyle style;
    QString legend;
    bool visible = true;

    bool operator==(const LayerClass &) const = default;
};

// The classes of a layer styled by one attribute, and the class of each of its features: made
// once at load, immutable, shared by every copy of the layer. What is kept of the attribute is
// the class a feature, two bytes each, not its values.
struct LayerClasses
{
    // The class of a feature whose value is missing or fits no class.
    static constexpr std::uint16_t Other = 0xffff;

    QString field;
    std::vector<LayerClass> classes; // in order
    LayerClass other;
    std::vector<std::uint16_t> featureClass; // one a feature of the layer's data
    std::size_t otherCount = 0; // features in other

    const LayerClass &classAt(std::uint16_t c) const
    {
        return c == Other || c >= classes.size() ? other : classes[c];
    }
};

// One layer of a map: a value. Copying it shares the immutable feature data, so a copy of a
// map costs per layer, not per vertex. A layer without data is unavailable: it draws as
// nothing and problem() says why.
struct Layer
{
    QString name;
    QString source; // what the document named, for messages and the legend
    bool visible = true;
    LayerStyle style;
    std::shared_ptr<const FeatureData> data;
    std::shared_ptr<const LayerClasses> classes; // none: one style for every feature
    // A labelled layer's texts, and how its labels look; no texts: no labels.
    std::shared_ptr<const LayerLabels> labels;
    LabelStyle labelStyle;
    // A raster layer holds its opened file instead of feature data.
    std::shared_ptr<const RasterData> raster;
    RasterStyle rasterStyle;
    // What the raster's cells cover in the map's coordinate system, worked out at load (the
    // model has no PROJ of its own); none where PROJ could not say.
    std::optional<ExtentRect> rasterBounds;
    QString problem;

    bool isRaster() const { return raster != nullptr; }
    bool isAvailable() const { return data != nullptr || raster != nullptr; }
};

} // namespace orvada
