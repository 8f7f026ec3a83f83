#pragma once

#include "orvada/model/ElementStyle.h"

class QRectF;

namespace orvada {

struct PagePass;

// Paints a map frame: the map of the page's frame at index, clipped to place, its border and,
// as the pass's options say, the mark of the focus map and the sign of a layer the map cannot
// show. A frame that is not on the page draws nothing. False when cancelled.
bool paintMapFrame(PagePass &pass, const MapFrameStyle &style, int index, const QRectF &place);

} // namespace orvada
