#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>

namespace orvada {

// The vertices a load may hold, counted as they are read: each read of a source has a cap,
// shared by its runs on every thread, and every read of a load adds to one hold, so that a
// document of many layers stops before it takes more than its bound. A read is stopped only
// where going past is certain (what every thread has reported is real), so a source within
// its cap never fails, on any number of threads.

// A read went past its cap: the source would hold more vertices than it may.
class VertexCapReached : public std::runtime_error
{
public:
    explicit VertexCapReached(long long cap);
    long long cap() const { return m_cap; }

private:
    long long m_cap;
};

// The vertices all the reads of a load hold at once went past the hold's limit: which layers
// the document's bound makes unavailable is then settled in the document's order, and this
// read is made again when its turn comes.
class LoadHoldFull : public std::runtime_error
{
public:
    LoadHoldFull();
};

// What the reads of one load hold together. Any thread.
class LoadHold
{
public:
    explicit LoadHold(long long limit) : m_limit(limit) { }

    // Adds n vertices; false once the hold is past its limit (and from then on).
    bool add(long long n)
    {
        if (m_held.fetch_add(n, std::memory_order_relaxed) + n > m_limit)
            m_full.store(true, std::memory_order_relaxed);
        return !isFull();
    }
    void release(long long n) { m_held.fetch_sub(n, std::memory_order_relaxed); }
    bool isFull() const { return m_full.load(std::memory_order_relaxed); }

private:
    std::atomic<long long> m_held { 0 };
    const long long m_limit;
    std::atomic<bool> m_full { false };
};

// The vertices one read of a source may write, and has written: the sum of what its tallies
// reported. Any thread; it outlives its tallies.
class VertexBudget
{
public:
    // hold, if given, is told of every vertex too and must outlive the budget.
    explicit VertexBudget(long long cap, LoadHold *hold = nullptr) : m_cap(cap), m_hold(hold) { }

    long long cap() const { return m_cap; }
    // Every vertex reported so far: once the tallies are gone, the read's exact count.
    long long written() const { return m_written.load(std::memory_order_relaxed); }

private:
    friend class VertexTally;

    std::atomic<long long> m_written { 0 };
    const long long m_cap;
    LoadHold *const m_hold;
};

// One thread's count against a budget, reported in batches so that the runs of a large
// source do not contend at every vertex. Not thread-safe: one a reading thread.
class VertexTally
{
public:
    explicit VertexTally(VertexBudget &budget) : m_budget(budget) { }
    // Reports what is left unreported, without throwing: a read that stopped keeps its count.
    ~VertexTally();
    VertexTally(const VertexTally &) = delete;
    VertexTally &operator=(const VertexTally &) = delete;

    // Counts n vertices about to be written, before they are: throws VertexCapReached when
    // the read is certain to go past its cap, LoadHoldFull when the load's hold is full.
    void take(std::size_t n)
    {
        m_unreported += (long long)n;
        if (m_unreported >= Batch || m_seen + m_unreported > m_budget.m_cap)
            report();
    }
    // Reports the rest, and throws as take does.
    void flush() { report(); }

private:
    // Vertices counted before they are reported: 1 MiB of coordinates.
    static constexpr long long Batch = 65536;

    void report();

    VertexBudget &m_budget;
    long long m_unreported = 0;
    long long m_seen = 0; // the budget's count as last reported, this tally's included
};

} // namespace orvada
