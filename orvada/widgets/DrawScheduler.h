#pragma once

#include "components/ExtentRect.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace orvada {

class RenderThread;

// An image a view shows, the extent it was rendered for and in which coordinates (a map's
// coordinate system; empty for a page).
struct ShownFrame
{
    QImage image;
    ExtentRect extent;
    QColor background;
    QString space;

    bool isNull() const { return image.isNull(); }
};

// One render: taken on the GUI thread, it holds everything the worker needs by value (a
// snapshot of the model, the extent and size), so the worker never touches a live object.
struct RenderJob
{
    ExtentRect extent;
    QColor background;
    QString space;
    std::function<QImage(const std::atomic<bool> &cancel)> render;
};

// Runs the draws of one view. A request only schedules; the draw starts from the event loop
// (began), renders a job on the view's own worker thread and ends from a queued completion
// (ended, after frameReady). A request while a draw runs cancels the render and starts it
// again within the same draw, so every began is followed by exactly one ended; results of
// superseded renders are dropped. A render that fails ends its draw without a frame and
// leaves its reason in failure() until an image arrives. While it is held, no draw begins or
// ends; what was asked for or finished meanwhile is delivered from the event loop once it is
// released. GUI thread only, except the job's render function. The owner must outlive nothing
// the job borrows: the destructor cancels and joins the worker.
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
    bool isDrawing() const
    {
        return m_state == State::RenderDue || m_state == State::Rendering
            || m_state == State::Ready;
    }
    // A draw is asked for or under way.
    bool isBusy() const { return m_state != State::Idle && m_state != State::ShutDown; }
    // The image of the draw under way has come and waits to be shown, as it does while held.
    bool isFrameWaiting() const { return m_state == State::Ready; }
    // Why the last render failed; empty once an image has arrived since.
    QString failure() const { return m_failure; }

    // Stops the running render and waits for the worker; no draw begins afterwards.
    void shutDown();

    void setWorkerHook(WorkerHook hook) { m_hook = std::move(hook); }

    // While held, no draw begins or ends; not nested.
    void hold();
    void release();

    // The draw asked for or under way is finished now, inside this call, held or not: its
    // began (if not raised yet), a render on this thread of a fresh snapshot and its ended.
    void finishNow();

signals:
    void began();
    void frameReady(const orvada::ShownFrame &frame);
    void ended();

private:
    // Where the draw is; each state is left only as the comment says.
    enum class State {
        Idle, // no draw asked for: request() makes it Asked
        Asked, // began is raised by the next step from the event loop, then RenderDue
        RenderDue, // the draw began; the next step takes a snapshot and starts its render
        Rendering, // the render runs on the worker; its result makes it Ready
        Ready, // the result waits for the next step to show it and end the draw: Idle
        ShutDown, // nothing begins any more
    };

    struct Result
    {
        ShownFrame frame;
        QString failure;
    };

    void postStep();
    void step();
    void startRender();
    void cancelRender();
    void renderDone(quint64 id, QImage image, QString failure);
    void endDraw();
    std::function<QImage(const std::atomic<bool> &)> hooked(RenderJob &job) const;

    JobFactory m_makeJob;
    WorkerHook m_hook;
    State m_state = State::Idle;
    bool m_isStepPosted = false;
    bool m_isHeld = false;
    quint64 m_renderId = 0;
    // The job of the render under way, without its render function.
    RenderJob m_rendering;
    Result m_result;
    QString m_failure;
    std::unique_ptr<RenderThread> m_worker;
};

} // namespace orvada
