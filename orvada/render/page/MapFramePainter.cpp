/*
 * Draws one map frame from the bottom up: the map, then the border over its edge, then the
 * optional marks. The map itself is drawn by the pass's paintFrameMap, whose false return goes
 * straight to the caller, so a cancelled frame gets neither border nor marks.
 */
#include "MapFramePainter.h"

#include "PagePass.h"
#include "orvada/render/UnavailableMark.h"

#include <QPainter>
#include <algorithm>

namespace orvada {

namespace {

    // Whether a legend of the page lists the frame's layers.
    bool hasLegend(const PageSnapshot &page, int frame)
    {
        return std::any_of(
            page.elements.begin(), page.elements.end(), [frame](const ElementSnapshot &e) {
                return e.kind() == ElementKind::Legend && e.frame == frame;
            });
    }

} // namespace

bool paintMapFrame(PagePass &pass, const MapFrameStyle &style, int index, const QRectF &place)
{
    QPainter &p = pass.painter;
    const FrameSnapshot *frame = frameOf(pass.page, index);
    // False is kept for cancelling, so an index without a frame counts as done.
    if (!frame)
        return true;
    if (!place.isEmpty() && !pass.paintFrameMap(*frame, place, shownExtent(*frame)))
        return false;
    if (style.borderWidth > 0) {
        p.setPen(QPen(style.border, style.borderWidth * pass.pixelsPerPoint, Qt::SolidLine,
            Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRect(place);
    }
    if (pass.options.unavailableMark && hasUnavailableLayer(frame->map)
        && !hasLegend(pass.page, index))
        paintUnavailableMark(p, place, pass.ui);
    if (frame->hasFocus && pass.options.focusMark) {
        // A screen mark, the same width at every zoom, just outside the border.
        const double off = 3 * pass.ui + style.borderWidth * pass.pixelsPerPoint / 2;
        // Half the border lies outside place, hence its share in off: with ui 1 and a border 4
        // wide, off is 5 and this pen leaves a gap of 2.
        p.setPen(QPen(FocusMarkColor, 2 * pass.ui, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRect(place.adjusted(-off, -off, off, off));
    }
    return true;
}

} // namespace orvada
