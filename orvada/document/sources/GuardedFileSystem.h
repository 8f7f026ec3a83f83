#pragma once

namespace orvada {

// Puts, once, GDAL's handler of local files behind the engine's guard (GuardedFile.h): every
// file a driver opens to read (a source, a shapefile's .shx, .dbf and .prj, whatever else a
// driver looks for beside it) is opened without blocking and kept only if it is a regular file,
// then read through a handle of the guard's own. While ReadOnlyFiles lives on the thread, no
// file is opened to be written, nor removed or renamed; elsewhere such calls go to GDAL's own
// handler. Call before GDAL opens anything.
void guardGdalFiles();

} // namespace orvada
