#pragma once

#include "ShapedText.h"
#include "components/ExtentRect.h"

#include <QRectF>
#include <QSizeF>
#include <atomic>
#include <memory>
#include <vector>

namespace orvada {

struct MapSnapshot;

// Where a map's labels stand in one frame (or the map view): placed once over all the map's
// labelled layers together, in points from the frame's top left corner, y downward, so that the
// same frame at the same extent places the same labels at the same places whatever it is drawn
// on. Any thread; the render workers place.

// A frame to place labels in: its size in points, the extent mapped onto it, and what lies
// over it (page elements), in its points.
struct LabelFrame
{
    QSizeF size;
    ExtentRect extent;
    std::vector<QRectF> obstacles;
};

struct PlacedLabel
{
    std::shared_ptr<const ShapedText> text;
    int style = 0; // in the placement's styles
    double scale = 1; // points per unit of the shaped text
    // A horizontal label: its origin on the baseline, at the left of its text.
    QPointF origin;
    // A label along a line: each shaped glyph's origin (in visual order) and its angle in
    // radians; empty for a horizontal label.
    struct GlyphPlace
    {
        QPointF origin;
        double angle;
    };
    std::vector<GlyphPlace> glyphs;
    QRectF box; // all it covers, halo included
};

struct LabelPlacement
{
    std::vector<LabelStyle> styles;
    std::vector<PlacedLabel> labels;
    // What the placement kept clear of, in its order: markers and obstacles, then labels.
    std::size_t candidates = 0; // features that had a text in view
};

// Whether the map has a visible labelled layer.
bool hasLabels(const MapSnapshot &map);

// The labels of the map in the frame, in priority order (higher first), then from the top
// layer down, then in feature order, each at the first of its candidate places that is inside
// the frame and meets nothing placed before it, nor a marker of a point layer, nor an obstacle;
// a style that allows overlap takes its first place inside the frame. None when cancelled.
// Recent placements are kept, so that the regions of one frame drawn apart place once.
std::shared_ptr<const LabelPlacement> placeLabels(
    const MapSnapshot &map, const LabelFrame &frame, const std::atomic<bool> *cancel = nullptr);

// The most a glyph of a line's label may turn from its neighbour, in degrees.
inline constexpr double MaxLabelTurn = 30;

} // namespace orvada
