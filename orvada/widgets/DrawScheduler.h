#pragma once

#include "components/ExtentRect.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

namespace orvada {

// An image a view shows and the extent it was rendered for.
struct ShownFrame
{
    QImage image;
    ExtentRect extent;
    QColor background;

    bool isNull() const { return image.isNull(); }
};

// One render: taken on the GUI thread, it holds everything the worker needs by value (a
// snapshot of the model, the extent and size), so the worker never touches a live object.
struct RenderJob
{
    ExtentRect extent;
    QColor background;
    std::function<QImage(const std::atomic<bool> &cancel)> render;
};

// Runs the draws of one view. A request only schedules; the draw starts from the event loop
// (began), renders a job on a worker thread and ends from a queued completion (ended, after
// frameReady). A request while a draw runs cancels the render and starts it again within the
// same draw, so every began is followed by exactly one ended; results of superseded renders
// are dropped. While a DrawPause lives, no draw of any view begins or ends; what was asked
// for or finished meanwhile is delivered from the event loop afterwards. GUI thread only,
// except the job's render function. The owner must outlive nothing the job borrows: the
// destructor cancels and waits for the worker.
class DrawScheduler : public QObject
{
    Q_OBJECT

public:
    using JobFactory = std::function<RenderJob()>;
    // Called on the worker before each render; tests use it to hold a render back.
    using WorkerHook = std::function<void(const std::atomic<bool> &cancel)>;

    explicit DrawScheduler(JobFactory makeJob);
    ~DrawScheduler() override;

    void request();
    // Between began and ended.
    bool isDrawing() const { return m_drawOpen; }
    // A draw is asked for or under way.
    bool isBusy() const { return m_wanted || m_drawOpen; }

    // Stops the running render and waits for the worker; no draw begins afterwards.
    void shutDown();

    void setWorkerHook(WorkerHook hook) { m_hook = std::move(hook); }

    // Whether a DrawPause lives anywhere in the process.
    static bool isPaused();

signals:
    void began();
    void frameReady(const orvada::ShownFrame &frame);
    void ended();

private:
    friend class DrawPause;

    void postStep();
    void step();
    void startRender();
    void cancelRender();
    void renderDone(quint64 id, const ShownFrame &frame);

    JobFactory m_makeJob;
    WorkerHook m_hook;
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    quint64 m_renderId = 0;
    bool m_wanted = false; // a render with a fresh snapshot is due
    bool m_drawOpen = false; // began was raised, ended not yet
    bool m_rendering = false; // the render of m_renderId runs
    bool m_ready = false; // m_result waits to be shown and ended
    bool m_stepPosted = false;
    bool m_shutDown = false;
    ShownFrame m_result;
};

// While one lives, no draw of any view begins or ends (mouse tracking, document loading).
// Scoped; nests. GUI thread only.
class DrawPause
{
public:
    DrawPause();
    ~DrawPause();
    DrawPause(const DrawPause &) = delete;
    DrawPause &operator=(const DrawPause &) = delete;
};

} // namespace orvada
