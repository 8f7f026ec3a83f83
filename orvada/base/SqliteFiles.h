#pragma once

namespace orvada {

// Sets SQLite up once for the whole process, before anything starts it (PROJ's database is
// SQLite's, as is every GeoPackage): for many threads, and with every file its own file layer
// opens (databases, journals, write-ahead logs, shared memory) opened through the guard of
// GuardedFile.h, so that no pipe in a file's place blocks it and nothing is written, removed or
// re-owned while ReadOnlyFiles lives on the thread. Whatever first uses PROJ or GDAL calls it;
// thread-safe and cheap after the first call.
void configureSqlite();

} // namespace orvada
