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
// leaves its reason in failure() until an image arrives. While a GlobalDrawPause lives, no
// draw of any view begins or ends; what was asked for or finished meanwhile is delivered from
// the event loop afterwards. GUI thread only, except the job's render function. The owner
// must outlive nothing the job borrows: the destructor cancels and joins the worker.
class DrawScheduler : public QObject
{
    Q_OBJECT

public:
    using JobFactory = std::function<RenderJob()>;
    // Called on the worker before each render; tests use it to hold a render back.
    using WorkerHook = std::function<void(const std::atomic<bool> &cancel)>;

    // Map views finish a draw asked for before a document load begins (finishMapViewDraws);
    // page layouts keep theirs held through it.
    enum class Role { MapView, PageLayout };

    DrawScheduler(Role role, JobFactory makeJob);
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
    // Why the last render failed; empty once an image has arrived since.
    QString failure() const { return m_failure; }

    // Stops the running render and waits for the worker; no draw begins afterwards.
    void shutDown();

    void setWorkerHook(WorkerHook hook) { m_hook = std::move(hook); }

    // Whether a GlobalDrawPause lives anywhere in the process.
    static bool isPaused();

    // Every map view's draw that is asked for or under way is finished now, inside this call,
    // with its began (if not raised yet), a render on this thread of a fresh snapshot and its
    // ended; a pause does not hold it. Draws asked for by their handlers are left to the event
    // loop. For a document load: a draw asked for before it ends on the document it was
    // asked for, as it would had it ended inside the call that asked.
    static void finishMapViewDraws();

signals:
    void began();
    void frameReady(const orvada::ShownFrame &frame);
    void ended();

private:
    friend class GlobalDrawPause;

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
    void finishNow();
    void cancelRender();
    void renderDone(quint64 id, QImage image, QString failure);
    void endDraw();
    std::function<QImage(const std::atomic<bool> &)> hooked(RenderJob &job) const;

    Role m_role;
    JobFactory m_makeJob;
    WorkerHook m_hook;
    State m_state = State::Idle;
    bool m_isStepPosted = false;
    quint64 m_renderId = 0;
    // The job of the render under way, without its render function.
    RenderJob m_rendering;
    Result m_result;
    QString m_failure;
    std::unique_ptr<RenderThread> m_worker;
};

// While one lives, no draw of any view begins or ends (mouse tracking, document loading): one
// pause holds both views, so neither draws while the other tracks the mouse or loads. Scoped;
// nests. GUI thread only.
class GlobalDrawPause
{
public:
    GlobalDrawPause();
    ~GlobalDrawPause();
    GlobalDrawPause(const GlobalDrawPause &) = delete;
    GlobalDrawPause &operator=(const GlobalDrawPause &) = delete;
};

} // namespace orvada
