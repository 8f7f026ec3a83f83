#pragma once

#include <QPoint>
#include <functional>

class QWidget;

namespace orvada {

// Follows the mouse over one widget until the button that went down is released, in a local
// event loop: the widget grabs the mouse and gets only its own moves and that release; every
// other input event of the application (keys, other buttons, wheel, input to other widgets)
// is dropped, while repaints, timers and posted work go on. moved gets each position in
// widget pixels. Returns where the button was released (or the last position, should the
// widget be hidden or destroyed meanwhile). GUI thread only.
QPoint trackPointer(QWidget &widget, Qt::MouseButton button, QPoint start,
    const std::function<void(QPoint)> &moved);

} // namespace orvada
