#pragma once

namespace orvada {

// Registers GDAL's drivers once, turns off everything that would let GDAL or PROJ reach the
// network or keep a file of its own, and puts every file GDAL and SQLite open behind the
// engine's guard. Thread-safe and cheap after the first call; the readers call it themselves,
// and main may call it early so the first load does not pay for it.
void initialiseDataAccess();

} // namespace orvada
