#include "SqliteWatch.h"

#include "orvada/base/Cancel.h"
#include "orvada/base/GuardedFile.h"
#include "orvada/proj/ProjContext.h"

#include <QFile>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvada {

namespace {

    // SQLite calls the handler once this many of its virtual machine's steps: often enough that
    // a cancel stops the longest step SQLite may take at once within a fraction of a second.
    constexpr int StepsPerCall = 100;
    // The calls a connection counts before it adds them to its layer's steps, which the runs of
    // a layer on other threads count too.
    constexpr std::uint64_t CallsPerFlush = 100;

} // namespace

// A watch's bounds and counts, shared with the connections it armed for as long as they live.
struct SqliteWatchState
{
    QString path;
    SqliteBounds bounds;
    std::uint64_t maxCallsWithoutRow = 0;
    std::uint64_t callsSinceRow = 0;
    std::uint64_t unflushed = 0;
    std::atomic<long long> ownSteps { 0 };
    enum class Stop { None, TooManySteps, TooManyLayerSteps, Cancelled } stop = Stop::None;
    QString openingProblem;
    int connections = 0; // armed so far

    void setBounds(const SqliteBounds &b)
    {
        bounds = b;
        maxCallsWithoutRow = std::uint64_t(b.maxStepsWithoutRow / StepsPerCall) + 1;
    }

    std::atomic<long long> &layerSteps()
    {
        return bounds.layerSteps ? *bounds.layerSteps : ownSteps;
    }

    // Whether the statement must stop.
    bool step()
    {
        if (stop != Stop::None)
            return true;
        if (isCancelled(bounds.cancelled)) {
            stop = Stop::Cancelled;
            return true;
        }
        if (++callsSinceRow > maxCallsWithoutRow) {
            stop = Stop::TooManySteps;
            return true;
        }
        if (++unflushed == CallsPerFlush) {
            const long long added = (long long)(unflushed * StepsPerCall);
            unflushed = 0;
            if (layerSteps().fetch_add(added, std::memory_order_relaxed) + added
                > bounds.maxLayerSteps) {
                stop = Stop::TooManyLayerSteps;
                return true;
            }
        }
        return false;
    }

    QString stopReason() const
    {
        switch (stop) {
        case Stop::None:
            return {};
        case Stop::Cancelled:
            return QStringLiteral("the load was cancelled");
        case Stop::TooManySteps:
            return QStringLiteral("a statement ran more than %L1 steps without giving a row")
                .arg(bounds.maxStepsWithoutRow);
        case Stop::TooManyLayerSteps:
            return QStringLiteral("its statements ran more than the %L1 steps a layer may take")
                .arg(bounds.maxLayerSteps);
        }
        return {};
    }
};

namespace {

    // What SQLite calls on its own: the watch's state, for as long as the connection lives.
    struct Anchor
    {
        std::shared_ptr<SqliteWatchState> state;
    };

    thread_local const std::shared_ptr<SqliteWatchState> *t_armed = nullptr;

    int progress(void *anchor) { return static_cast<Anchor *>(anchor)->state->step() ? 1 : 0; }

    void nothing(sqlite3_context *context, int, sqlite3_value **) { sqlite3_result_null(context); }

    void dropAnchor(void *anchor) { delete static_cast<Anchor *>(anchor); }

    // The start of every journal SQLite writes.
    constexpr unsigned char JournalMagic[] = { 0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7 };
    // A write-ahead log that holds at least one frame is longer than its header.
    constexpr off_t WalHeaderBytes = 32;

