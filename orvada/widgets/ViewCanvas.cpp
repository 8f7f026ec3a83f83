#include "ViewCanvas.h"

#include "DrawCoordinator.h"
#include "PointerTracking.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <cmath>

namespace orvada {

ViewCanvas::ViewCanvas(QColor emptyColor) : m_emptyColor(emptyColor) { }

void ViewCanvas::paint(QPainter &painter, const QRect &viewport, const ViewTransform &current,
    const QString &space) const
{
    painter.save();
    painter.setClipRect(viewport);
    if (m_frame.isNull()) {
        painter.fillRect(viewport, m_emptyColor);
    } else {
        const QSizeF natural = m_frame.image.deviceIndependentSize();
        QRectF target = space == m_frame.space ? current.toPixel(m_frame.extent)
                                               : QRectF(QPointF(0, 0), natural);
        target.translate(m_panOffset);
        // The image of the extent shown is copied pixel for pixel; an older one (the view
        // was zoomed or resized since) is scaled into place until the new one arrives.
        const bool exact = std::abs(target.width() - natural.width()) < 0.5
            && std::abs(target.height() - natural.height()) < 0.5;
        if (exact)
            target = QRectF(QPointF(std::round(target.left()), std::round(target.top())), natural);
        // Magnified this much an old image shows a few of its pixels as blocks, and scaling
        // it costs the user-interface thread as much as a render: the background will do.
        constexpr double MostMagnified = 16;
        if (target.width() > MostMagnified * natural.width()
            || target.height() > MostMagnified * natural.height()) {
            painter.fillRect(viewport, m_frame.background);
        } else {
            // Only what the image leaves uncovered is filled: a full frame is a lot of pixels.
            const QRegion uncovered
                = QRegion(viewport) - QRegion(target.toAlignedRect().adjusted(1, 1, -1, -1));
            for (const QRect &part : uncovered)
                painter.fillRect(part, m_frame.background);
            // Rendered images are opaque: copying them is much cheaper than blending.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            if (exact) {
                painter.drawImage(target.topLeft(), m_frame.image);
            } else {
                // Only the part that lands in the view is scaled.
                const QRectF shown = target.intersected(QRectF(viewport));
                const double sx = m_frame.image.width() / target.width(),
                             sy = m_frame.image.height() / target.height();
                const QRectF source((shown.left() - target.left()) * sx,
                    (shown.top() - target.top()) * sy, shown.width() * sx, shown.height() * sy);
                if (!shown.isEmpty())
                    painter.drawImage(shown, m_frame.image, source);
            }
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    }
    if (m_rubberBand) {
        const QRect band = *m_rubberBand;
        painter.setPen(QPen(QColor(0x20, 0x50, 0xa0), 1, Qt::DashLine));
        painter.setBrush(QColor(0x30, 0x70, 0xd0, 48));
        painter.drawRect(band.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

void ViewCanvas::pressed(const QMouseEvent &event)
{
    m_held = true;
    m_button = event.button();
    m_pressPos = event.position().toPoint();
}

void ViewCanvas::released(const QMouseEvent &event)
{
    if (event.button() == m_button)
        m_held = false;
}

ExtentRect ViewCanvas::dragRectangle(QWidget &widget, const ViewTransform &view)
{
    const QPoint start = m_pressPos;
    QPoint end = start;
    if (m_held) {
        const GlobalDrawPause pause;
        m_rubberBand = QRect(start, start);
        const std::function<void(QPoint)> moved = [&](QPoint at) {
            m_rubberBand = QRect(start, at).normalized();
            widget.update();
        };
        end = trackPointer(widget, m_button, start, moved);
        m_held = false;
        m_rubberBand.reset();
        widget.update();
    }
    return draggedRectangle(view, start, end);
}

QPoint ViewCanvas::pan(QWidget &widget)
{
    if (!m_held)
        return {};
    const QPoint start = m_pressPos;
    QPoint end;
    {
        const GlobalDrawPause pause;
        const std::function<void(QPoint)> moved = [&](QPoint at) {
            m_panOffset = at - start;
            widget.update();
        };
        end = trackPointer(widget, m_button, start, moved);
    }
    m_held = false;
    // The caller moves the extent by the same offset, so the image stays where it was let go.
    m_panOffset = {};
    return end - start;
}

qint32 buttonCode(Qt::MouseButton button) { return static_cast<qint32>(button); }

qint32 shiftMask(Qt::KeyboardModifiers modifiers)
{
    qint32 mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= 1;
    if (modifiers & Qt::ControlModifier)
        mask |= 2;
    if (modifiers & Qt::AltModifier)
        mask |= 4;
    return mask;
}

} // namespace orvada
