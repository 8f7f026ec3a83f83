#pragma once

#include "orvada/model/ElementStyle.h"

class QRectF;

namespace orvada {

struct FrameSnapshot;
struct PagePass;

// Paints a legend: its box and title, then a row a visible layer of frame's map, top layer
// first, each with its symbol; an unavailable layer struck through and said in words. Without
// a frame, the box and the title alone.
void paintLegend(
    PagePass &pass, const LegendStyle &style, const FrameSnapshot *frame, const QRectF &place);

} // namespace orvada
