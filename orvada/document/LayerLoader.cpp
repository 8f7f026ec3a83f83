#include "LayerLoader.h"

#include "DocumentLog.h"
#include "InlineGeoJson.h"
#include "Reprojection.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/FeatureData.h"

#include <QElapsedTimer>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace orvada {

namespace {

    // Reading and reprojection share the engine's worker threads; counts here are sizes.
    template <typename Task> void parallelFor(std::size_t count, const Task &task)
    {
        if (count > std::size_t(std::numeric_limits<int>::max()))
            throw std::length_error("too many pieces of work for one load");
        orvada::parallelFor(int(count), [&](int i) { task(std::size_t(i)); });
    }

    // A run of features of one layer read on its own thread.
    struct ChunkTask
    {
        std::size_t layer;
        ReadRun run;
    };

    // Features per run when a large layer is split over threads.
    constexpr long long ChunkFeatures = FeaturesPerChunk;
    // Points per piece of reprojection work.
    constexpr std::size_t PiecePoints = 262144;

    QString describe(const std::exception &e) { return QString::fromLocal8Bit(e.what()); }

    QString cancelledProblem() { return QStringLiteral("the load was cancelled"); }

} // namespace

void loadLayers(
    std::vector<LayerJob> &jobs, const LoadProgress &progress, const std::atomic<bool> *cancelled)
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> done { 0 };
    std::atomic<int> total { int(jobs.size()) };
    auto step = [&] {
        if (progress)
            progress(++done, total.load());
    };

    // Open every source; small ones and inline features are read there and then, large ones
    // that can seek are split into runs. The runs of a layer count its features together.
    std::vector<std::vector<ChunkTask>> splits(jobs.size());
    std::vector<std::atomic<long long>> featuresRead(jobs.size());
    auto controlOf = [&](std::size_t i) {
        ReadControl control;
        control.featuresRead = &featuresRead[i];
        control.cancelled = cancelled;
        return control;
    };
    parallelFor(jobs.size(), [&](std::size_t i) {
        LayerJob &job = jobs[i];
        try {
            if (isCancelled(cancelled)) {
                job.problem = cancelledProblem();
            } else if (job.described->isInline()) {
                job.plan.crs = job.described->sourceCrs.isEmpty() ? QStringLiteral("EPSG:4326")
                                                                  : job.described->sourceCrs;
                job.chunks.push_back(readInlineFeatures(*job.described->features,
                    isGeographicCrs(job.plan.crs), mapEdges(job.targetCrs)));
            } else {
                job.plan = planSource(*job.described, controlOf(i));
                job.plan.mapEdges = mapEdges(job.targetCrs);
                job.notes << job.plan.notes;
                if (!job.plan.opened) {
                    job.problem = job.plan.problem;
                } else if (auto runs = planRuns(job.plan, ChunkFeatures); !runs.empty()) {
                    for (const ReadRun &run : runs)
                        splits[i].push_back({ i, run });
                    total += int(splits[i].size());
                } else {
                    job.chunks = readSourceChunks(*job.described, job.plan, {}, controlOf(i));
                }
            }
        } catch (const std::exception &e) {
            job.problem = describe(e);
            job.chunks.clear();
        }
        step();
    });

    qCDebug(lcDocument) << "sources opened in" << clock.elapsed() << "ms";

    std::vector<ChunkTask> tasks;
    // Where each layer's runs start in tasks; its readers take them in turn, each reader
    // opening the source once for all the runs it reads.
    std::vector<std::size_t> firstTask(jobs.size() + 1, 0);
    std::vector<std::atomic<std::size_t>> nextTask(jobs.size());
    struct Reader
    {
        std::size_t layer;
    };
    std::vector<Reader> readers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        firstTask[i] = tasks.size();
        nextTask[i] = tasks.size();
        tasks.insert(tasks.end(), splits[i].begin(), splits[i].end());
        const std::size_t count
            = std::min(splits[i].size(), std::size_t(std::max(1, workerCount())));
        for (std::size_t r = 0; r < count; ++r)
            readers.push_back({ i });
    }
    firstTask[jobs.size()] = tasks.size();
    // What each run read, joined in order afterwards: a run may hold more than one chunk.
    std::vector<std::vector<GeometryChunk>> runChunks(tasks.size());
    std::vector<std::atomic<bool>> failed(jobs.size());
    std::vector<QString> failures(jobs.size());
    // Once the load is cancelled no further piece of work starts; the layer it was for says so.
    auto stops = [&](std::size_t layer) {
        if (!isCancelled(cancelled))
            return false;
        if (!failed[layer].exchange(true))
            failures[layer] = cancelledProblem();
        return true;
    };
    parallelFor(readers.size(), [&](std::size_t r) {
        const std::size_t i = readers[r].layer;
        LayerJob &job = jobs[i];
        std::size_t t = 0;
        try {
            std::optional<RunReader> reader;
            while (!failed[i] && !stops(i) && (t = nextTask[i]++) < firstTask[i + 1]) {
                QElapsedTimer runClock;
                runClock.start();
                if (!reader)
                    reader.emplace(*job.described, job.plan, controlOf(i));
                const qint64 opened = runClock.elapsed();
                runChunks[t] = reader->read(tasks[t].run);
                qCDebug(lcDocument).nospace()
                    << "run " << t << ": opened in " << opened << " ms, read in "
                    << runClock.elapsed() - opened << " ms";
                step();
            }
        } catch (const std::exception &e) {
            if (!failed[i].exchange(true))
                failures[i] = describe(e);
            if (t < firstTask[i + 1])
                step();
        }
        // Runs a failure left unread still count as done.
        while ((t = nextTask[i]++) < firstTask[i + 1])
            step();
    });
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        auto &chunks = jobs[tasks[t].layer].chunks;
        for (GeometryChunk &chunk : runChunks[t])
            chunks.push_back(std::move(chunk));
    }
    runChunks.clear();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (failed[i]) {
            jobs[i].problem = failures[i];
            jobs[i].chunks.clear();
        }
    }

    qCDebug(lcDocument) << tasks.size() << "runs read by" << clock.elapsed() << "ms";

    // Reproject in pieces on all cores, so that one large layer does not leave them idle.
    struct Piece
    {
        std::size_t job, chunk, first, points;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].problem.isEmpty())
            continue;
        for (std::size_t c = 0; c < jobs[i].chunks.size(); ++c) {
            const std::size_t points = jobs[i].chunks[c].xy.size() / 2;
            for (std::size_t first = 0; first < points; first += PiecePoints)
                pieces.push_back({ i, c, first, std::min(PiecePoints, points - first) });
        }
    }
    std::vector<ReprojectionCounts> counts(pieces.size());
    parallelFor(pieces.size(), [&](std::size_t p) {
        const Piece &piece = pieces[p];
        LayerJob &job = jobs[piece.job];
        if (failed[piece.job] || stops(piece.job))
            return;
        try {
            counts[p] = reprojectPoints(job.chunks[piece.chunk].xy.data() + 2 * piece.first,
                piece.points, job.plan.crs, job.targetCrs);
        } catch (const std::exception &e) {
            if (!failed[piece.job].exchange(true))
                failures[piece.job] = describe(e);
        }
    });
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        GeometryChunk &chunk = jobs[pieces[p].job].chunks[pieces[p].chunk];
        chunk.nonFinite += counts[p].nonFinite;
        chunk.unrepresentable += counts[p].unrepresentable;
    }
    for (LayerJob &job : jobs) {
        for (GeometryChunk &chunk : job.chunks) {
            for (const std::uint32_t v : chunk.poleVertices) {
                if (!std::isfinite(chunk.xy[2 * std::size_t(v)]) && chunk.unrepresentable > 0)
                    --chunk.unrepresentable;
            }
        }
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (failed[i] && jobs[i].problem.isEmpty()) {
            jobs[i].problem = failures[i];
            jobs[i].chunks.clear();
        }
    }

    qCDebug(lcDocument) << "reprojected by" << clock.elapsed() << "ms";

    // Join each layer's runs into its storage and build its index.
    parallelFor(jobs.size(), [&](std::size_t i) {
        LayerJob &job = jobs[i];
        if (!job.problem.isEmpty())
            return;
        if (isCancelled(cancelled)) {
            job.problem = cancelledProblem();
            std::vector<GeometryChunk>().swap(job.chunks);
            return;
        }
        try {
            job.data = buildFeatureData(job.chunks, job.notes, cancelled);
            if (!job.data)
                job.problem = cancelledProblem();
        } catch (const std::exception &e) {
            job.problem = describe(e);
        }
        std::vector<GeometryChunk>().swap(job.chunks);
    });

    for (const LayerJob &job : jobs) {
        if (job.data)
            qCDebug(lcDocument).noquote()
                << job.described->source << "read:" << job.data->featureCount() << "features,"
                << job.data->vertexCount() << "vertices, from" << job.plan.crs.left(60) << "to"
                << job.targetCrs.left(60);
        else
            qCDebug(lcDocument).noquote() << job.described->source << "unavailable:" << job.problem;
    }
    qCDebug(lcDocument) << jobs.size() << "layers read in" << clock.elapsed() << "ms";
}

} // namespace orvada
