#pragma once

#include "DocumentDescription.h"

#include <QString>
#include <QStringList>
#include <gdal_priv.h>

class OGRLayer;

namespace orvada {

// Opens the source of a file layer with its allowed drivers only, after checking that its
// path names a local regular file (or a resource of the binary, copied once into GDAL's
// memory file system). Returns nothing and sets problem when it cannot; warnings, if given,
// gets what GDAL warned of while opening. Any thread; each call opens its own dataset, which
// only that thread may use.
GDALDatasetUniquePtr openDataset(
    const LayerDescription &layer, QString &problem, QStringList *warnings = nullptr);

// The layer inside the dataset that the description names, or its first with geometry;
// nothing and problem when there is none.
OGRLayer *findLayer(GDALDataset &dataset, const LayerDescription &layer, QString &problem);

} // namespace orvada
