#include "MemoryRelease.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvada {

namespace {

    // The releases of the caches that live. Releases run with the lock held, so a cache that
    // goes away waits for a release of it under way; a release therefore must not register or
    // unregister a cache itself.
    struct Registry
    {
        std::mutex mutex;
        std::map<std::uint64_t, std::function<void()>> releases;
        std::uint64_t nextId = 1;
    };

    Registry &registry()
    {
        // Never destroyed: caches that are statics of other files may unregister after this
        // file's statics are gone.
        static Registry *instance = new Registry;
        return *instance;
    }

    void giveBackNow()
    {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }

    // The thread that frees what others let go of, then gives the pages back. Jobs run in
    // order; a giving back runs once the queue is empty, so it comes after every job before
    // it, and one serves all that were asked for meanwhile.
    class Releaser
    {
    public:
        Releaser() : m_thread([this] { run(); }) { }

        void post(std::function<void()> job)
        {
            {
                const std::lock_guard lock(m_mutex);
                m_jobs.push_back(std::move(job));
            }
            m_wake.notify_one();
        }

        void askGiveBack()
        {
            {
                const std::lock_guard lock(m_mutex);
                m_giveBack = true;
            }
            m_wake.notify_one();
        }

        void waitIdle()
        {
            std::unique_lock lock(m_mutex);
            m_idle.wait(lock, [this] { return m_jobs.empty() && !m_giveBack && !m_busy; });
        }

    private:
        [[noreturn]] void run()
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [this] { return !m_jobs.empty() || m_giveBack; });
                m_busy = true;
                if (!m_jobs.empty()) {
                    std::function<void()> job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                    lock.unlock();
                    job();
                    // What the job held goes here, not under the lock.
                    job = nullptr;
                    lock.lock();
                } else {
                    m_giveBack = false;
                    lock.unlock();
                    giveBackNow();
                    lock.lock();
                }
                m_busy = false;
                if (m_jobs.empty() && !m_giveBack)
                    m_idle.notify_all();
            }
        }

        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::condition_variable m_idle;
        std::deque<std::function<void()>> m_jobs;
        bool m_giveBack = false;
        bool m_busy = false;
        std::thread m_thread;
    };

    // Made on first use and never destroyed, so that memory let go of during the process's
    // exit still has somewhere to go; its thread ends with the process. Null when no thread
    // could be started: the work is then done by the caller.
    Releaser *releaser()
    {
        static Releaser *instance = []() -> Releaser * {
            try {
                return new Releaser;
            } catch (const std::system_error &) {
                return nullptr;
            }
        }();
        return instance;
    }

} // namespace

LayoutCacheRegistration::~LayoutCacheRegistration()
{
    if (m_id == 0)
        return;
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    r.releases.erase(m_id);
}

LayoutCacheRegistration::LayoutCacheRegistration(LayoutCacheRegistration &&other) noexcept
    : m_id(std::exchange(other.m_id, 0))
{
}

LayoutCacheRegistration &LayoutCacheRegistration::operator=(
    LayoutCacheRegistration &&other) noexcept
{
    if (this != &other) {
        LayoutCacheRegistration gone(std::move(*this));
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

LayoutCacheRegistration registerLayoutCache(std::function<void()> release)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const std::uint64_t id = r.nextId++;
    r.releases.emplace(id, std::move(release));
    return LayoutCacheRegistration(id);
}

void releaseLayoutCaches()
{
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        for (const auto &[id, release] : r.releases)
            release();
    }
    giveBackFreedMemory();
}

void giveBackFreedMemory()
{
    if (Releaser *r = releaser())
        r->askGiveBack();
    else
        giveBackNow();
}

void releaseApart(std::function<void()> release)
{
    if (Releaser *r = releaser())
        r->post(std::move(release));
    else
        release();
}

void waitForReleases()
{
    if (Releaser *r = releaser())
        r->waitIdle();
}

void keepFreedMemoryReturnable()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks under 32 MiB come from the heaps (the most the library would raise the
        // threshold to itself, so the renderer's buffers stay there and are reused), larger
        // ones are mapped apart and unmapped when freed. A thread's heap gives back what lies
        // free at its end beyond 128 KiB whenever a block is freed (the library's own
        // starting value, which it would otherwise raise to twice the largest block freed);
        // what lies free between blocks goes back with giveBackFreedMemory.
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
    });
#endif
}

} // namespace orvada
