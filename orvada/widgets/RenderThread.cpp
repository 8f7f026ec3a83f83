/*
 * Runs a view's renders on a worker thread through a single waiting slot. Callers fill or empty
 * the slot under the mutex; the loop moves a task out, renders it unlocked and hands its result to
 * m_done. Each task has its own cancel flag, shared by the loop and the callers, so cancelling one
 * render leaves the next alone.
 */
#include "RenderThread.h"

#include "components/RuntimeError.h"

#include <exception>

namespace orvada {

QString failureReason(std::exception_ptr error, const QString &otherwise)
{
    const ErrorText text = errorTextOf(error);
    // Told in the middle of a sentence of the log.
    if (text.number == ErrorNumber::OutOfMemory)
        return QStringLiteral("out of memory");
    return text.description.isEmpty() ? otherwise : text.description;
}

// m_thread is the last member declared, so all that run() reads is constructed before the thread
// begins.
RenderThread::RenderThread(Done done) : m_done(std::move(done)), m_thread([this] { run(); }) { }

RenderThread::~RenderThread() { stop(); }

void RenderThread::start(quint64 id, Render render)
{
    const std::lock_guard lock(m_mutex);
    if (m_isStopping)
        return;
    if (m_runningCancel)
        m_runningCancel->store(true);
    // Overwrites a task still waiting: while 1 runs, asking for 2 and then 3 leaves only 3 to
    // follow.
    m_waiting = Task { id, std::move(render), std::make_shared<std::atomic<bool>>(false) };
    m_wake.notify_one();
}

void RenderThread::cancel()
{
    const std::lock_guard lock(m_mutex);
    if (m_runningCancel)
        m_runningCancel->store(true);
    m_waiting.reset();
}

void RenderThread::stop()
{
    {
        // Released before the join, because the worker needs this mutex to leave its loop.
        const std::lock_guard lock(m_mutex);
        m_isStopping = true;
        if (m_runningCancel)
            m_runningCancel->store(true);
        m_waiting.reset();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void RenderThread::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_isStopping || m_waiting; });
            if (m_isStopping)
                return;
            task = std::move(*m_waiting);
            m_waiting.reset();
            m_runningCancel = task.cancel;
        }
        Result result;
        result.id = task.id;
        // An exception leaving the thread's function would end the process, so it becomes a result
        // with a null image and a reason.
        try {
            result.image = task.render(*task.cancel);
        } catch (...) {
            result.image = {};
            result.failure
                = failureReason(std::current_exception(), QStringLiteral("the render failed"));
        }
        // Dropped before it is handed on: no copy of a large image lingers in this thread.
        task.render = {};
        {
            const std::lock_guard lock(m_mutex);
            m_runningCancel.reset();
        }
        if (!task.cancel->load())
            m_done(std::move(result));
    }
}

} // namespace orvada
