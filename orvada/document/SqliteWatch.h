#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

class GDALDataset;
struct sqlite3;

namespace orvada {

// Bounds what a GeoPackage's statements may do: SQLite's progress handler on the dataset's own
// handle counts the steps a statement takes without the reader receiving a row, and stops the
// statement past the bound, or at once when the load is cancelled. For any other dataset it
// does nothing. Lives on the stack of the thread that uses the dataset, while it is used.
class SqliteWatch
{
public:
    SqliteWatch(GDALDataset &dataset, long long maxStepsWithoutRow,
        const std::atomic<bool> *cancelled = nullptr);
    ~SqliteWatch();
    SqliteWatch(const SqliteWatch &) = delete;
    SqliteWatch &operator=(const SqliteWatch &) = delete;

    // The reader received a row: the count starts again.
    void rowArrived() { m_calls = 0; }
    // Why a statement was stopped, for a message; empty when none was.
    QString stopReason() const;

private:
    static int progress(void *self);

    sqlite3 *m_db = nullptr;
    std::uint64_t m_calls = 0;
    std::uint64_t m_maxCalls = 0;
    long long m_maxSteps = 0;
    const std::atomic<bool> *m_cancelled = nullptr;
    enum class Stop { None, TooManySteps, Cancelled } m_stop = Stop::None;
};

// Why GDAL may not open the file as a GeoPackage (empty when it may). GDAL reads the file's own
// tables (gpkg_contents and the like) while it opens it, before a watch can be set on its
// handle: each of them must be a table, not a view that might run without end. Looked at
// through a read-only handle of its own, itself bounded by maxSteps.
QString geoPackageOpeningProblem(const QString &path, long long maxSteps);

} // namespace orvada
