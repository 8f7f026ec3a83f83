/*
 * Gives both views the same pointer, passing the enumerator's number on unchanged, so Hourglass
 * arrives as 11.
 */
#include "BusyPointer.h"

#include "components/Landglass.h"
#include "components/Sheetwell.h"

void setViewPointers(
    orvada::Sheetwell &sheetwell, orvada::Landglass &landglass, MousePointer pointer)
{
    sheetwell.setMousePointer(qint32(pointer));
    landglass.setMousePointer(qint32(pointer));
}
