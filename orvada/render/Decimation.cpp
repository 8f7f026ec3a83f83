#include "Decimation.h"

#include "orvada/base/MemoryRelease.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/FeatureData.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvada {

Mapping Mapping::of(const ExtentRect &extent, const QRectF &target, double unit)
{
    Mapping m;
    m.x0 = extent.xMin();
    m.y1 = extent.yMax();
    m.sx = target.width() / extent.width();
    m.sy = target.height() / extent.height();
    m.ox = target.left();
    m.oy = target.top();
    m.unit = unit;
    return m;
}

ExtentRect Mapping::unmap(const QRectF &r) const
{
    return { x0 + (r.left() - ox) / sx, y1 - (r.bottom() - oy) / sy, x0 + (r.right() - ox) / sx,
        y1 - (r.top() - oy) / sy };
}

double signedArea(std::span<const QPointF> ring)
{
    const std::size_t n = ring.size();
    if (n == 0)
        return 0;
    double a = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++)
        a += (ring[j].x() - ring[i].x()) * (ring[j].y() + ring[i].y());
    return a / 2;
}

namespace {

    // What decimating one run gave: its points are written where it was told, and these say
    // how it ended, for the ring's end and for its box.
    struct RunResult
    {
        std::size_t kept = 0;
        bool followed = true;
        bool lastKept = true;
        QPointF lastPoint; // the last vertex it mapped
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    };

    // Maps the count vertices of xy into out and grows the box [lo, hi] by each of them: one
    // pass without a branch, so the distance test after it waits on nothing else. Exactly
    // Mapping::map and std::min / std::max one vertex after another, on every machine.
    void mapRun(const double *xy, std::size_t count, const Mapping &m, QPointF *out, RunResult &r)
    {
#if defined(__SSE2__)
        const __m128d corner = _mm_set_pd(m.y1, m.x0);
        const __m128d scale = _mm_set_pd(m.sy, m.sx);
        const __m128d offset = _mm_set_pd(m.oy, m.ox);
        __m128d lo = _mm_set_pd(r.y0, r.x0), hi = _mm_set_pd(r.y1, r.x1);
        double *to = reinterpret_cast<double *>(out);
        for (std::size_t v = 0; v < count; ++v) {
            const __m128d p = _mm_loadu_pd(xy + 2 * v);
            // (x - x0, y1 - y): the operands of each lane in Mapping::map's order.
            const __m128d d = _mm_sub_pd(_mm_move_sd(corner, p), _mm_move_sd(p, corner));
            const __m128d q = _mm_add_pd(_mm_mul_pd(d, scale), offset);
            _mm_storeu_pd(to + 2 * v, q);
            // q < lo ? q : lo, and q > hi ? q : hi, as std::min and std::max choose.
            lo = _mm_min_pd(q, lo);
            hi = _mm_max_pd(q, hi);
        }
        r.x0 = _mm_cvtsd_f64(lo);
        r.y0 = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
        r.x1 = _mm_cvtsd_f64(hi);
        r.y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
#else
        for (std::size_t v = 0; v < count; ++v) {
            const QPointF p = m.map(xy[2 * v], xy[2 * v + 1]);
            out[v] = p;
            r.x0 = std::min(r.x0, p.x());
            r.x1 = std::max(r.x1, p.x());
            r.y0 = std::min(r.y0, p.y());
            r.y1 = std::max(r.y1, p.y());
        }
#endif
    }

    // An edge longer than this many tolerances keeps its exact start, though it lies within
    // the tolerance of the last point kept: two rings that share a long edge (neighbours
    // cut along a meridian) then draw it as one line, and their fills leave no light seam
    // where their shortened ends would part. Shorter edges part by a speck at most.
    constexpr double LongEdge = 8;

    // Keeps, of the count points of out, the first, those farther than the tolerance from
    // the last kept and the start of each long edge, moving them to the front in order.
    // Returns the count kept; lastKept says whether the last point was one of them.
    std::size_t keepApart(QPointF *out, std::size_t count, double tolerance2, bool &lastKept)
    {
        const double long2 = tolerance2 * LongEdge * LongEdge;
        std::size_t kept = 1, lastAt = 0;
#if defined(__SSE2__)
        double *const at = reinterpret_cast<double *>(out);
        const __m128d limit = _mm_set_sd(tolerance2);
        const __m128d longLimit = _mm_set_sd(long2);
        __m128d last = _mm_loadu_pd(at);
        for (std::size_t v = 1; v < count; ++v) {
            const __m128d p = _mm_loadu_pd(at + 2 * v);
            const __m128d d = _mm_sub_pd(p, last);
            const __m128d d2 = _mm_mul_pd(d, d);
            // dx * dx + dy * dy, the sum the same either way round.
            if (_mm_comigt_sd(_mm_add_sd(d2, _mm_unpackhi_pd(d2, d2)), limit)) {
                if (v - 1 > lastAt) {
                    // Not yet overwritten: points are only ever moved towards the front.
                    const __m128d q = _mm_loadu_pd(at + 2 * (v - 1));
                    const __m128d e = _mm_sub_pd(p, q);
                    const __m128d e2 = _mm_mul_pd(e, e);
                    if (_mm_comigt_sd(_mm_add_sd(e2, _mm_unpackhi_pd(e2, e2)), longLimit)
                        && _mm_movemask_pd(_mm_cmpeq_pd(q, last)) != 3)
                        _mm_storeu_pd(at + 2 * kept++, q);
                }
                _mm_storeu_pd(at + 2 * kept++, p);
                last = p;
                lastAt = v;
            }
        }
#else
        QPointF last = out[0];
        for (std::size_t v = 1; v < count; ++v) {
            const QPointF p = out[v];
            const double dx = p.x() - last.x(), dy = p.y() - last.y();
            if (dx * dx + dy * dy > tolerance2) {
                if (v - 1 > lastAt) {
                    const QPointF q = out[v - 1];
                    const double ex = p.x() - q.x(), ey = p.y() - q.y();
                    if (ex * ex + ey * ey > long2 && q != last)
                        out[kept++] = q;
                }
                out[kept++] = p;
                last = p;
                lastAt = v;
            }
        }
#endif
        lastKept = lastAt == count - 1;
        return kept;
    }

