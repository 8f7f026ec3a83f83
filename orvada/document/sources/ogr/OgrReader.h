#pragma once

#include "orvada/document/sources/LayerFields.h"
#include "orvada/document/sources/SourceReader.h"

#include <QByteArray>
#include <functional>
#include <string>
#include <vector>

namespace orvada {

class RunOutput;

// Any source through OGR's features: runs that start at a feature's index where the driver
// seeks fast, or that are ranges of a table's integer key where a format planned them so;
// otherwise the source whole, from its start.
class OgrReader : public SourceReader
{
public:
    // sequentialOnly: a driver that could seek only after each reader's own opening parsed
    // the whole file again, in memory many times its size (GeoJSON, TopoJSON): read whole.
    // crsInPrj: the coordinate system is a .prj beside the file (a Shapefile's).
    explicit OgrReader(bool sequentialOnly = false, bool crsInPrj = false)
        : m_sequentialOnly(sequentialOnly), m_crsInPrj(crsInPrj)
    {
    }

    void plan(OpenedSource &source, const LayerDescription &layer, SourcePlan &plan,
        const ReadControl &control) override;
    std::unique_ptr<RunReader> reader(std::unique_ptr<OpenedSource> source,
        const LayerDescription &layer, const SourcePlan &plan,
        const ReadControl &control) const override;
    // A .prj that holds a URL in place of a coordinate system.
    void noteCrsNotFetched(
        const LayerDescription &layer, QStringList &definition, QStringList &crs) const override;

protected:
    // For runs of SourceAccess::KeyRange: the key's name, quoted for SQL.
    QByteArray m_keyColumn;

private:
    bool m_sequentialOnly;
    bool m_crsInPrj;
};

// Reads runs through OGR's features, and is what the direct readers fall back on.
class OgrRunReader : public RunReader
{
public:
    OgrRunReader(std::unique_ptr<OpenedSource> source, const LayerDescription &layer,
        const SourcePlan &plan, const ReadControl &control, const QByteArray &keyColumn);

    std::vector<GeometryChunk> read(const std::optional<ReadRun> &run) override;

protected:
    // Reads the run (none: all of the source) through OGR into out, from the feature of index
    // resumeAt on where given (where a direct reader stopped); before each feature, its
    // number i within what is read here is given to beforeFeature, if any.
    void readFeatures(RunOutput &out, const std::optional<ReadRun> &run,
        std::optional<long long> resumeAt,
        const std::function<void(long long i)> &beforeFeature = {});

    OGRLayer &layer() const { return *m_source->layer; }
    // Writes a feature as OGR read it, with what the layer keeps of its fields.
    void addFeature(RunOutput &out, const OGRFeature &feature);

    const std::unique_ptr<OpenedSource> m_source;
    const LayerDescription &m_layer;
    const SourcePlan &m_plan;
    const ReadControl m_control;
    // The fields the layer reads, whose values go beside the geometry, and the index of each
    // in OGR's definition of the source.
    const LayerFields m_fields;
    std::vector<int> m_fieldIndex;
    // A feature's values, and the texts they point into, reused from feature to feature.
    std::vector<FieldValue> m_values;
    std::vector<std::string> m_texts;

private:
    const QByteArray m_keyColumn;
};

// The plan with its source read through OGR alone, as any source that OGR opens can be: what
// a format's direct reader reads is compared with it.
SourcePlan throughOgr(SourcePlan plan);

} // namespace orvada
