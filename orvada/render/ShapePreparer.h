#pragma once

#include "Decimation.h"
#include "RenderShapes.h"
#include "TileGrid.h"

#include <atomic>

namespace orvada {

// Where a run of a plan's features starts or ends: the position of a feature in the plan's list,
// one of its parts, counted from its first, and one of that part's rings, counted from its
// exterior, so that the parts of a feature of many, and the holes of a part of many, spread
// over several runs.
struct PlanCut
{
    std::uint32_t position = 0;
    std::uint32_t part = 0;
    std::uint32_t ring = 0;
};

// The converter from a layer's features to shapes: each feature that meets the region is
// mapped to output coordinates and decimated; a feature or part smaller than a pixel, or a hole
// that decimates to less than a ring, becomes a dot of its box (from the boxes of its runs,
// without a vertex read, where those tell), and rings turn the ways the painters expect. A part's
// exterior (or a line) is one shape and each of its holes another, so that a tile draws only the
// holes that reach it. Read-only once made, so one serves every thread preparing the layer's
// chunks; plan, mapping and grid must outlive it.
class ShapePreparer
{
public:
    // Vertices closer than this (device pixels) to the last kept one are merged: at half a
    // pixel the outline moves by less than its antialiasing shows, and small rings keep few
    // vertices.
    static constexpr double MergeTolerance = 0.5;
    ShapePreparer(const LayerPlan &plan, const Mapping &mapping, const TileGrid &grid);

    // Prepares the plan's features from begin up to end into chunk and bins them; with
    // byTile, those drawn within one tile go into that tile's set. The holes of a part whose
    // exterior another run holds are drawn unless its exterior is a dot, as that run finds
    // from the same boxes. Stops early when cancel is set.
    void run(PlanCut begin, PlanCut end, Chunk &chunk, bool byTile,
        const std::atomic<bool> *cancel) const;

    // Appends the shapes of the feature at that position of the plan's list.
    void feature(std::uint32_t position, Shapes &out) const;

private:
    // The boxes of the runs of a split feature's rings that a part or its holes read, in ring
    // order (empty when the feature is not split), and whether those boxes, held in floats,
    // hold the rings closely enough in this view to stand for a ring's bounds.
    struct Runs
    {
        RunBoxes boxes;
        bool exact = false;
    };

    QRectF featureBox(std::uint32_t f) const;
    QRectF mapped(const FeatureBox &box) const;
    // The box of those runs, mapped.
    QRectF mapped(const RunBoxes &runs) const;
    // How far a feature's ink and antialiasing may reach beyond its bounds.
    double reach() const;
    bool visible(const QRectF &box) const;
    bool isTiny(const QRectF &box) const;
    // Whether float boxes about a feature of that box hold its rings to a sliver of a pixel.
    bool boxesAreExact(const FeatureBox &box) const;
    // The region with the reach of ink around it.
    QRectF shownRegion() const;
    // Whether the box of those runs, mapped, meets shown.
    bool meets(const RunBoxes &runs, const QRectF &shown) const;
    static bool meets(const QRectF &box, const QRectF &shown);

    // A part and one of its rings, counted from the feature's first part and the part's
    // exterior.
    struct PartRing
    {
        std::uint32_t part = 0, ring = 0;
    };
    // The rings of a part that a run prepares: [first, end), counted from its exterior, and
    // where first's runs start among the part's.
    struct PartRings
    {
        std::uint32_t first = 0, end = 0;
        std::size_t firstRun = 0;
    };

    // The feature's rings from `from` up to `to`.
    void feature(std::uint32_t position, const QRectF &featureBox, Shapes &out, PartRing from,
        PartRing to) const;
    // A part of points: a marker for each point shown.
    void addPoints(Shapes &out, std::uint32_t position, std::size_t part, const Runs &runs) const;
    // Rings of a polygon part (its exterior, then its holes) or a line, or its dot.
    void addPart(Shapes &out, std::uint32_t position, std::size_t part, const Runs &runs,
        const PartRings &rings) const;
    // The holes r0 to r1 of a polygon part that are shown, each a shape of its own, or a dot
    // when it decimates to less than a ring and the layer is outlined; runs starts at r0's.
    void addHoles(Shapes &out, std::uint32_t position, std::size_t r0, std::size_t r1,
        const Runs &runs) const;

    void addShape(Shapes &out, ShapeKind kind, std::uint32_t position, std::uint32_t ringBegin,
        const QRectF &box) const;
    // Gives the ring just added boxes for its segments when it has many points: a tile then
    // draws only the stretches of a long ring that reach it.
    void addSegments(Shapes &out, bool closed) const;
    void addDot(Shapes &out, std::uint32_t position, const QRectF &box, DotKind kind) const;

    const LayerPlan &m_plan;
    const Mapping m_m;
    const TileGrid &m_grid;
    const double m_tolerance;
};

} // namespace orvada
