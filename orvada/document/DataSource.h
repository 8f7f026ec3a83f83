#pragma once

#include "DocumentDescription.h"

#include <QString>
#include <memory>

class GDALDataset;
class OGRLayer;

namespace orvada {

struct DatasetCloser
{
    void operator()(GDALDataset *dataset) const;
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// Opens the source of a file layer with its allowed drivers only, after checking that its
// path names a local regular file (or a resource of the binary, copied once into GDAL's
// memory file system). Returns nothing and sets problem when it cannot. Any thread; each call
// opens its own dataset, which only that thread may use.
DatasetPtr openDataset(const LayerDescription &layer, QString &problem);

// The layer inside the dataset that the description names, or its first with geometry;
// nothing and problem when there is none.
OGRLayer *findLayer(GDALDataset &dataset, const LayerDescription &layer, QString &problem);

} // namespace orvada