    // What a database opened as unchanging leaves unread beside it: GDAL opens a file so when
    // SQLite cannot read it without writing beside it, and SQLite then reads the file alone.
    QString unreadBeside(const QString &path, const std::string &file)
    {
        struct Beside
        {
            const char *suffix;
            off_t size = -1;
            bool journalStarted = false;
        } beside[] = { { "-wal" }, { "-shm" }, { "-journal" } };
        for (Beside &b : beside) {
            const std::string name = file + b.suffix;
            struct stat st;
            if (::lstat(name.c_str(), &st) != 0)
                continue;
            const int fd = openRegularFile(name.c_str(), O_RDONLY);
            if (fd < 0 && errno == EPERM)
                return QStringLiteral("%1 lies beside the source and is not a regular file")
                    .arg(QFile::decodeName(QByteArray::fromStdString(name)));
            if (fd < 0)
                return QStringLiteral("%1: %2").arg(
                    QFile::decodeName(QByteArray::fromStdString(name)),
                    QString::fromLocal8Bit(std::strerror(errno)));
            unsigned char head[sizeof JournalMagic] = {};
            if (::fstat(fd, &st) == 0)
                b.size = st.st_size;
            b.journalStarted = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head)
                && std::memcmp(head, JournalMagic, sizeof head) == 0;
            ::close(fd);
        }
        const QString name = QFile::decodeName(QByteArray::fromStdString(file));
        if (beside[0].size > WalHeaderBytes)
            return QStringLiteral("%1: its write-ahead log %2-wal holds changes not yet in the "
                                  "file, which SQLite cannot read without writing beside it "
                                  "(there is no %2-shm)")
                .arg(path, name);
        if (beside[2].journalStarted)
            return QStringLiteral("%1: its journal %2-journal holds a change that was never "
                                  "finished, which only a program that may write the file can "
                                  "undo")
                .arg(path, name);
        return {};
    }

    // Why the file may not be read as a GeoPackage: GDAL reads its own tables (gpkg_contents and
    // the like) while it opens it, so each of them must be a table, not a view that might run
    // without end. This is the connection's first read, so it also finds what stops SQLite
    // reading the file at all; what is not the watch's to say is left to GDAL.
    QString ownTablesProblem(sqlite3 *db, SqliteWatchState &state)
    {
        QStringList views;
        sqlite3_stmt *statement = nullptr;
        int rc = sqlite3_prepare_v2(db,
            "SELECT name FROM sqlite_master WHERE type = 'view' AND (name LIKE 'gpkg%' OR name "
            "LIKE 'rtree%' OR name LIKE 'sqlite%') LIMIT 5",
            -1, &statement, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            state.callsSinceRow = 0;
            views << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        const int failure = sqlite3_extended_errcode(db);
        sqlite3_finalize(statement);
        state.callsSinceRow = 0;
        if (const QString stopped = state.stopReason(); !stopped.isEmpty())
            return QStringLiteral("%1: %2").arg(state.path, stopped);
        if (rc != SQLITE_DONE && failure == SQLITE_READONLY_ROLLBACK)
            return QStringLiteral("%1: its journal holds a change that was never finished, which "
                                  "only a program that may write the file can undo")
                .arg(state.path);
        if (!views.isEmpty())
            return QStringLiteral("%1 is not a GeoPackage to open: its own table %2 is a view")
                .arg(state.path, views.join(QStringLiteral(", ")));
        return {};
    }

    // The largest string or blob a GeoPackage's statement may make: a geometry of four million
    // points, and no value that one step could take long over (some 60 ms to search through).
    // Larger blobs of a table are read in pieces, not as values.
    constexpr int MaxValueBytes = 64 << 20;
    // The longest statement SQLite may parse, those of the file's schema included: it parses one
    // in a single step, some 25 ms a megabyte.
    constexpr int MaxStatementBytes = 1 << 20;

    int armConnection(sqlite3 *db, char **error, const sqlite3_api_routines *)
    {
        const std::shared_ptr<SqliteWatchState> *armed = t_armed;
        const char *name = armed ? sqlite3_db_filename(db, "main") : nullptr;
        // PROJ's database, which a coordinate system read meanwhile may open, is PROJ's own.
        if (!name || !*name || isProjDataFile(name))
            return SQLITE_OK;
        const std::string file = name;
        SqliteWatchState &state = **armed;
        auto refuse = [&](const QString &why) {
            state.openingProblem = why;
            *error = sqlite3_mprintf("%s", why.toUtf8().constData());
            return SQLITE_ERROR;
        };
        // The anchor goes when the connection closes, as SQLite drops its functions then, and so
        // does the progress handler that uses it; were the function not made, SQLite drops it at
        // once.
        auto *anchor = new Anchor { *armed };
        if (sqlite3_create_function_v2(
                db, "orvada_watch", 0, SQLITE_UTF8, anchor, &nothing, nullptr, nullptr, &dropAnchor)
            != SQLITE_OK)
            return refuse(QStringLiteral("%1 cannot be bounded").arg(state.path));
        sqlite3_progress_handler(db, StepsPerCall, &progress, anchor);
        ++state.connections;
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MaxValueBytes);
        sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, MaxStatementBytes);
        if (sqlite3_uri_boolean(name, "immutable", 0)) {
            if (const QString unread = unreadBeside(state.path, file); !unread.isEmpty())
                return refuse(unread);
        }
        if (const QString problem = ownTablesProblem(db, state); !problem.isEmpty())
            return refuse(problem);
        // Last, as it also clears a failure of the check above that is GDAL's to meet and say
        // (SQLite would fail the opening for it).
        if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK)
            return refuse(QStringLiteral("%1 cannot be bounded").arg(state.path));
        return SQLITE_OK;
    }

} // namespace

SqliteWatch::SqliteWatch(const QString &path, const SqliteBounds &bounds)
    : m_state(std::make_shared<SqliteWatchState>())
{
    m_state->path = path;
    m_state->setBounds(bounds);
}

SqliteWatch::~SqliteWatch() = default;

SqliteWatch::Arming::Arming(SqliteWatch &watch) : m_previous(t_armed)
{
    // Registered again, which costs nothing where it stands: SpatiaLite, were GDAL to start it,
    // clears every library's automatic extensions.
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&armConnection));
    t_armed = &watch.m_state;
}

SqliteWatch::Arming::~Arming() { t_armed = m_previous; }

void SqliteWatch::setBounds(const SqliteBounds &bounds) { m_state->setBounds(bounds); }

void SqliteWatch::rowArrived() { m_state->callsSinceRow = 0; }

QString SqliteWatch::stopReason() const { return m_state->stopReason(); }

QString SqliteWatch::openingProblem() const { return m_state->openingProblem; }

bool SqliteWatch::hasArmed() const { return m_state->connections > 0; }

void watchGeoPackageConnections()
{
    static std::once_flag once;
    std::call_once(
        once, [] { sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&armConnection)); });
}

} // namespace orvada
