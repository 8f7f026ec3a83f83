#pragma once

#include "orvada/model/ElementStyle.h"

class QRectF;

namespace orvada {

struct FrameSnapshot;
struct PagePass;

// Paints a north arrow in the middle of place, turned towards the north of frame's map at the
// frame's centre; straight up without a frame, or where the map cannot tell.
void paintNorthArrow(
    PagePass &pass, const NorthArrowStyle &style, const FrameSnapshot *frame, const QRectF &place);

} // namespace orvada
