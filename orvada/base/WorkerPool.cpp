#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace orvada {

namespace {

    // The cores this process may run on: fewer than the machine's when it is pinned to some.
    unsigned usableCores()
    {
#ifdef __linux__
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return std::max(1, CPU_COUNT(&set));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }

    // Standard-library threads and locks, not Qt's: ThreadSanitizer sees every hand-over.
    class Pool
    {
    public:
        Pool()
        {
            // With the thread that asks for the work, every core but one is used; the one left
            // over is the user-interface thread's.
            const unsigned cores = usableCores();
            unsigned helpers = cores > 2 ? cores - 2 : cores - 1;
            // Or as many threads as ORVADA_WORKER_THREADS says, the caller included: to measure
            // what a load costs on machines of other sizes.
            if (const char *set = std::getenv("ORVADA_WORKER_THREADS")) {
                if (const long threads = std::strtol(set, nullptr, 10);
                    threads >= 1 && threads <= 1024)
                    helpers = unsigned(threads - 1);
            }
            for (unsigned i = 0; i < helpers; ++i)
                m_threads.emplace_back([this] { loop(); });
        }

        ~Pool()
        {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_wake.notify_all();
            for (std::thread &t : m_threads)
                t.join();
        }

        int threadCount() const { return static_cast<int>(m_threads.size()); }

        void post(std::function<void()> task)
        {
            {
                std::lock_guard lock(m_mutex);
                m_tasks.push_back(std::move(task));
            }
            m_wake.notify_one();
        }

    private:
        void loop()
        {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                    if (m_tasks.empty())
                        return;
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
                task(); // never throws: a job's task catches what its body throws
            }
        }

        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::deque<std::function<void()>> m_tasks;
        bool m_stopping = false;
        std::vector<std::thread> m_threads;
    };

    Pool &pool()
    {
        static Pool instance;
        return instance;
    }

    // One parallelFor call. The body belongs to the caller, who waits for every helper that
    // entered the job; a helper that comes after the caller closed the job touches nothing but
    // the job itself, which its task keeps alive.
    struct Job
    {
        std::atomic<int> next { 0 };
        std::atomic<bool> failed { false };
        int count = 0;
        const std::function<void(int)> *body = nullptr;
        std::mutex mutex;
        std::condition_variable idle;
        int active = 0;
        bool closed = false;
        std::exception_ptr error; // the first, guarded by mutex

        void work() noexcept
        {
            try {
                for (int i = next.fetch_add(1); i < count && !failed; i = next.fetch_add(1))
                    (*body)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };

} // namespace

int workerCount() { return pool().threadCount() + 1; }

void parallelFor(int count, const std::function<void(int)> &body)
{
    if (count <= 0)
        return;
    const int helpers = std::min(count, workerCount()) - 1;
    if (helpers <= 0) {
        for (int i = 0; i < count; ++i)
            body(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->count = count;
    job->body = &body;
    for (int h = 0; h < helpers; ++h) {
        pool().post([job] {
            {
                std::lock_guard lock(job->mutex);
                if (job->closed)
                    return;
                ++job->active;
            }
            job->work();
            std::lock_guard lock(job->mutex);
            if (--job->active == 0)
                job->idle.notify_all();
        });
    }
    job->work();
    std::unique_lock lock(job->mutex);
    job->closed = true;
    job->idle.wait(lock, [&] { return job->active == 0; });
    // Taken out of the job, which a helper that never entered may be the last to release:
    // the exception then lives only on this thread.
    const std::exception_ptr error = std::exchange(job->error, nullptr);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

} // namespace orvada
