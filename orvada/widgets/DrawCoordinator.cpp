#include "DrawCoordinator.h"

#include "DrawScheduler.h"

#include <algorithm>
#include <vector>

namespace orvada {

namespace {

    struct Member
    {
        DrawScheduler *scheduler;
        AtLoad atLoad;
    };

    // Every member of the process and the number of live pauses; GUI thread only.
    std::vector<Member> &members()
    {
        static std::vector<Member> all;
        return all;
    }

    int pauses = 0;

    bool isMember(const DrawScheduler *scheduler)
    {
        const auto &all = members();
        return std::any_of(
            all.begin(), all.end(), [&](const Member &m) { return m.scheduler == scheduler; });
    }

} // namespace

DrawMembership::DrawMembership(DrawScheduler &scheduler, AtLoad atLoad) : m_scheduler(scheduler)
{
    members().push_back({ &scheduler, atLoad });
    if (pauses > 0)
        scheduler.hold();
}

DrawMembership::~DrawMembership()
{
    auto &all = members();
    const auto found = std::find_if(
        all.begin(), all.end(), [this](const Member &m) { return m.scheduler == &m_scheduler; });
    if (found != all.end())
        all.erase(found);
}

GlobalDrawPause::GlobalDrawPause()
{
    if (pauses++ > 0)
        return;
    for (const Member &m : members())
        m.scheduler->hold();
}

GlobalDrawPause::~GlobalDrawPause()
{
    if (--pauses > 0)
        return;
    // Releasing only posts each member's next step: no handler runs inside this loop.
    for (const Member &m : members())
        m.scheduler->release();
}

bool GlobalDrawPause::isActive() { return pauses > 0; }

LoadDrawPause::LoadDrawPause()
{
    // A copy: a handler of a draw's events may create or destroy a view.
    const std::vector<Member> all = members();
    for (const Member &m : all) {
        if (m.atLoad == AtLoad::Finish && isMember(m.scheduler))
            m.scheduler->finishNow();
    }
}

} // namespace orvada
