/*
 * Checks that a registered callback runs only while its registration lives, and that values handed
 * to freeApart are destroyed in order on one other thread. The first case counts callback runs
 * while registrations are moved, replaced and ended; the second records an index and a thread id
 * from a destructor. Those records may be read only after waitForReleases.
 */
#include "orvada/base/MemoryRelease.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace orvada;

TEST(MemoryRelease, ReleasesOnlyTheCachesThatLive)
{
    int first = 0, second = 0;
    {
        LayoutCacheRegistration one = registerLayoutCache([&] { ++first; });
        LayoutCacheRegistration two = registerLayoutCache([&] { ++second; });
        releaseLayoutCaches();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);

        // A registration moved on stays one; the one moved from, and one replaced, are none.
        LayoutCacheRegistration moved = std::move(one);
        // Assigning an empty registration ends the second callback, so the next release raises
        // first to 2 and leaves second at 1.
        two = LayoutCacheRegistration();
        releaseLayoutCaches();
        EXPECT_EQ(first, 2);
        EXPECT_EQ(second, 1);
    }
    releaseLayoutCaches();
    EXPECT_EQ(first, 2);
}

// What is handed over is destroyed on one other thread, in order, and waited for.
TEST(MemoryRelease, FreesApartInOrderAndWaits)
{
    struct Recorder
    {
        int index;
        std::vector<int> *order;
        std::set<std::thread::id> *threads;
        ~Recorder()
        {
            // A moved-from Recorder holds a null order, so the husks that moves leave behind
            // record nothing and each index appears once.
            if (!order)
                return;
            order->push_back(index);
            threads->insert(std::this_thread::get_id());
        }
        Recorder(int i, std::vector<int> *o, std::set<std::thread::id> *t)
            : index(i), order(o), threads(t)
        {
        }
        Recorder(Recorder &&other) noexcept
            : index(other.index), order(std::exchange(other.order, nullptr)), threads(other.threads)
        {
        }
    };
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        freeApart(Recorder(i, &order, &threads));
    giveBackFreedMemory();
    // Another thread fills order and threads without a lock, so nothing may read them before this
    // returns.
    waitForReleases();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}
