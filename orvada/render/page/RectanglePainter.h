#pragma once

#include "orvada/model/ElementStyle.h"

class QRectF;

namespace orvada {

struct PagePass;

// Paints a rectangle element: place filled and outlined as its style says.
void paintRectangle(PagePass &pass, const RectangleStyle &style, const QRectF &place);

} // namespace orvada
