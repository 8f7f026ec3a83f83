#pragma once

#include "Decimation.h"
#include "RenderShapes.h"
#include "TileGrid.h"

#include <atomic>

namespace orvada {

// Where a run of a plan's features starts or ends: the position of a feature in the plan's list
// and one of its parts, counted from its first, so that the parts of a feature of many spread
// over several runs.
struct PlanCut
{
    std::uint32_t position = 0;
    std::uint32_t part = 0;
};

// The converter from a layer's features to shapes: each feature that meets the region is
// mapped to output coordinates and decimated; one smaller than a pixel becomes its box, and
// rings turn the ways the painters expect. Read-only once made, so one serves every thread
// preparing the layer's chunks; plan, mapping and grid must outlive it.
class ShapePreparer
{
public:
    // Vertices closer than this (device pixels) to the last kept one are merged: at half a
    // pixel the outline moves by less than its antialiasing shows, and small rings keep few
    // vertices.
    static constexpr double MergeTolerance = 0.5;
    // A part's holes are prepared in batches of about this many vertices on several threads,
    // when they fill two or more.
    static constexpr std::size_t HoleBatchVertices = 16384;

    ShapePreparer(const LayerPlan &plan, const Mapping &mapping, const TileGrid &grid);

    // Prepares the parts of the plan's features from begin up to end into chunk and bins
    // them; with byTile, those drawn within one tile go into that tile's set. Stops early
    // when cancel is set.
    void run(PlanCut begin, PlanCut end, Chunk &chunk, bool byTile,
        const std::atomic<bool> *cancel) const;

    // Appends the shapes of the feature at that position of the plan's list.
    void feature(std::uint32_t position, Shapes &out) const;

private:
    QRectF featureBox(std::uint32_t f) const;
    QRectF mapped(const FeatureBox &box) const;
    // How far a feature's ink and antialiasing may reach beyond its bounds.
    double reach() const;
    bool visible(const QRectF &box) const;
    bool isTiny(const QRectF &box) const;
    // Parts [partBegin, partEnd) of the feature, counted from its first.
    void feature(std::uint32_t position, const QRectF &featureBox, Shapes &out,
        std::uint32_t partBegin, std::uint32_t partEnd) const;
    void addShape(Shapes &out, ShapeKind kind, std::uint32_t position, std::uint32_t ringBegin,
        const QRectF &box) const;
    // Gives the ring just added boxes for its segments, when it has many points or is a
    // hole: a part's holes lie all over its box, and a tile draws only those that reach it.
    void addSegments(Shapes &out, bool closed, bool hole) const;
    void addDot(Shapes &out, std::uint32_t position, const QRectF &box, ShapeKind kind) const;
    // The region with the reach of ink around it.
    QRectF shownRegion() const;
    // Whether the box of those runs, mapped, meets shown.
    bool meets(std::span<const FeatureBox> runs, const QRectF &shown) const;
    // Appends the holes r0 to r1 of a polygon part that are shown, with a dot in holeDots
    // for each smaller than the tolerance; r0's runs start at pieces[piece], and pieces is
    // empty when the feature is not split.
    void addHoles(Shapes &out, std::vector<QRectF> &holeDots, std::size_t r0, std::size_t r1,
        std::span<const FeatureBox> pieces, std::size_t piece) const;
    // Holes prepared apart, to be joined in order.
    struct HoleBatch
    {
        std::size_t r0, r1;
        std::size_t piece; // where r0's runs start, from the first hole's
        Shapes shapes;
        std::vector<QRectF> dots;
    };
    // The holes r0 to r1 cut into batches of about HoleBatchVertices.
    std::vector<HoleBatch> holeBatches(std::size_t r0, std::size_t r1, bool split) const;
    void joinHoles(
        Shapes &out, std::vector<QRectF> &holeDots, const std::vector<HoleBatch> &batches) const;

    const LayerPlan &m_plan;
    const Mapping m_m;
    const TileGrid &m_grid;
    const double m_tolerance;
};

} // namespace orvada
