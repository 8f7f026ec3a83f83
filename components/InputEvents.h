#pragma once

#include <QEvent>

namespace orvada {

// Whether an event is the user's input: the mouse and its wheel, keys and shortcuts, touch,
// tablets, gestures, context menus and input methods. The one list for whatever keeps input
// away for a while (a gesture's tracking, a document load, the error report); each says where
// it uses the list what it lets through or adds.
bool isUserInput(QEvent::Type type);

} // namespace orvada
