#pragma once

#include <QtGlobal>

namespace orvada {
class Landglass;
class Sheetwell;
} // namespace orvada

enum class MousePointer : qint32 { Default = 0, Hourglass = 11 };

// The busy-pointer convention of every handler: always both views, the page layout first.
// Settings neither nest nor count; the last one wins.
void setViewPointers(
    orvada::Sheetwell &sheetwell, orvada::Landglass &landglass, MousePointer pointer);
