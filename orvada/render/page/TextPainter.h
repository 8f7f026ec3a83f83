#pragma once

#include "orvada/model/ElementStyle.h"

class QRectF;

namespace orvada {

struct PagePass;

// Paints a text element: its text in its font and colour, wrapped within place and aligned.
void paintText(PagePass &pass, const TextStyle &style, const QRectF &place);

} // namespace orvada
