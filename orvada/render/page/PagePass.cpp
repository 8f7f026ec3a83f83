/*
 * Gives the element painters their fonts, a bounds-checked frame lookup and the extent a frame
 * shows.
 */
#include "PagePass.h"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>

namespace orvada {

QFont fontOf(const PagePass &pass, const QString &family, double points, bool bold, bool italic)
{
    QFont font(family.isEmpty() ? QStringLiteral("DejaVu Sans") : family);
    // Point sizes are turned into the device's pixels by its dpi; ours are painter units.
    const int dpi = pass.painter.device() ? pass.painter.device()->logicalDpiY() : 96;
    // Qt multiplies a point size by dpi / 72, which this factor cancels: 12 points at 2 units per
    // point and 96 dpi set 18, drawn as 24 units.
    font.setPointSizeF(std::max(0.1, points * pass.pixelsPerPoint * 72.0 / std::max(1, dpi)));
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

const FrameSnapshot *frameOf(const PageSnapshot &page, int frame)
{
    if (frame < 0 || frame >= int(page.frames.size()))
        return nullptr;
    return &page.frames[frame];
}

ExtentRect shownExtent(const FrameSnapshot &frame)
{
    return frameExtent(frame.bounds, QSizeF(frame.place.width(), frame.place.height()));
}

} // namespace orvada
