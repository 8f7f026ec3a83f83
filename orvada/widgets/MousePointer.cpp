/*
 * Turns a numeric pointer code into a Qt cursor shape and puts it on a widget. The lookup comes
 * first, so a code that throws leaves the widget's cursor as it was.
 */
#include "MousePointer.h"

#include "components/RuntimeError.h"

#include <QWidget>

namespace orvada {

std::optional<Qt::CursorShape> cursorShapeFor(qint32 code)
{
    // There is no case for 4, so it throws just as -1 or 16 does.
    switch (code) {
    case 0:
        return std::nullopt;
    case 1:
        return Qt::ArrowCursor;
    case 2:
        return Qt::CrossCursor;
    case 3:
        return Qt::IBeamCursor;
    case 5:
    case 15:
        return Qt::SizeAllCursor;
    case 6:
        return Qt::SizeBDiagCursor;
    case 7:
        return Qt::SizeVerCursor;
    case 8:
        return Qt::SizeFDiagCursor;
    case 9:
        return Qt::SizeHorCursor;
    case 10:
        return Qt::UpArrowCursor;
    case 11:
        return Qt::WaitCursor;
    case 12:
        return Qt::ForbiddenCursor;
    case 13:
        return Qt::BusyCursor;
    case 14:
        return Qt::WhatsThisCursor;
    default:
        throw RuntimeError(
            ErrorNumber::InvalidMousePointer, QStringLiteral("Invalid mouse pointer %1").arg(code));
    }
}

void applyMousePointer(QWidget &widget, qint32 code)
{
    // Code 0 removes the widget's own cursor, so the parent's shows through.
    if (const auto shape = cursorShapeFor(code))
        widget.setCursor(*shape);
    else
        widget.unsetCursor();
}

} // namespace orvada
