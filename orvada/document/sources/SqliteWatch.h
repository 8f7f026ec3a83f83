#pragma once

#include "orvada/document/format/DocumentDescription.h"

#include <QString>
#include <atomic>
#include <memory>

namespace orvada {

// The bounds a layer's GeoPackage statements keep to.
struct SqliteBounds
{
    long long maxStepsWithoutRow = DocumentLimits::maxStepsWithoutRow;
    long long maxLayerSteps = DocumentLimits::maxLayerSteps;
    // The steps the layer's statements took so far, shared by all its reads; null: this
    // watch's alone.
    std::atomic<long long> *layerSteps = nullptr;
    // Set by whoever cancels the load: statements stop at once.
    const std::atomic<bool> *cancelled = nullptr;
};

struct SqliteWatchState;

// Bounds what a GeoPackage's connections do, from the moment SQLite makes each one, before
// GDAL reads anything of it: SQLite's progress handler counts the steps of its statements, both
// those taken without the reader receiving a row and those of the whole layer, and stops a
// statement past a bound or at once when the load is cancelled; no string or blob may grow
// past 64 MiB, so that no one step takes long; temporary tables stay in memory. As it is made,
// each connection is checked: a file whose own tables are views, a journal of an unfinished
// change, or changes in a write-ahead log that cannot be read without writing beside the file
// make its opening fail, with the reason. Lives on the stack of the thread that reads, or with
// the dataset it bounds; the connections keep what they need of it.
class SqliteWatch
{
public:
    // path names the source in messages.
    SqliteWatch(const QString &path, const SqliteBounds &bounds);
    ~SqliteWatch();
    SqliteWatch(const SqliteWatch &) = delete;
    SqliteWatch &operator=(const SqliteWatch &) = delete;

    // While one lives on a thread, every SQLite database opened there (but PROJ's own) is
    // bounded and checked by the watch.
    class Arming
    {
    public:
        explicit Arming(SqliteWatch &watch);
        ~Arming();
        Arming(const Arming &) = delete;
        Arming &operator=(const Arming &) = delete;

    private:
        const std::shared_ptr<SqliteWatchState> *m_previous;
    };

    // The bounds from now on, for the reader that takes over a connection.
    void setBounds(const SqliteBounds &bounds);
    // The reader received a row: the count of steps without one starts again.
    void rowArrived();
    // Why a statement was stopped, for a message; empty when none was.
    QString stopReason() const;
    // Why a connection was refused as it was made, or why SQLite could not read the file, as a
    // whole message; empty when neither.
    QString openingProblem() const;
    // Whether it has bounded a connection.
    bool hasArmed() const;

private:
    std::shared_ptr<SqliteWatchState> m_state;
};

// Makes SQLite arm each connection made while a watch is armed on the thread. Once, before
// GDAL opens a GeoPackage; initialiseDataAccess calls it.
void watchGeoPackageConnections();

} // namespace orvada
