/*
 * Puts a limit on the work SQLite does for a GeoPackage, both while GDAL opens it and while its
 * rows are read. geoPackageOpeningProblem looks at the file first, through a connection of its
 * own; a SqliteWatch then sits on the open dataset's connection, where SQLite keeps calling
 * progress. That call either lets the statement go on or stops it and records the cause, which
 * stopReason later turns into text. The reader has to call rowArrived for each row, or the count
 * runs on across rows.
 */
#include "SqliteWatch.h"

#include "orvada/base/Cancel.h"

#include <QFile>
#include <gdal_priv.h>
#include <sqlite3.h>

namespace orvada {

namespace {

    // SQLite calls the handler once this many of its virtual machine's steps.
    constexpr int StepsPerCall = 1000;

} // namespace

// The bound is kept in handler calls, rounded up: 2500 steps give 2500 / 1000 + 1 = 3 calls, so
// the fourth call, near step 4000, stops the statement.
SqliteWatch::SqliteWatch(
    GDALDataset &dataset, long long maxStepsWithoutRow, const std::atomic<bool> *cancelled)
    : m_maxCalls(std::uint64_t(maxStepsWithoutRow / StepsPerCall) + 1),
      m_maxSteps(maxStepsWithoutRow), m_cancelled(cancelled)
{
    if (!dataset.GetDriver() || !EQUAL(dataset.GetDriver()->GetDescription(), "GPKG"))
        return;
    m_db = static_cast<sqlite3 *>(dataset.GetInternalHandle("SQLITE_HANDLE"));
    if (m_db)
        sqlite3_progress_handler(m_db, StepsPerCall, &SqliteWatch::progress, this);
}

SqliteWatch::~SqliteWatch()
{
    // SQLite holds a pointer to this object, and the dataset's connection may outlive it, so the
    // handler must go first.
    if (m_db)
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

int SqliteWatch::progress(void *self)
{
    auto *watch = static_cast<SqliteWatch *>(self);
    // Cancellation is tested before the count, so it is the reason given when both apply. A
    // non-zero return makes SQLite interrupt the statement.
    if (isCancelled(watch->m_cancelled)) {
        watch->m_stop = Stop::Cancelled;
        return 1;
    }
    if (++watch->m_calls > watch->m_maxCalls) {
        watch->m_stop = Stop::TooManySteps;
        return 1;
    }
    return 0;
}

QString SqliteWatch::stopReason() const
{
    switch (m_stop) {
    case Stop::None:
        return {};
    case Stop::Cancelled:
        return QStringLiteral("the load was cancelled");
    case Stop::TooManySteps:
        return QStringLiteral("a statement ran more than %L1 steps without giving a row")
            .arg(m_maxSteps);
    }
    return {};
}

QString geoPackageOpeningProblem(const QString &path, long long maxSteps)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // A failed open usually still yields a handle that has to be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return {}; // GDAL says why
    }
    std::uint64_t calls = 0;
    const std::uint64_t maxCalls = std::uint64_t(maxSteps / StepsPerCall) + 1;
    struct Bound
    {
        std::uint64_t *calls;
        std::uint64_t max;
    } bound { &calls, maxCalls };
    sqlite3_progress_handler(
        db, StepsPerCall,
        [](void *p) {
            auto *b = static_cast<Bound *>(p);
            return ++*b->calls > b->max ? 1 : 0;
        },
        &bound);
    QStringList views;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db,
            "SELECT name FROM sqlite_master WHERE type = 'view' AND (name LIKE 'gpkg%' OR name "
            "LIKE 'rtree%' OR name LIKE 'sqlite%')",
            -1, &statement, nullptr)
        == SQLITE_OK) {
        // The step comes before the size test, so a sixth view may be fetched but only five are
        // named.
        while (sqlite3_step(statement) == SQLITE_ROW && views.size() < 5) {
            calls = 0;
            views << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
    }
    // The statement goes before its connection, since sqlite3_close refuses while one is still
    // open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (views.isEmpty())
        return {};
    return QStringLiteral("%1 is not a GeoPackage to open: its own table %2 is a view")
        .arg(path, views.join(QStringLiteral(", ")));
}

} // namespace orvada
