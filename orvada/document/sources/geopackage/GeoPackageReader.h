#pragma once

#include "orvada/document/sources/ogr/OgrReader.h"

namespace orvada {

// A GeoPackage's table: runs that are ranges of its integer key (a range reads as fast as all
// of it), of about equal bytes of geometry where few features hold many; each run's geometry
// blobs read straight from the file's own SQLite handle (GeoPackageGeometry), with the column of
// the field a layer reads beside them in the same row, through the same
// watch and bounds, a large blob on its own in pieces; a blob only OGR can read, or a column
// that holds none, read through OGR feature by feature.
class GeoPackageReader : public OgrReader
{
public:
    void plan(OpenedSource &source, const LayerDescription &layer, SourcePlan &plan,
        const ReadControl &control) override;
    std::unique_ptr<RunReader> reader(std::unique_ptr<OpenedSource> source,
        const LayerDescription &layer, const SourcePlan &plan,
        const ReadControl &control) const override;
    // A table of coordinate systems that gives a URL as a definition.
    void noteCrsNotFetched(
        const LayerDescription &layer, QStringList &definition, QStringList &crs) const override;
};

} // namespace orvada
