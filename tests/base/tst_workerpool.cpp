#include "orvada/base/MemoryRelease.h"
#include "orvada/base/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvada;

TEST(WorkerPool, RunsEveryItemOnceAlsoWhenNested)
{
    constexpr int Outer = 40, Inner = 500;
    std::vector<std::atomic<int>> runs(Outer * Inner);
    // Each pair has its own slot: o = 39 with i = 499 gives 19999, the last of 20000.
    parallelFor(Outer, [&](int o) { parallelFor(Inner, [&](int i) { ++runs[o * Inner + i]; }); });
    for (const auto &r : runs)
        ASSERT_EQ(r.load(), 1);
    parallelFor(0, [](int) { FAIL(); });
}

// A throw must reach the caller after every helper has left the body: the body and what it
// captures live on the caller's stack, which the rethrow unwinds.
TEST(WorkerPool, FirstExceptionStopsTheRestAndReachesTheCallerAfterEveryHelperLeft)
{
    // With a single thread the helper case would never throw.
    if (workerCount() < 2)
        GTEST_SKIP() << "one thread: no helpers to wait for";
    const std::thread::id caller = std::this_thread::get_id();
    struct Case
    {
        const char *name;
        bool throwOnCaller;
    };
    for (const Case c : { Case { "on a helper", false }, Case { "on the caller", true } }) {
        SCOPED_TRACE(c.name);
        constexpr int Count = 100000;
        std::atomic<int> started { 0 }, inside { 0 };
        std::atomic<bool> thrown { false };
        try {
            parallelFor(Count, [&](int) {
                ++started;
                ++inside;
                // True on the side the case picks: on the calling thread if throwOnCaller is set,
                // otherwise on a helper.
                const bool here = (std::this_thread::get_id() == caller) == c.throwOnCaller;
                // exchange() lets just one thread throw, and that thread leaves the inside count
                // first, so a remainder means a helper still in the body.
                if (here && !thrown.exchange(true)) {
                    --inside;
                    throw std::runtime_error("item failed");
                }
                // Keep the other threads inside the body while the throw unwinds.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --inside;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "item failed");
        }
        EXPECT_EQ(inside.load(), 0);
        EXPECT_LT(started.load(), Count / 2);
    }
}

TEST(WorkerPool, NestedExceptionPropagatesThroughTheOuterCall)
{
    std::atomic<int> caught { 0 };
    EXPECT_THROW(parallelFor(8,
                     [&](int o) {
                         parallelFor(8, [&](int i) {
                             if (o == 3 && i == 5)
                                 throw std::logic_error("inner");
                         });
                     }),
        std::logic_error);
    // The pool stays usable after a failure.
    parallelFor(64, [&](int) { ++caught; });
    EXPECT_EQ(caught.load(), 64);
}

namespace {

// Counts the threads that made one and those whose copy has gone with them.
struct ThreadState
{
    static inline std::atomic<int> made { 0 };
    static inline std::atomic<int> gone { 0 };
    ThreadState() { ++made; }
    ~ThreadState() { ++gone; }
};

void touchThreadState()
{
    thread_local ThreadState state;
    (void)state;
}

} // namespace

// What each worker thread keeps goes with it once it is renewed, and the work goes on: every
// item of a parallel job runs once though the threads are renewed again and again under it.
// Renewing the unused ones spares those that took an item since they were marked.
TEST(WorkerPool, RenewedThreadsTakeTheirStateAlongAndLoseNoWork)
{
    if (workerCount() < 2)
        GTEST_SKIP() << "one thread: no helpers to renew";
    const std::thread::id caller = std::this_thread::get_id();
    // Every helper takes one item: each waits until all have taken one.
    auto onEveryHelper = [&] {
        std::atomic<int> entered { 0 };
        const int count = workerCount();
        parallelFor(count, [&](int) {
            ++entered;
            while (entered.load() < count)
                std::this_thread::yield();
            if (std::this_thread::get_id() != caller)
                touchThreadState();
        });
    };
    onEveryHelper();
    const int helpers = workerCount() - 1;
    EXPECT_EQ(ThreadState::made.load(), helpers);

    markWorkersUnused();
    onEveryHelper();
    renewUnusedWorkers();
    waitForReleases();
    EXPECT_EQ(ThreadState::gone.load(), 0);
    EXPECT_EQ(ThreadState::made.load(), helpers);

    markWorkersUnused();
    renewUnusedWorkers();
    waitForReleases();
    EXPECT_EQ(ThreadState::gone.load(), helpers);

    onEveryHelper();
    renewWorkers();
    waitForReleases();
    EXPECT_EQ(ThreadState::gone.load(), 2 * helpers);

    // Renewals under jobs that run meanwhile, in both orders.
    std::atomic<int> renewals { 0 };
    std::thread renewing([&] {
        for (; renewals.load() < 20; ++renewals) {
            renewWorkers();
            std::this_thread::yield();
        }
    });
    constexpr int Items = 2000;
    do {
        std::vector<std::atomic<int>> runs(Items);
        parallelFor(Items, [&](int i) {
            if (std::this_thread::get_id() != caller)
                touchThreadState();
            ++runs[std::size_t(i)];
        });
        for (const auto &r : runs)
            ASSERT_EQ(r.load(), 1);
    } while (renewals.load() < 20);
    renewing.join();
    renewWorkers();
    waitForReleases();
    EXPECT_EQ(ThreadState::gone.load(), ThreadState::made.load());
}