    // Decimates vertices [first, end) of xy as the run of that number: its first vertex kept,
    // the others when farther than the tolerance from the last kept, into out (room for
    // end - first points). A run the filter does not follow gives its first vertex alone.
    RunResult decimateRun(const double *xy, std::size_t first, std::size_t end, std::size_t run,
        const Mapping &m, double tolerance2, const RunFilter *runs, QPointF *out)
    {
        RunResult r;
        if (runs && run < runs->boxes.size()) {
            const FeatureBox b = runs->boxes[run];
            const QRectF mapped(m.map(b.x0, b.y1), m.map(b.x1, b.y0));
            r.followed = mapped.right() >= runs->shown.left()
                && mapped.left() <= runs->shown.right() && mapped.bottom() >= runs->shown.top()
                && mapped.top() <= runs->shown.bottom();
            if (!r.followed) {
                const QPointF p = m.map(xy[2 * first], xy[2 * first + 1]);
                out[r.kept++] = p;
                r.x0 = std::min(r.x0, mapped.left());
                r.x1 = std::max(r.x1, mapped.left());
                r.y0 = std::min(r.y0, mapped.top());
                r.y1 = std::max(r.y1, mapped.top());
                r.x0 = std::min(r.x0, mapped.right());
                r.x1 = std::max(r.x1, mapped.right());
                r.y0 = std::min(r.y0, mapped.bottom());
                r.y1 = std::max(r.y1, mapped.bottom());
                r.lastPoint = p;
                return r;
            }
        }
        const std::size_t count = end - first;
        mapRun(xy + 2 * first, count, m, out, r);
        r.lastPoint = out[count - 1];
        r.kept = keepApart(out, count, tolerance2, r.lastKept);
        return r;
    }

    // Runs of a ring this long are decimated on several threads at once.
    constexpr std::size_t ParallelRuns = 16;

    // Where a ring's runs are decimated before the kept points join the output.
    struct Scratch
    {
        std::vector<RunResult> results;
        std::vector<QPointF> points;

        std::size_t bytes() const
        {
            return results.capacity() * sizeof(RunResult) + points.capacity() * sizeof(QPointF);
        }
    };

    // A ring of up to this many vertices is decimated in a buffer its thread keeps: a render
    // decimates tens of thousands of rings. A longer one takes a buffer from the long rings'
    // pool, which all threads share and which lets go of its buffers when a layout is
    // replaced, so no thread keeps for good a buffer sized for the longest ring it once met.
    constexpr std::size_t ThreadKeptVertices = 4096;

    class LongRingPool
    {
    public:
        LongRingPool() : m_registration(registerLayoutCache([this] { release(); })) { }

        static LongRingPool &shared()
        {
            static LongRingPool pool;
            return pool;
        }

        // The buffer with the most room, and the generation to give it back with.
        std::pair<Scratch, std::uint64_t> take()
        {
            const std::lock_guard lock(m_mutex);
            if (m_free.empty())
                return { Scratch {}, m_generation };
            auto most = std::max_element(m_free.begin(), m_free.end(),
                [](const Scratch &a, const Scratch &b) { return a.bytes() < b.bytes(); });
            Scratch scratch = std::move(*most);
            m_free.erase(most);
            m_bytes -= scratch.bytes();
            return { std::move(scratch), m_generation };
        }

        // Kept unless the pool was released since it was taken; freed otherwise.
        void give(Scratch scratch, std::uint64_t takenIn)
        {
            {
                const std::lock_guard lock(m_mutex);
                if (takenIn == m_generation) {
                    m_bytes += scratch.bytes();
                    m_free.push_back(std::move(scratch));
                    return;
                }
            }
            freeApart(std::move(scratch));
            giveBackFreedMemory();
        }

