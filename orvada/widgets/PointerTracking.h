#pragma once

#include <QPoint>
#include <functional>
#include <memory>

class QEvent;
class QObject;
class QWidget;

namespace orvada {

// Follows the mouse over one widget until the button that went down is released, in a local
// event loop: the widget grabs the mouse and gets only its own moves and that release; every
// other input event of the application (keys, other buttons, wheel, input to other widgets)
// is dropped, while repaints, timers and posted work go on. moved gets each position in
// widget pixels. Returns where the button was released (or the last position, should the
// widget be hidden or destroyed meanwhile, or a modal window such as an error report open
// over it: the tracking then ends and lets that window have the input). GUI thread only.
QPoint trackPointer(QWidget &widget, Qt::MouseButton button, QPoint start,
    const std::function<void(QPoint)> &moved);

// Drops every input event of the application, to every window, for as long as it lives, so
// that work which keeps the event loop running (a document load) takes no input; clicks made
// meanwhile are not delivered later either. Repaints, timers and posted work go on. A watcher,
// if given, sees each input event before it is dropped, with the object it was sent to (a
// window first, for what comes from the window system), and may act on it: the one way left
// for a control of the work itself, such as a Cancel button painted by a widget. GUI thread
// only.
class AllInputBlocker
{
public:
    using Watcher = std::function<void(QObject *receiver, QEvent *event)>;

    explicit AllInputBlocker(Watcher watcher = {});
    ~AllInputBlocker();
    AllInputBlocker(const AllInputBlocker &) = delete;
    AllInputBlocker &operator=(const AllInputBlocker &) = delete;

private:
    std::unique_ptr<QObject> m_filter;
};

} // namespace orvada
