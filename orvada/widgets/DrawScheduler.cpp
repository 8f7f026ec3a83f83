#include "DrawScheduler.h"

#include "RenderThread.h"
#include "WidgetsLog.h"

#include <exception>
#include <new>

namespace orvada {

DrawScheduler::DrawScheduler(JobFactory makeJob)
    : m_makeJob(std::move(makeJob)),
      m_worker(std::make_unique<RenderThread>([this](RenderThread::Result result) {
          // From the worker: handed to the GUI thread, where the id tells whether it is
          // still wanted. Dropped with this object should it be gone by then.
          QMetaObject::invokeMethod(
              this,
              [this, id = result.id, image = std::move(result.image),
                  failure = std::move(result.failure)] { renderDone(id, image, failure); },
              Qt::QueuedConnection);
      }))
{
}

DrawScheduler::~DrawScheduler() { shutDown(); }

void DrawScheduler::request()
{
    switch (m_state) {
    case State::ShutDown:
        return;
    case State::Idle:
        m_state = State::Asked;
        break;
    case State::Asked:
    case State::RenderDue:
        break;
    case State::Rendering:
    case State::Ready:
        // What runs or waits to be shown is superseded: the draw goes on with a fresh snapshot.
        cancelRender();
        m_result = {};
        m_state = State::RenderDue;
        break;
    }
    postStep();
}

void DrawScheduler::shutDown()
{
    m_state = State::ShutDown;
    cancelRender();
    m_worker->stop();
}

void DrawScheduler::hold() { m_isHeld = true; }

void DrawScheduler::release()
{
    m_isHeld = false;
    // What was asked for or came back meanwhile goes on from the event loop.
    if (isBusy() && m_state != State::Rendering)
        postStep();
}

void DrawScheduler::postStep()
{
    if (m_isStepPosted)
        return;
    m_isStepPosted = true;
    QMetaObject::invokeMethod(this, &DrawScheduler::step, Qt::QueuedConnection);
}

void DrawScheduler::step()
{
    m_isStepPosted = false;
    // The release posts another step.
    if (m_isHeld)
        return;
    switch (m_state) {
    case State::Asked:
        m_state = State::RenderDue;
        // Its handler may change what is shown: the snapshot is taken after it.
        emit began();
        if (m_state == State::RenderDue)
            startRender();
        return;
    case State::RenderDue:
        startRender();
        return;
    case State::Ready:
        endDraw();
        return;
    case State::Idle:
    case State::Rendering:
    case State::ShutDown:
        return;
    }
}

void DrawScheduler::cancelRender()
{
    m_worker->cancel();
    // A result already on its way carries the old id and is dropped.
    ++m_renderId;
}

std::function<QImage(const std::atomic<bool> &)> DrawScheduler::hooked(RenderJob &job) const
{
    return [hook = m_hook, render = std::move(job.render)](const std::atomic<bool> &cancel) {
        if (hook)
            hook(cancel);
        return cancel.load() ? QImage() : render(cancel);
    };
}

void DrawScheduler::startRender()
{
    cancelRender();
    RenderJob job;
    try {
        job = m_makeJob();
    } catch (...) {
        // Nothing to render, but the draw that began still ends, from the event loop.
        m_result = { {},
            failureReason(std::current_exception(), QStringLiteral("the snapshot failed")) };
        m_state = State::Ready;
        postStep();
        return;
    }
    m_rendering = { job.extent, job.background, job.space, {} };
    m_state = State::Rendering;
    m_worker->start(m_renderId, hooked(job));
}

void DrawScheduler::finishNow()
{
    if (m_state == State::Asked) {
        m_state = State::RenderDue;
        emit began();
    }
    if (m_state == State::Rendering || m_state == State::RenderDue) {
        // The render on the worker may be held back behind others: this one is rendered here,
        // from a fresh snapshot, and the worker's result is dropped.
        cancelRender();
        Result result;
        try {
            RenderJob job = m_makeJob();
            const std::atomic<bool> never { false };
            result.frame = { job.render(never), job.extent, job.background, job.space };
        } catch (...) {
            result = { {},
                failureReason(std::current_exception(), QStringLiteral("the snapshot failed")) };
        }
        m_result = std::move(result);
        m_state = State::Ready;
    }
    if (m_state == State::Ready)
        endDraw();
}

void DrawScheduler::renderDone(quint64 id, QImage image, QString failure)
{
    if (id != m_renderId || m_state != State::Rendering)
        return;
    m_result.frame
        = { std::move(image), m_rendering.extent, m_rendering.background, m_rendering.space };
    m_result.failure = std::move(failure);
    m_rendering = {};
    m_state = State::Ready;
    step();
}

void DrawScheduler::endDraw()
{
    Result result = std::move(m_result);
    m_result = {};
    m_state = State::Idle;
    if (!result.failure.isEmpty()) {
        // The view keeps its last image; the reason stays beside it.
        m_failure = result.failure;
        qCWarning(widgetsLog).noquote() << "A render failed, the last image is kept:" << m_failure;
    } else if (!result.frame.isNull()) {
        m_failure.clear();
        emit frameReady(result.frame);
    }
    emit ended();
}

} // namespace orvada
