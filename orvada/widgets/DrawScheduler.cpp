#include "DrawScheduler.h"

#include <algorithm>
#include <vector>

namespace orvada {

namespace {

    // Every scheduler of the process and the number of live pauses; GUI thread only.
    std::vector<DrawScheduler *> &schedulers()
    {
        static std::vector<DrawScheduler *> all;
        return all;
    }

    int pauses = 0;

} // namespace

DrawScheduler::DrawScheduler(JobFactory makeJob) : m_makeJob(std::move(makeJob))
{
    // One thread renders; a second lets a cancelled render wind down while its successor runs.
    m_pool.setMaxThreadCount(2);
    schedulers().push_back(this);
}

DrawScheduler::~DrawScheduler()
{
    shutDown();
    auto &all = schedulers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

bool DrawScheduler::isPaused() { return pauses > 0; }

void DrawScheduler::request()
{
    if (m_shutDown)
        return;
    m_wanted = true;
    // What runs or waits to be shown is superseded: the draw goes on with a fresh snapshot.
    if (m_rendering || m_ready) {
        cancelRender();
        m_ready = false;
        m_result = {};
    }
    postStep();
}

void DrawScheduler::shutDown()
{
    m_shutDown = true;
    cancelRender();
    m_pool.waitForDone();
}

void DrawScheduler::postStep()
{
    if (m_stepPosted)
        return;
    m_stepPosted = true;
    QMetaObject::invokeMethod(this, &DrawScheduler::step, Qt::QueuedConnection);
}

void DrawScheduler::step()
{
    m_stepPosted = false;
    // The end of the last pause posts another step.
    if (m_shutDown || isPaused())
        return;
    if (m_wanted) {
        if (!m_drawOpen) {
            m_drawOpen = true;
            // Its handler may change what is shown: the snapshot is taken after it.
            emit began();
        }
        if (m_shutDown || !m_wanted)
            return;
        m_wanted = false;
        startRender();
        return;
    }
    if (m_ready && m_drawOpen) {
        ShownFrame frame = std::move(m_result);
        m_result = {};
        m_ready = false;
        m_drawOpen = false;
        if (!frame.isNull())
            emit frameReady(frame);
        emit ended();
    }
}

void DrawScheduler::cancelRender()
{
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    // A result already on its way carries the old id and is dropped.
    ++m_renderId;
    m_rendering = false;
}

void DrawScheduler::startRender()
{
    cancelRender();
    RenderJob job = m_makeJob();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancel = cancel;
    m_rendering = true;
    const quint64 id = m_renderId;
    m_pool.start([this, id, cancel, hook = m_hook, job = std::move(job)] {
        ShownFrame frame { {}, job.extent, job.background };
        try {
            if (hook)
                hook(*cancel);
            if (!cancel->load())
                frame.image = job.render(*cancel);
        } catch (...) {
            // A failed render still ends its draw; the view keeps its last image.
            frame.image = {};
        }
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this, [this, id, frame] { renderDone(id, frame); }, Qt::QueuedConnection);
    });
}

void DrawScheduler::renderDone(quint64 id, const ShownFrame &frame)
{
    if (id != m_renderId || !m_rendering)
        return;
    m_rendering = false;
    m_ready = true;
    m_result = frame;
    step();
}

DrawPause::DrawPause() { ++pauses; }

DrawPause::~DrawPause()
{
    if (--pauses > 0)
        return;
    for (DrawScheduler *scheduler : schedulers()) {
        if (scheduler->m_wanted || scheduler->m_ready)
            scheduler->postStep();
    }
}

} // namespace orvada
