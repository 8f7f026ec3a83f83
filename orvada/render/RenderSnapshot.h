#pragma once

#include "orvada/model/ElementStyle.h"
#include "orvada/model/Layer.h"
#include "orvada/model/PageLayout.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <vector>

namespace orvada {

class GeoMap;

// What a render needs, copied by value on the GUI thread; the worker reads only this and the
// immutable feature data it shares, never a live model object.
struct LayerSnapshot
{
    QString name;
    bool visible = true;
    LayerStyle style;
    std::shared_ptr<const FeatureData> data; // none: the layer is unavailable
    // A classified layer's classes, and which of them this is drawn as: -1 the whole layer
    // (its legend, and its passes below), else one class's features in that class's style.
    std::shared_ptr<const LayerClasses> classes = nullptr;
    int drawnClass = -1;
    // A classified layer's draws: one a visible class that holds features, other last, each
    // with its class's style. Empty for a layer of one style.
    std::vector<LayerSnapshot> classPasses = {};
    // A labelled layer's texts and how its labels look; no texts: no labels.
    std::shared_ptr<const LayerLabels> labels = nullptr;
    LabelStyle labelStyle = {};
    // A raster layer's opened file (then data is none) and how it is drawn.
    std::shared_ptr<const RasterData> raster = nullptr;
    RasterStyle rasterStyle = {};

    bool isAvailable() const { return data != nullptr || raster != nullptr; }
};

struct MapSnapshot
{
    QString name;
    QString crs;
    QColor background = Qt::white;
    std::vector<LayerSnapshot> layers; // drawing order: first is bottom
    quint64 revision = 0;
    // What lies over the frame that shows the map, in the frame's points from its top left:
    // labels keep clear of it.
    std::vector<QRectF> labelObstacles = {};

    static MapSnapshot of(const GeoMap &map);
};

// One element of a page, by value. Elements tied to a frame name it by its index in frames.
struct ElementSnapshot
{
    ExtentRect place;
    int frame = -1; // MapFrame: its own index; legend, scale bar, north arrow: their frame's
    ElementStyle style = RectangleStyle {}; // of the element's kind

    ElementKind kind() const { return kindOf(style); }
};

struct FrameSnapshot
{
    ExtentRect place;
    MapSnapshot map;
    ExtentRect bounds; // the map's visible bounds, unwidened
    bool hasFocus = false;
};

struct PageSnapshot
{
    QSizeF size;
    PageUnit unit = PageUnit::Millimetre;
    std::vector<ElementSnapshot> elements; // drawing order
    std::vector<FrameSnapshot> frames;

    static PageSnapshot of(const PageLayout &page);
};

// Gives each frame whose map has labels what is drawn over it, in the frame's points: the
// elements after it in drawing order that meet it (legends, scale bars, north arrows, texts,
// other frames, rectangles with a fill), which its labels keep clear of.
void setLabelObstacles(PageSnapshot &page);

} // namespace orvada
