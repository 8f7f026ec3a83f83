#pragma once

#include "orvada/model/ElementStyle.h"

class QRectF;

namespace orvada {

struct FrameSnapshot;
struct PagePass;

// Paints a scale bar of frame's map: four segments of a round distance in the style's unit,
// as long as place allows, measured on the ground through the frame's centre; "Scale
// unknown" where the map gives no ground distance or there is no frame.
void paintScaleBar(
    PagePass &pass, const ScaleBarStyle &style, const FrameSnapshot *frame, const QRectF &place);

} // namespace orvada
