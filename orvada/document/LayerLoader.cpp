#include "LayerLoader.h"

#include "components/RuntimeError.h"
#include "orvada/base/Cancel.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/document/format/DocumentLog.h"
#include "orvada/document/geometry/Reprojection.h"
#include "orvada/document/sources/FieldClassifier.h"
#include "orvada/document/sources/InlineGeoJson.h"
#include "orvada/document/sources/SourceReader.h"
#include "orvada/document/sources/raster/GeoTiffRaster.h"
#include "orvada/model/FeatureData.h"

#include <QElapsedTimer>
#include <QHash>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvada {

namespace {

    // Reading and reprojection share the engine's worker threads; counts here are sizes.
    template <typename Task> void parallelFor(std::size_t count, const Task &task)
    {
        // The engine's function counts in int, so a larger count is refused before any of the work
        // starts rather than cut short by the cast.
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
    // Readers of one layer at most, whatever the number of threads: each holds a dataset of
    // its own and the run it is writing, and past this many a load gets no faster, only
    // larger at its peak.
    constexpr std::size_t MaxReaders = 16;
    // Points per piece of reprojection work.
    constexpr std::size_t PiecePoints = 262144;
    // Once a document has gone past its bound, the reads that follow are made again in its
    // order, as many at once as leave this many vertices at most between them (or one).
    constexpr long long BatchVertices = 1LL << 24;

    QString cancelledProblem() { return QStringLiteral("the load was cancelled"); }

    // A failure in words, naming the source that ran out of memory.
    QString describe(std::exception_ptr error, const LayerJob &job)
    {
        const ErrorText text = errorTextOf(error);
        if (text.number == ErrorNumber::OutOfMemory)
            return QStringLiteral("%1 could not be read: the computer ran out of memory")
                .arg(job.described->isInline() ? QStringLiteral("the inline features")
                                               : job.described->path);
        return text.description.isEmpty() ? QStringLiteral("cannot be read") : text.description;
    }

    // The first failure of each layer among work shared out over threads, which the layer's
    // other pieces of work then stop on: what came of the layer.
    template <typename Why> class FirstFailures
    {
    public:
        explicit FirstFailures(std::size_t layers) : m_failed(layers), m_why(layers) { }
        void fail(std::size_t layer, Why why)
        {
            if (!m_failed[layer].exchange(true))
                m_why[layer] = std::move(why);
        }
        bool failed(std::size_t layer) const { return m_failed[layer]; }
        const Why &why(std::size_t layer) const { return m_why[layer]; }

    private:
        std::vector<std::atomic<bool>> m_failed;
        std::vector<Why> m_why;
    };

    // How one read of a source came out.
    enum class Outcome {
        Unread, // shares another layer's read, or not read yet
        Read, // read whole: its count is exact
        Failed, // its problem says why
        PastCap, // went past the cap it was read with
        Deferred // stopped because the load's hold was full: to be read again in its turn
    };

    // Reads jobs of a load, each under a cap, and keeps what came of them.
    class Reading
    {
    public:
        Reading(std::vector<LayerJob> &jobs, const LoadProgress &progress,
            const std::atomic<bool> *cancelled, long long maxLayerVertices)
            : outcome(jobs.size(), Outcome::Unread), vertices(jobs.size(), 0), m_jobs(jobs),
              m_progress(progress), m_cancelled(cancelled), m_maxLayerVertices(maxLayerVertices),
              m_budgets(jobs.size()), m_featuresRead(jobs.size()), m_stepsTaken(jobs.size())
        {
        }

        // Reads the jobs given (indices into jobs), each up to cap vertices; with hold, every
        // vertex read is held there too, and once it is full the reads stop, deferred.
        void read(const std::vector<std::size_t> &which, long long cap, LoadHold *hold);

        std::vector<Outcome> outcome;
        std::vector<long long> vertices; // of a job read whole

    private:
        void step()
        {
            if (m_progress)
                m_progress(++m_done, m_total.load());
        }
        ReadControl controlOf(std::size_t i) const
        {
            ReadControl control;
            control.featuresRead = &m_featuresRead[i];
            control.stepsTaken = &m_stepsTaken[i];
            control.cancelled = m_cancelled;
            control.maxVertices = m_maxLayerVertices;
            control.vertices = m_budgets[i].get();
            return control;
        }

        std::vector<LayerJob> &m_jobs;
        const LoadProgress &m_progress;
        const std::atomic<bool> *m_cancelled;
        const long long m_maxLayerVertices;
        std::atomic<int> m_done { 0 };
        std::atomic<int> m_total { 0 };
        std::vector<std::unique_ptr<VertexBudget>> m_budgets;
        mutable std::vector<std::atomic<long long>> m_featuresRead;
        // The steps of a source's GeoPackage statements, by its opening, plan and runs together.
        mutable std::vector<std::atomic<long long>> m_stepsTaken;
    };

    void Reading::read(const std::vector<std::size_t> &which, long long cap, LoadHold *hold)
    {
        QElapsedTimer clock;
        clock.start();
        m_total += int(which.size());
        for (const std::size_t i : which) {
            LayerJob &job = m_jobs[i];
            job.plan = {};
            job.chunks.clear();
            job.problem.clear();
            job.notes.clear();
            outcome[i] = Outcome::Unread;
            vertices[i] = 0;
            m_featuresRead[i] = 0;
            m_stepsTaken[i] = 0;
            m_budgets[i] = std::make_unique<VertexBudget>(cap, hold);
        }
        // What stopped a read, as an outcome and the problem it leaves.
        auto stoppedBy
            = [&](std::size_t i, std::exception_ptr error) -> std::pair<Outcome, QString> {
            try {
                std::rethrow_exception(error);
            } catch (const VertexCapReached &) {
                return { Outcome::PastCap, {} };
            } catch (const LoadHoldFull &) {
                return { Outcome::Deferred, {} };
            } catch (...) {
                return { Outcome::Failed, describe(std::current_exception(), m_jobs[i]) };
            }
        };

        // Open every source; small ones and inline features are read there and then, large
        // ones that can seek are split into runs. The runs of a layer count its features, its
        // vertices and the steps of its GeoPackage statements together.
        std::vector<std::vector<ChunkTask>> splits(m_jobs.size());
        parallelFor(which.size(), [&](std::size_t w) {
            const std::size_t i = which[w];
            LayerJob &job = m_jobs[i];
            try {
                if (isCancelled(m_cancelled)) {
                    job.problem = cancelledProblem();
                    outcome[i] = Outcome::Failed;
                } else if (hold && hold->isFull()) {
                    outcome[i] = Outcome::Deferred;
                } else if (job.described->isRaster()) {
                    // The header alone: the cells are read per draw.
                    RasterOpening opened = openGeoTiff(*job.described);
                    job.notes << opened.notes;
                    job.raster = std::move(opened.raster);
                    job.problem = opened.problem;
                    outcome[i] = job.raster ? Outcome::Read : Outcome::Failed;
                } else if (job.described->isInline()) {
                    job.plan.crs = job.described->sourceCrs.isEmpty() ? QStringLiteral("EPSG:4326")
                                                                      : job.described->sourceCrs;
                    job.chunks.push_back(readInlineFeatures(*job.described->features,
                        isGeographicCrs(job.plan.crs), mapEdges(job.targetCrs),
                        job.described->classify.get(), job.described->label.get()));
                    // No more than the document's text holds: counted once read.
                    VertexTally tally(*m_budgets[i]);
                    tally.take(job.chunks.back().xy.size() / 2);
                    tally.flush();
                    outcome[i] = Outcome::Read;
                } else {
                    job.plan = planSource(*job.described, controlOf(i));
                    job.plan.mapEdges = mapEdges(job.targetCrs);
                    job.notes << job.plan.notes;
                    if (!job.plan.opened) {
                        job.problem = job.plan.problem;
                        outcome[i] = Outcome::Failed;
                    } else if (auto runs = planRuns(job.plan, ChunkFeatures); !runs.empty()) {
                        for (const ReadRun &run : runs)
                            splits[i].push_back({ i, run });
                        m_total += int(splits[i].size());
                    } else {
                        job.chunks = readSourceChunks(*job.described, job.plan, {}, controlOf(i));
                        outcome[i] = Outcome::Read;
                    }
                }
            } catch (...) {
                std::tie(outcome[i], job.problem) = stoppedBy(i, std::current_exception());
                job.chunks.clear();
            }
            step();
        });

        qCDebug(lcDocument) << which.size() << "sources opened in" << clock.elapsed() << "ms";

        std::vector<ChunkTask> tasks;
        // Where each layer's runs start in tasks; its readers take them in turn, each reader
        // opening the source once for all the runs it reads.
        std::vector<std::size_t> firstTask(m_jobs.size(), 0);
        std::vector<std::atomic<std::size_t>> nextTask(m_jobs.size());
        struct Reader
        {
            std::size_t layer;
        };
        std::vector<Reader> readers;
        std::vector<std::size_t> split;
        for (const std::size_t i : which) {
            if (!splits[i].empty())
                split.push_back(i);
        }
        for (const std::size_t i : split) {
            firstTask[i] = tasks.size();
            nextTask[i] = tasks.size();
            tasks.insert(tasks.end(), splits[i].begin(), splits[i].end());
            const std::size_t count = std::min(
                { splits[i].size(), std::size_t(std::max(1, workerCount())), MaxReaders });
            for (std::size_t r = 0; r < count; ++r)
                readers.push_back({ i });
        }
        auto lastTask = [&](std::size_t i) { return firstTask[i] + splits[i].size(); };
        // What each run read, joined in order afterwards: a run may hold more than one chunk.
        std::vector<std::vector<GeometryChunk>> runChunks(tasks.size());
        // The first failure of a layer's runs is what came of it; the others stop.
        FirstFailures<std::pair<Outcome, QString>> failures(m_jobs.size());
        auto fail = [&](std::size_t layer, std::pair<Outcome, QString> why) {
            failures.fail(layer, std::move(why));
        };
        // Once the load is cancelled, or its hold is full, no further piece of work starts;
        // the layer it was for says so.
        auto stops = [&](std::size_t layer) {
            if (isCancelled(m_cancelled))
                fail(layer, { Outcome::Failed, cancelledProblem() });
            else if (hold && hold->isFull())
                fail(layer, { Outcome::Deferred, {} });
            else
                return false;
            return true;
        };
        parallelFor(readers.size(), [&](std::size_t r) {
            const std::size_t i = readers[r].layer;
            LayerJob &job = m_jobs[i];
            std::size_t t = 0;
            try {
                std::unique_ptr<RunReader> reader;
                while (!failures.failed(i) && !stops(i) && (t = nextTask[i]++) < lastTask(i)) {
                    QElapsedTimer runClock;
                    runClock.start();
                    if (!reader)
                        reader = openRunReader(*job.described, job.plan, controlOf(i));
                    const qint64 opened = runClock.elapsed();
                    runChunks[t] = reader->read(tasks[t].run);
                    qCDebug(lcDocument).nospace()
                        << "run " << t << ": opened in " << opened << " ms, read in "
                        << runClock.elapsed() - opened << " ms";
                    step();
                }
            } catch (...) {
                fail(i, stoppedBy(i, std::current_exception()));
                if (t < lastTask(i))
                    step();
            }
            // Runs a failure left unread still count as done.
            while ((t = nextTask[i]++) < lastTask(i))
                step();
        });
        // What the readers and the antimeridian cut freed lies in the threads' heaps, where
        // the storage, mapped apart, cannot reuse it: given back while the storage is built.
        giveBackFreedMemory();
        for (const std::size_t i : split) {
            auto &chunks = m_jobs[i].chunks;
            for (std::size_t t = firstTask[i]; t < lastTask(i); ++t) {
                for (GeometryChunk &chunk : runChunks[t])
                    chunks.push_back(std::move(chunk));
                std::vector<GeometryChunk>().swap(runChunks[t]);
            }
            if (failures.failed(i)) {
                std::tie(outcome[i], m_jobs[i].problem) = failures.why(i);
                chunks.clear();
            } else {
                outcome[i] = Outcome::Read;
            }
        }

        for (const std::size_t i : which) {
            LayerJob &job = m_jobs[i];
            // A dataset the plan kept and no read took (a read that stopped before it began)
            // is closed here, with the reading, not whenever the plan goes.
            job.plan.kept.reset();
            if (outcome[i] != Outcome::Read) {
                // What a read that stopped held is given back.
                std::vector<GeometryChunk>().swap(job.chunks);
                if (hold)
                    hold->release(m_budgets[i]->written());
                continue;
            }
            vertices[i] = m_budgets[i]->written();
            if (job.plan.promisedFeatures > 0) {
                long long features = 0;
                for (const GeometryChunk &chunk : job.chunks)
                    features += (long long)chunk.featureCount();
                if (features < job.plan.promisedFeatures)
                    job.notes << QStringLiteral("%1 holds %L2 of the %L3 features its header "
                                                "counts: the file is cut short")
                                     .arg(job.described->path)
                                     .arg(features)
                                     .arg(job.plan.promisedFeatures);
            }
        }
        qCDebug(lcDocument) << tasks.size() << "runs read by" << clock.elapsed() << "ms";
    }

    // The key under which layers share one read of their source.
    QString sharedReadKey(const LayerJob &job)
    {
        const LayerDescription &d = *job.described;
        const QChar gap(0x1f);
        // A classified or labelled layer reads its fields beside the geometry: it shares no
        // read.
        const QString classified
            = d.classify || d.label ? QString::number(reinterpret_cast<quintptr>(&d)) : QString();
        return QStringList { d.path, d.sourceLayer, d.sourceCrs, d.drivers.join(gap), job.targetCrs,
            classified }
            .join(gap);
    }

    // What a load carries from stage to stage: the layers, which of them are read and which
    // share another's read, what the reads came to (and their progress, in the reading), the
    // vertices charged against the document's bound, and the load's cancel.
    struct LoadState
    {
        LoadState(std::vector<LayerJob> &jobs, const LoadProgress &progress,
            const std::atomic<bool> *cancelled, const VertexBounds &bounds)
            : jobs(jobs), cancelled(cancelled), bounds(bounds),
              reading(jobs, progress, cancelled, bounds.layer), readOf(jobs.size())
        {
            clock.start();
        }

        // Whether a layer read so far is still to be kept.
        bool kept(std::size_t i) const
        {
            return reading.outcome[i] == Outcome::Read && jobs[i].problem.isEmpty();
        }

        std::vector<LayerJob> &jobs;
        const std::atomic<bool> *cancelled;
        const VertexBounds bounds;
        Reading reading;
        // The job whose read each job shares (itself where it is read), and the jobs read.
        std::vector<std::size_t> readOf;
        std::vector<std::size_t> reads;
        long long charged = 0;
        QElapsedTimer clock;
    };

    // One read for the layers that name the same source the same way, charged at the first.
    void findSharedReads(LoadState &load)
    {
        QHash<QString, std::size_t> firstOfKey;
        for (std::size_t i = 0; i < load.jobs.size(); ++i) {
            load.readOf[i] = i;
            // A raster layer opens its file for itself: its no-data value is its own.
            if (!load.jobs[i].described->isInline() && !load.jobs[i].described->isRaster()) {
                const QString key = sharedReadKey(load.jobs[i]);
                auto at = firstOfKey.constFind(key);
                if (at == firstOfKey.constEnd())
                    at = firstOfKey.insert(key, i);
                load.readOf[i] = *at;
            }
            if (load.readOf[i] == i)
                load.reads.push_back(i);
        }
    }

    // All at once at first; the document's bound then settled in its order. Should the load
    // hold more than the document may while its layers are read at once, the reads stop: from
    // the first that did not finish, the rest are read again, in the document's order, each
    // within what the layers before it left. So whichever layers finished first, and on
    // however many threads, the same layers are charged, and no more is held than the bound.
    void readWithinBounds(LoadState &load)
    {
        std::vector<LayerJob> &jobs = load.jobs;
        Reading &reading = load.reading;
        const std::vector<std::size_t> &reads = load.reads;
        const long long maxLayer = load.bounds.layer, maxDocument = load.bounds.document;
        LoadHold hold(maxDocument);
        reading.read(reads, maxLayer, &hold);
        auto decide = [&](std::size_t i) {
            LayerJob &job = jobs[i];
            const long long left = maxDocument - load.charged;
            const long long cap = std::min(maxLayer, left);
            const QString source = job.described->isInline() ? QStringLiteral("the inline features")
                                                             : job.described->path;
            const QString past = cap < maxLayer ? documentVerticesProblem(source, maxDocument)
                                                : layerVerticesProblem(source, maxLayer);
            if (reading.outcome[i] == Outcome::PastCap
                || (reading.outcome[i] == Outcome::Read && reading.vertices[i] > cap)) {
                reading.outcome[i] = Outcome::Failed;
                job.problem = past;
                std::vector<GeometryChunk>().swap(job.chunks);
            } else if (reading.outcome[i] == Outcome::Read) {
                load.charged += reading.vertices[i];
            }
        };
        std::size_t next = 0;
        for (; next < reads.size() && reading.outcome[reads[next]] != Outcome::Deferred; ++next)
            decide(reads[next]);
        if (next < reads.size()) {
            qCDebug(lcDocument) << "the document's bound was reached while reading: from read"
                                << next << "of" << reads.size() << "on, read again in order";
            for (std::size_t k = next; k < reads.size(); ++k) {
                if (reading.outcome[reads[k]] == Outcome::Read) {
                    reading.outcome[reads[k]] = Outcome::Deferred;
                    std::vector<GeometryChunk>().swap(jobs[reads[k]].chunks);
                }
            }
        }
        while (next < reads.size()) {
            if (reading.outcome[reads[next]] != Outcome::Deferred) {
                decide(reads[next++]);
                continue;
            }
            // A batch of the deferred reads that follow, each read within what is left now:
            // what is left can only shrink, so each is then settled as exactly as if read alone.
            const long long cap = std::min(maxLayer, maxDocument - load.charged);
            const long long most = std::min<long long>(16LL * workerCount(),
                cap > 0 ? std::max(1LL, BatchVertices / cap) : 16LL * workerCount());
            std::vector<std::size_t> batch;
            for (std::size_t k = next; k < reads.size() && (long long)batch.size() < most
                 && reading.outcome[reads[k]] == Outcome::Deferred;
                 ++k)
                batch.push_back(reads[k]);
            reading.read(batch, cap, nullptr);
            for (const std::size_t i : batch) {
                decide(i);
                ++next;
            }
        }
        qCDebug(lcDocument) << "read" << reads.size() << "sources of" << jobs.size() << "layers,"
                            << load.charged << "vertices, by" << load.clock.elapsed() << "ms";
    }

    // Reprojects in pieces on all cores, so that one large layer does not leave them idle.
    void reproject(LoadState &load)
    {
        std::vector<LayerJob> &jobs = load.jobs;
        struct Piece
        {
            std::size_t job, chunk, first, points;
        };
        std::vector<Piece> pieces;
        for (const std::size_t i : load.reads) {
            if (!load.kept(i))
                continue;
            for (std::size_t c = 0; c < jobs[i].chunks.size(); ++c) {
                const std::size_t points = jobs[i].chunks[c].xy.size() / 2;
                for (std::size_t first = 0; first < points; first += PiecePoints)
                    pieces.push_back({ i, c, first, std::min(PiecePoints, points - first) });
            }
        }
        FirstFailures<QString> failures(jobs.size());
        std::vector<ReprojectionCounts> counts(pieces.size());
        parallelFor(pieces.size(), [&](std::size_t p) {
            const Piece &piece = pieces[p];
            LayerJob &job = jobs[piece.job];
            if (failures.failed(piece.job))
                return;
            if (isCancelled(load.cancelled)) {
                failures.fail(piece.job, cancelledProblem());
                return;
            }
            try {
                counts[p] = reprojectPoints(job.chunks[piece.chunk].xy.data() + 2 * piece.first,
                    piece.points, job.plan.crs, job.targetCrs);
            } catch (const std::exception &) {
                failures.fail(piece.job, describe(std::current_exception(), job));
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
        for (const std::size_t i : load.reads) {
            if (failures.failed(i) && jobs[i].problem.isEmpty()) {
                jobs[i].problem = failures.why(i);
                jobs[i].chunks.clear();
            }
        }
        qCDebug(lcDocument) << "reprojected by" << load.clock.elapsed() << "ms";
    }

    // Joins each layer's runs into its storage and builds its index; a classified layer's
    // classes are made from its features' keys.
    void buildStorage(LoadState &load)
    {
        parallelFor(load.reads.size(), [&](std::size_t r) {
            const std::size_t i = load.reads[r];
            LayerJob &job = load.jobs[i];
            if (!load.kept(i) || job.raster)
                return;
            if (isCancelled(load.cancelled)) {
                job.problem = cancelledProblem();
                std::vector<GeometryChunk>().swap(job.chunks);
                return;
            }
            try {
                const ClassifyDescription *classify = job.described->classify.get();
                const LabelDescription *label = job.described->label.get();
                std::vector<double> keys;
                auto labels = label ? std::make_shared<LayerLabels>() : nullptr;
                job.data = buildFeatureData(job.chunks, job.notes, load.cancelled,
                    classify ? &keys : nullptr, labels.get());
                if (!job.data) {
                    job.problem = cancelledProblem();
                } else {
                    if (classify)
                        job.classes = classifyFeatures(
                            *classify, job.described->style, std::move(keys), job.notes);
                    if (labels) {
                        labels->field = label->field;
                        job.labels = std::move(labels);
                    }
                }
            } catch (const std::exception &) {
                job.problem = describe(std::current_exception(), job);
            }
            std::vector<GeometryChunk>().swap(job.chunks);
        });
    }

    // The layers that share a read take its storage (immutable, so shared as it is), and its
    // problem or notes.
    void shareReads(LoadState &load)
    {
        std::vector<LayerJob> &jobs = load.jobs;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (load.readOf[i] == i)
                continue;
            const LayerJob &read = jobs[load.readOf[i]];
            jobs[i].plan = read.plan;
            jobs[i].data = read.data;
            jobs[i].problem = read.problem;
            jobs[i].notes = read.notes;
        }
        for (const LayerJob &job : jobs) {
            if (job.raster)
                qCDebug(lcDocument).noquote()
                    << job.described->source << "opened:" << job.raster->info().width << "×"
                    << job.raster->info().height << "cells";
            else if (job.data)
                qCDebug(lcDocument).noquote()
                    << job.described->source << "read:" << job.data->featureCount() << "features,"
                    << job.data->vertexCount() << "vertices, from" << job.plan.crs.left(60) << "to"
                    << job.targetCrs.left(60);
            else
                qCDebug(lcDocument).noquote()
                    << job.described->source << "unavailable:" << job.problem;
        }
    }

} // namespace

void loadLayers(std::vector<LayerJob> &jobs, const LoadProgress &progress,
    const std::atomic<bool> *cancelled, const VertexBounds &bounds)
{
    LoadState load(jobs, progress, cancelled, bounds);
    findSharedReads(load);
    readWithinBounds(load);
    reproject(load);
    buildStorage(load);
    shareReads(load);
    qCDebug(lcDocument) << jobs.size() << "layers read in" << load.clock.elapsed() << "ms";
}

} // namespace orvada
