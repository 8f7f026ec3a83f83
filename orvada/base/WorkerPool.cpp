#include "WorkerPool.h"

#include "MemoryRelease.h"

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
        Pool() : m_helpers(helperCount())
        {
            const std::lock_guard lock(m_mutex);
            for (unsigned i = 0; i < m_helpers; ++i)
                m_workers.push_back(startWorker());
        }

        ~Pool()
        {
            std::vector<std::unique_ptr<Worker>> last;
            {
                std::unique_lock lock(m_mutex);
                m_stopping = true;
                last.swap(m_workers);
                m_wake.notify_all();
                // Threads renewed away touch the pool until they have counted themselves out.
                m_retired.wait(lock, [this] { return m_retiring == 0; });
            }
            for (const auto &worker : last)
                worker->thread.join();
        }

        int threadCount() const { return static_cast<int>(m_helpers); }

        void post(std::function<void()> task)
        {
            {
                std::lock_guard lock(m_mutex);
                m_tasks.push_back(std::move(task));
            }
            m_wake.notify_one();
        }

        void markUnused()
        {
            const std::lock_guard lock(m_mutex);
            for (const auto &worker : m_workers)
                worker->used = false;
        }

        void renew(bool unusedOnly)
        {
            std::vector<std::unique_ptr<Worker>> old;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                for (auto &worker : m_workers) {
                    if (unusedOnly && worker->used)
                        continue;
                    worker->retiring = true;
                    ++m_retiring;
                    old.push_back(std::move(worker));
                    worker = startWorker();
                }
            }
            m_wake.notify_all();
            // Joined where joining may wait: an old thread first finishes the task in hand.
            for (auto &worker : old) {
                releaseApart([worker = std::shared_ptr<Worker>(std::move(worker))] {
                    worker->thread.join();
                });
            }
        }

    private:
        // One of the pool's threads: the pool's while it serves, then the job's that joins it.
        // The thread reads and writes its flags under the pool's lock.
        struct Worker
        {
            std::thread thread;
            bool used = false; // it took an item since markUnused
            bool retiring = false;
        };

        // With the thread that asks for the work, every core but one is used; the one left
        // over is the user-interface thread's.
        // Or as many threads as ORVADA_WORKER_THREADS says, the caller included: to measure
        // what a load costs on machines of other sizes.
        static unsigned helperCount()
        {
            if (const char *set = std::getenv("ORVADA_WORKER_THREADS")) {
                if (const long threads = std::strtol(set, nullptr, 10);
                    threads >= 1 && threads <= 1024)
                    return unsigned(threads - 1);
            }
            const unsigned cores = usableCores();
            return cores > 2 ? cores - 2 : cores - 1;
        }

        // Under the lock, which the new thread waits for before it reads its flags.
        std::unique_ptr<Worker> startWorker()
        {
            auto worker = std::make_unique<Worker>();
            Worker *self = worker.get();
            worker->thread = std::thread([this, self] { loop(*self); });
            return worker;
        }

        void loop(Worker &self)
        {
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(
                        lock, [&] { return m_stopping || !m_tasks.empty() || self.retiring; });
                    if (self.retiring) {
                        // Renewed: the tasks waiting are the new threads'.
                        if (--m_retiring == 0)
                            m_retired.notify_all();
                        return;
                    }
                    if (m_tasks.empty())
                        return;
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                    self.used = true;
                }
                task(); // never throws: a job's task catches what its body throws
            }
        }

        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::condition_variable m_retired;
        std::deque<std::function<void()>> m_tasks;
        bool m_stopping = false;
        int m_retiring = 0;
        const unsigned m_helpers;
        std::vector<std::unique_ptr<Worker>> m_workers;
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

void markWorkersUnused() { pool().markUnused(); }

void renewWorkers() { pool().renew(false); }

void renewUnusedWorkers() { pool().renew(true); }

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
