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

    const LayerPlan &m_plan;
    const Mapping m_m;
    const TileGrid &m_grid;
    const double m_tolerance;
};

} // namespace orvada
