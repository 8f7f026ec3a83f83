#pragma once

#include "orvada/document/format/DocumentDescription.h"

#include <QString>
#include <QStringList>
#include <gdal_priv.h>
#include <memory>

class OGRLayer;

namespace orvada {

class FileRefusals;
class SqliteWatch;

// Closes a source's dataset as it was read: without writing. GDAL, closing a GeoPackage it read
// whose write-ahead log holds changes, would open it to write them into the file.
struct CloseReadOnly
{
    void operator()(GDALDataset *dataset) const;
};
using SourceDataset = std::unique_ptr<GDALDataset, CloseReadOnly>;

// Opens the source of a file layer with its allowed drivers only, after checking that its
// path names a local regular file (or a resource of the binary, copied once into GDAL's
// memory file system). Everything the opening reads is opened read-only, and must be a
// regular file at the moment it is opened: a pipe or device in the place of the source or of
// any file beside it makes the opening fail. watch, if given, bounds and checks a GeoPackage's
// connection from the moment it is made. Returns nothing and sets problem when it cannot;
// warnings, if given, gets what GDAL warned of while opening and the files that the source's
// coordinate system named and may not have. Any thread; each call opens its own dataset, which
// only one thread at a time may use.
SourceDataset openDataset(const LayerDescription &layer, QString &problem,
    QStringList *warnings = nullptr, SqliteWatch *watch = nullptr);

// What the refusals say of a source: why reading it met a file that is not regular (empty when
// it met none); and, added to its notes, the files its coordinate system named and may not
// have, in place of the notes that the system was not understood (which followed from that).
QString notRegularProblem(const QString &source, const FileRefusals &refused);
void addNamedByDataNotes(QStringList &notes, const QString &source, const FileRefusals &refused);

// The layer inside the dataset that the description names, or its first with geometry;
// nothing and problem when there is none.
OGRLayer *findLayer(GDALDataset &dataset, const LayerDescription &layer, QString &problem);

} // namespace orvada
