#pragma once

#include "DocumentDescription.h"
#include "MapDocument.h"
#include "ReadPlan.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

namespace orvada {

class FeatureData;

// One layer of a document being read: what it is, into which coordinate system, and what
// came of it.
struct LayerJob
{
    std::size_t map = 0;
    const LayerDescription *described = nullptr;
    QString targetCrs;
    SourcePlan plan;
    std::vector<GeometryChunk> chunks;
    std::shared_ptr<const FeatureData> data; // set when the layer was read
    QString problem; // set when it could not be
    QStringList notes; // what was dropped on the way
};

// Reads every layer on the engine's worker threads: opens each source, reads small ones and
// inline features at once and large ones in runs, reprojects in pieces on all cores, and builds
// each layer's storage. A layer that fails gets its problem; the others are not held up.
// cancelled, if given, is checked between features, inside a GeoPackage's statements and
// before each piece of reprojection and storage building: a layer whose read it stopped says
// so.
void loadLayers(std::vector<LayerJob> &jobs, const LoadProgress &progress,
    const std::atomic<bool> *cancelled = nullptr);

} // namespace orvada
