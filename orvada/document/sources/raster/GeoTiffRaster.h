#pragma once

#include "components/ExtentRect.h"
#include "orvada/document/format/DocumentDescription.h"
#include "orvada/model/RasterData.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

namespace orvada {

// A raster layer's GeoTIFF, opened at load through GDAL's GTiff driver alone, read-only, a
// local regular file only: its header is read then (size, georeferencing, coordinate system,
// overviews, bands), never its cells. Draws read it through RasterData::read on any number of
// threads at once, each thread over a dataset of its own, opened on its first read (the first
// thread to read takes the load's) and closed when the raster or the thread goes. A dataset opened
// later reads only the file the load read: one swapped, grown or rewritten since reads as nothing,
// with a warning. GDAL writes nothing beside the file.

// What the header allows of a file: past these the layer is unavailable.
struct RasterLimits
{
    // One block of a band (a tile or a strip) in memory: GDAL holds whole blocks, so a block
    // larger than this could take more than the block cache itself.
    static constexpr long long maxBlockBytes = 64LL << 20;
    // Overviews kept: each halves the size at least, so no real file has more.
    static constexpr int maxOverviews = 64;
    // A file at most this wide and high reads whole cheaply: no warning that it lacks overviews.
    static constexpr int smallWithoutOverviews = 1024;
};

struct RasterOpening
{
    std::shared_ptr<const RasterData> raster; // none: problem says why
    QString problem;
    QStringList notes; // what opening warned of
};

// Opens the layer's file and reads its header. The layer's sourceCrs overrides the file's
// coordinate system, its raster member's noData the file's no-data value of every band (so
// info() gives the values read() takes for no data); a band it names that the file does not
// hold makes the layer unavailable. Any thread.
RasterOpening openGeoTiff(const LayerDescription &layer);

// What the raster covers in the target coordinate system: its outline, a few dozen points a
// side, transformed, and the box of those the target can show; nothing where none can be.
std::optional<ExtentRect> rasterBoundsIn(const RasterInfo &info, const QString &targetCrs);

// The block cache GDAL keeps of every raster read, in bytes: a sixteenth of the memory the
// process may use. Set once, by initialiseDataAccess.
long long rasterCacheBytes();

} // namespace orvada