        void release()
        {
            std::vector<Scratch> held;
            {
                const std::lock_guard lock(m_mutex);
                held.swap(m_free);
                m_bytes = 0;
                ++m_generation;
            }
            freeApart(std::move(held));
        }

        std::size_t heldBytes() const
        {
            const std::lock_guard lock(m_mutex);
            return m_bytes;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<Scratch> m_free;
        std::size_t m_bytes = 0;
        std::uint64_t m_generation = 0;
        LayoutCacheRegistration m_registration;
    };

    // The scratch for one ring: its thread's own, or one of the long rings' pool for as long
    // as the decimation lasts.
    class ScratchFor
    {
    public:
        explicit ScratchFor(std::size_t vertices)
        {
            if (vertices <= ThreadKeptVertices) {
                thread_local Scratch kept;
                m_scratch = &kept;
            } else {
                std::tie(m_long, m_generation) = LongRingPool::shared().take();
                m_scratch = &m_long;
                m_pooled = true;
            }
        }
        ~ScratchFor()
        {
            if (m_pooled)
                LongRingPool::shared().give(std::move(m_long), m_generation);
        }
        ScratchFor(const ScratchFor &) = delete;
        ScratchFor &operator=(const ScratchFor &) = delete;

        Scratch &operator*() const { return *m_scratch; }

    private:
        Scratch *m_scratch = nullptr;
        Scratch m_long;
        std::uint64_t m_generation = 0;
        bool m_pooled = false;
    };

} // namespace

std::size_t longRingBufferBytes() { return LongRingPool::shared().heldBytes(); }

std::uint32_t decimate(std::span<const double> xy, const Mapping &m, double tolerance, bool closed,
    std::vector<QPointF> &out, QRectF &box, const RunFilter *runs)
{
    const std::size_t start = out.size();
    const std::size_t n = xy.size() / 2;
    if (n == 0) {
        box = QRectF();
        return 0;
    }
    const double tolerance2 = tolerance * tolerance;
    const std::size_t step = FeatureData::PieceVertices;
    const std::size_t runCount = (n + step - 1) / step;
    // Each run into its own stretch of a buffer, then the kept points joined onto out: a
    // giant's runs on all the workers at once, the same points as one after another. The
    // workers sharing a giant's runs write into this call's buffer, not their own.
    const ScratchFor scratch(n);
    std::vector<RunResult> &results = (*scratch).results;
    results.assign(runCount, RunResult {});
    if ((*scratch).points.size() < n)
        (*scratch).points.resize(n);
    QPointF *const buffer = (*scratch).points.data();
    auto one = [&](std::size_t run) {
        const std::size_t first = run * step;
        results[run] = decimateRun(
            xy.data(), first, std::min(n, first + step), run, m, tolerance2, runs, buffer + first);
    };
    if (runCount < ParallelRuns) {
        for (std::size_t run = 0; run < runCount; ++run)
            one(run);
    } else {
        parallelFor(int(runCount), [&](int run) { one(std::size_t(run)); });
    }
    std::size_t kept = 0;
    for (const RunResult &r : results)
        kept += r.kept;
    if (out.capacity() < start + kept) {
        // Grown by half at least: a chunk gathers thousands of rings one after another.
        out.reserve(std::max(start + kept, out.capacity() + out.capacity() / 2));
    }
    for (std::size_t run = 0; run < runCount; ++run) {
        out.insert(out.end(), buffer + run * step, buffer + run * step + results[run].kept);
        // A long edge from a run's last point to the next run's first keeps its start too.
        const RunResult &r = results[run];
        if (run + 1 < runCount && !r.lastKept) {
            const QPointF d = buffer[(run + 1) * step] - r.lastPoint;
            if (d.x() * d.x() + d.y() * d.y() > tolerance2 * LongEdge * LongEdge)
                out.push_back(r.lastPoint);
        }
    }
    double bx0 = std::numeric_limits<double>::infinity(), by0 = bx0, bx1 = -bx0, by1 = -bx0;
    for (const RunResult &r : results) {
        bx0 = std::min(bx0, r.x0);
        bx1 = std::max(bx1, r.x1);
        by0 = std::min(by0, r.y0);
        by1 = std::max(by1, r.y1);
    }
    const RunResult &last = results.back();
    if (!closed && n > 1) {
        // A line ends where it ends: its last vertex, within the tolerance of the last kept
        // one, takes that one's place; after a run not followed, it follows the run's first.
        if (!last.followed && (runCount - 1) * step != n - 1)
            out.push_back(m.map(xy[2 * (n - 1)], xy[2 * (n - 1) + 1]));
        else if (!last.lastKept)
            out.back() = last.lastPoint;
    }
    if (closed) {
        // The closing vertex, or one next to it, repeats the first.
        while (out.size() - start > 1) {
            const QPointF d = out.back() - out[start];
            if (d.x() * d.x() + d.y() * d.y() > tolerance2)
                break;
            out.pop_back();
        }
    }
    box = QRectF(QPointF(bx0, by0), QPointF(bx1, by1));
    return static_cast<std::uint32_t>(out.size() - start);
}

} // namespace orvada
