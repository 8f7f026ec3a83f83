#pragma once

#include "RenderSnapshot.h"

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <vector>

namespace orvada {

// What the stages of a map render hand on: features turned into shapes in output coordinates
// (the preparer), sorted into tiles (the binning) and drawn by a raster or a vector painter.

enum class ShapeKind : std::uint8_t {
    Polygon, // rings of a polygon part: its exterior, or holes of it (turned the other way)
    Line,
    Marker // one point
};

// What a feature or part smaller than a pixel leaves, or a hole that decimates to less than a
// ring: its box, whose ink is added straight into a layer's coverage, a few cells each.
enum class DotKind : std::uint8_t {
    Polygon, // a polygon (or part): inked as outline when it has one, else as fill
    Line, // a line: inked as its stroke
    Hole // a hole: inked as its shore, the outline
};

// A dot's box in output coordinates, grown by half a pixel so that a sliver keeps its ink,
// blended by its coverage; held within LargestCoordinate.
struct Dot
{
    float x0, y0, x1, y1;
    std::uint32_t position; // of its feature in the layer's list
    DotKind kind;
};

// A run of points of a shape; a polygon's exterior turns positive (signed area, y down) and
// its holes the other way, whatever the source did.
struct ShapeRing
{
    std::uint32_t first;
    std::uint32_t count;
    // A ring of many points is followed by the painters segment by segment: segment k holds
    // points [k * SegmentPoints, (k + 1) * SegmentPoints] (the last leading back to the first
    // for a closed ring), its box at Shapes::segments[segments + k]. NoSegments: one segment.
    std::uint32_t segments = NoSegments;

    static constexpr std::uint32_t SegmentPoints = 128;
    static constexpr std::uint32_t NoSegments = 0xffffffff;
};

// The bounds of a segment of a ring, in output coordinates.
struct SegmentBox
{
    float x0, y0, x1, y1;
};

struct Shape
{
    ShapeKind kind;
    std::uint32_t position; // of its feature in the layer's list
    std::uint32_t ringBegin;
    std::uint32_t ringEnd;
    // Bounds in output coordinates, without the stroke; held within LargestCoordinate.
    float x0, y0, x1, y1;
};

// Output coordinates far past any image are held at this, so bounds stay exact enough as
// floats and convert to integers without overflow; the shape's points keep their true place.
inline constexpr double LargestCoordinate = 1 << 24;

struct Shapes
{
    std::vector<QPointF> points;
    std::vector<ShapeRing> rings;
    std::vector<Shape> shapes;
    std::vector<SegmentBox> segments;
    std::vector<Dot> dots;

    void clear()
    {
        points.clear();
        rings.clear();
        shapes.clear();
        segments.clear();
        dots.clear();
    }
};

// The shapes of a run of features: those whose ink crosses a tile's edge, with the list of
// those meeting each tile, and apart, for each tile, those drawn wholly within it and every
// dot that meets it, which its task then reads in one sweep.
struct Chunk : Shapes
{
    std::vector<std::vector<std::uint32_t>> perTile;
    // For each tile, a guess at the work this chunk gives it: the points of the shapes it
    // draws there, those crossing tiles shared out over the tiles they meet, and its dots.
    std::vector<double> tileCost;
    // Empty when everything is in the first set: its dots are then those that meet the region.
    std::vector<Shapes> withinTile;
};

// The colours of a class drawn in a layer's one pass, as a coloured coverage raster's weights
// (1, then red, green and blue from 0 to 1; in a pass of fills whose alphas differ, red, green
// and blue premultiplied by the fill's alpha, which is alpha).
struct ClassInk
{
    float fill[4];
    float outline[4];
    float alpha = 1;
};

namespace raster {
    class RasterLayerDraw;
}

// What a feature of a classified layer is drawn as when its fills and outlines are passes
// of their own: its ink among the fills' (when it has a fill) and among its outline group's,
// and that group (LayerPlan::NoGroup: no outline).
struct ShapeRole
{
    std::uint16_t fillInk;
    std::uint16_t outlineInk;
    std::uint16_t group;
    bool fills;
};

// One layer of a render, as the painters need it.
struct LayerPlan
{
    const LayerSnapshot *layer = nullptr;
    // A raster layer's draw, which the tiles share; then the rest is empty.
    std::shared_ptr<const raster::RasterLayerDraw> raster;
    double stroke = 0; // outline width, output units; 0 draws none
    double markerSize = 0; // output units
    double margin = 0; // how far ink reaches beyond any shape's bounds
    double strokeMargin = 0; // ... beyond a polygon's or a line's
    // The outline's dash and gap lengths in turn, output units, an even count (an odd one
    // given twice); empty: solid.
    std::vector<double> dash;
    std::vector<std::uint32_t> ids; // the features that meet the region, in drawing order
    std::vector<Chunk> chunks; // runs of ids
    // A classified layer drawn in one pass, its classes differing only in colour: the inks of
    // its classes and which of them the feature at each position of ids takes. Empty for a
    // layer (or class) of one style, whose colours are its style's.
    std::vector<ClassInk> inks;
    std::vector<std::uint16_t> inkOf;
    bool fillsDiffer = false, outlinesDiffer = false; // among the inks
    // A pass of a classified layer's fills whose classes' fill alphas differ: each cell also
    // sums its coverage times each class's alpha, and the inks' fill colours are premultiplied.
    bool alphasDiffer = false;
    // A pass of a classified layer's outlines alone, over its fills: a thin outline's colour
    // is weighed by its own band, not by all the shape's ink.
    bool outlineOnly = false;
    // A classified layer whose fills are one pass and whose outlines are passes over them:
    // the fills' plan prepares the features, and says for each position of its ids what the
    // feature is drawn as (roles); the outlines' plans draw its shapes (shapesOf, set once
    // the plans have their place), each those of its group. Empty roles: every shape is the
    // plan's own.
    std::vector<ShapeRole> roles;
    bool sharesShapes = false;
    const LayerPlan *shapesOf = nullptr;
    std::uint16_t group = 0;
    // Holes smaller than a pixel leave a dot, for the outlines' plans, though this plan's
    // style has no outline.
    bool holeDots = false;
    static constexpr std::uint16_t NoGroup = 0xffff;
    // The style a pass of a classified layer draws with, when it is none of the snapshot's:
    // layer points at it.
    std::shared_ptr<const LayerSnapshot> passLayer;

    // Whether polygons get an outline.
    bool isOutlined() const { return stroke > 0 && layer->style.outline.alpha() > 0; }
    bool isColoured() const { return !inks.empty(); }
};

} // namespace orvada
