#pragma once

#include <QtGlobal>

namespace orvada {

class DrawScheduler;

// The draws of all views of the process, kept in step. While a GlobalDrawPause lives (a
// gesture follows the mouse, a document loads), no draw of any view begins or ends, so
// neither view draws while the other tracks the mouse or loads. A document load holds them
// through a LoadDrawPause, which first finishes the draws asked for in the views that end a
// draw before a load (the map view's), so that a write-back such a draw's AfterDraw carries
// lands on the document it was meant for; the others (the page layout's) stay held. A view's
// scheduler takes part through a DrawMembership for as long as that lives. GUI thread only.

// What a view's draw does when a document load begins.
enum class AtLoad {
    Finish, // a draw asked for before the load ends first, on the document it was asked for
    Hold, // held through the load like every other
};

// A scheduler's part in the coordination, from construction to destruction; the scheduler
// must outlive it. A scheduler that joins while a pause lives is held at once.
class DrawMembership
{
public:
    DrawMembership(DrawScheduler &scheduler, AtLoad atLoad);
    ~DrawMembership();
    DrawMembership(const DrawMembership &) = delete;
    DrawMembership &operator=(const DrawMembership &) = delete;

private:
    DrawScheduler &m_scheduler;
};

// While one lives, no draw of any member begins or ends; what was asked for or finished
// meanwhile is delivered from the event loop after the last one ends. Scoped; nests.
class GlobalDrawPause
{
public:
    GlobalDrawPause();
    ~GlobalDrawPause();
    GlobalDrawPause(const GlobalDrawPause &) = delete;
    GlobalDrawPause &operator=(const GlobalDrawPause &) = delete;

    // Whether one lives anywhere in the process.
    static bool isActive();
};

// The pause of a document load: every draw of an AtLoad::Finish member that is asked for or
// under way is finished inside the constructor, with its began (if not raised yet), a render
// of a fresh snapshot and its ended, as it would had it ended inside the call that asked for
// it; draws asked for by their handlers meanwhile are held with the rest. Scoped.
class LoadDrawPause
{
public:
    LoadDrawPause();
    LoadDrawPause(const LoadDrawPause &) = delete;
    LoadDrawPause &operator=(const LoadDrawPause &) = delete;

private:
    GlobalDrawPause m_pause;
};

} // namespace orvada
