#pragma once

#include <QtGlobal>
#include <optional>
#include <qnamespace.h>

class QWidget;

namespace orvada {

// The numbered pointer shapes a view takes: 0 the default pointer, 11 the hourglass, and the
// other standard shapes between them.

// The shape for a code; none for 0, the default. An unknown code raises RuntimeError
// (InvalidMousePointer).
std::optional<Qt::CursorShape> cursorShapeFor(qint32 code);

// Sets the widget's pointer from a code; throws for an unknown one and then changes nothing.
void applyMousePointer(QWidget &widget, qint32 code);

} // namespace orvada
