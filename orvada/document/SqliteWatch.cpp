#include "SqliteWatch.h"

#include <gdal_priv.h>
#include <sqlite3.h>

namespace orvada {

namespace {

    // SQLite calls the handler once this many of its virtual machine's steps.
    constexpr int StepsPerCall = 1000;

} // namespace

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
    if (m_db)
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

int SqliteWatch::progress(void *self)
{
    auto *watch = static_cast<SqliteWatch *>(self);
    if (watch->m_cancelled && watch->m_cancelled->load(std::memory_order_relaxed)) {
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

} // namespace orvada
