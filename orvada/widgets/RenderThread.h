#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orvada {

// Why a render or what prepared it failed, in words for a log and for the view's callers:
// the exception's own text, or otherwise when it has none.
QString failureReason(std::exception_ptr error, const QString &otherwise);

// The worker thread of one view's draws: it takes one render at a time, the newest asked
// for. A newer request cancels the render under way, which winds down at its next check
// before the newer one starts, and replaces one still waiting. The render spreads its own
// work over the engine's worker pool; this thread only runs it and hands the result on.
// Owned by the view's draw scheduler; start, cancel and stop from one thread (the GUI thread).
class RenderThread
{
public:
    using Render = std::function<QImage(const std::atomic<bool> &cancel)>;

    // What one render gave: an image, or the reason it failed. A cancelled render gives none.
    struct Result
    {
        quint64 id = 0;
        QImage image;
        QString failure;
    };
    // Called on the worker thread with every render that was not cancelled.
    using Done = std::function<void(Result result)>;

    explicit RenderThread(Done done);
    // Stops and joins.
    ~RenderThread();

    RenderThread(const RenderThread &) = delete;
    RenderThread &operator=(const RenderThread &) = delete;

    void start(quint64 id, Render render);
    // The render under way and the one waiting are dropped; their results never come.
    void cancel();
    // Cancels and joins the thread; nothing starts afterwards.
    void stop();

private:
    struct Task
    {
        quint64 id = 0;
        Render render;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    void run();

    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Task> m_waiting;
    std::shared_ptr<std::atomic<bool>> m_runningCancel;
    bool m_isStopping = false;
    std::thread m_thread;
};

} // namespace orvada
