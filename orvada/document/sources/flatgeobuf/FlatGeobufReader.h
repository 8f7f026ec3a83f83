#pragma once

#include "orvada/document/sources/ogr/OgrReader.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace orvada {

// A FlatGeobuf file: with its index, runs of features each fetched by its number; without
// one, the file from its start, or where it is large, runs of about equal bytes found by one
// pass over its features. A local file's features are read from its own bytes
// (FlatGeobufFile, FlatGeobufGeometry, and FlatGeobufProperties for the fields the layer
// reads) where its header is what OGR read; a feature the direct
// reader does not take is read through OGR (by its number in a run of an indexed file, and
// otherwise the rest of the run from there on), after a look at its bytes refuses one whose
// parts alone come to more vertices than the read may hold. A resource of the binary is read
// through OGR.
class FlatGeobufReader : public OgrReader
{
public:
    QString openingProblem(const LayerDescription &layer) const override;
    void plan(OpenedSource &source, const LayerDescription &layer, SourcePlan &plan,
        const ReadControl &control) override;
    std::unique_ptr<RunReader> reader(std::unique_ptr<OpenedSource> source,
        const LayerDescription &layer, const SourcePlan &plan,
        const ReadControl &control) const override;

    // The features whose geometry the direct reader read itself, by all the reads of the
    // source so far.
    long long featuresReadDirectly() const { return m_featuresReadDirectly.load(); }

private:
    friend class FlatGeobufRunReader;

    // A file without an index split by the sizes of its features: the offset in the file of
    // each sized run's first feature.
    std::vector<std::uint64_t> m_runOffsets;
    mutable std::atomic<long long> m_featuresReadDirectly { 0 };
};

} // namespace orvada
