#pragma once

#include "MapDocument.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/document/sources/ReadPlan.h"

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
    std::shared_ptr<const LayerClasses> classes = nullptr; // a classified layer's, with its data
    std::shared_ptr<const LayerLabels> labels = nullptr; // a labelled layer's texts, with its data
    std::shared_ptr<const RasterData> raster = nullptr; // a raster layer's file, opened
};

// The vertices a load may hold: a layer, and the document's layers together.
struct VertexBounds
{
    long long layer = DocumentLimits::maxLayerVertices;
    long long document = DocumentLimits::maxDocumentVertices;
};

// Reads every layer on the engine's worker threads: opens each source, reads small ones and
// inline features at once and large ones in runs, reprojects in pieces on all cores, and builds
// each layer's storage. A layer that fails gets its problem; the others are not held up.
// Layers of the same source, source layer, source coordinate system and map coordinate system
// are read once and share their storage. Every vertex counts against bounds as it is read: a
// layer past bounds.layer is unavailable, and so is each layer that would take the document
// past bounds.document, charged in the order of jobs (the document's), so that the same layers
// fail on any number of threads. cancelled, if given, is checked between features, inside a
// GeoPackage's statements and before each piece of reprojection and storage building: a layer
// whose read it stopped says so.
void loadLayers(std::vector<LayerJob> &jobs, const LoadProgress &progress,
    const std::atomic<bool> *cancelled = nullptr, const VertexBounds &bounds = {});

} // namespace orvada
