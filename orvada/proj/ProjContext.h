#pragma once

#include <string>

struct pj_ctx;
typedef struct pj_ctx PJ_CONTEXT;

namespace orvada {

// PROJ's one home in the engine, below the document reader and the renderer alike. Every PROJ
// context in the process, the engine's and those GDAL makes for the coordinate systems it
// reads, opens files through the engine's guard: a regular file only, opened without blocking,
// never written. Which files PROJ may open at all:
// - its own installed data (the folders it searches: its database, init files, grids);
// - files that a coordinate system of the document itself names (a map's crs or a layer's
//   sourceCrs), once openFilesNamedByDocument has opened them;
// - nothing else: a grid or init file that a data file's coordinate system names is refused,
//   as a grid that is not installed would be, and noted as FileRefusal::Kind::NamedByData.

// This thread's PROJ context, made on first use and kept for the thread's life: network off,
// log quiet, SQLite set up first (its database is SQLite's). A context, and whatever is made
// with it, never leaves its thread; whatever keeps PROJ objects in a thread_local of its own
// calls this before making them, so that the context outlives them. Any thread.
PJ_CONTEXT *projContext();

// Opens the files that a coordinate system of the document names (an init file, the grids of
// its transformation to WGS 84), so that PROJ may open them again on any thread for as long as
// the process lives. Returns why one of them could not be opened (it is not a regular file),
// or nothing. For the text of a map's crs or a layer's sourceCrs only, never a data file's.
std::string openFilesNamedByDocument(const std::string &crs);

// Asks PROJ for the files that a data source's coordinate system names, so that those it may
// not open are noted as refused on this thread now, where the source is opened, rather than
// later on the threads that transform its points (where nothing notes them).
void checkFilesNamedByData(const std::string &crs);

// Whether the file lies in PROJ's own data (its database, for one).
bool isProjDataFile(const char *path);

} // namespace orvada
