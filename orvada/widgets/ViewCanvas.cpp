#include "ViewCanvas.h"

#include "PointerTracking.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <cmath>

namespace orvada {

ViewCanvas::ViewCanvas(QColor emptyColor) : m_emptyColor(emptyColor) { }

void ViewCanvas::paint(QPainter &painter, const QRect &viewport, const ViewTransform &current) const
{
    painter.save();
    painter.setClipRect(viewport);
    if (m_frame.isNull()) {
        painter.fillRect(viewport, m_emptyColor);
    } else {
        painter.fillRect(viewport, m_frame.background);
        QRectF target = current.toPixel(m_frame.extent).translated(m_panOffset);
        const QSizeF natural = m_frame.image.deviceIndependentSize();
        // The image of the extent shown is copied pixel for pixel; an older one (the view
        // was zoomed or resized since) is scaled into place until the new one arrives.
        if (std::abs(target.width() - natural.width()) < 0.5
            && std::abs(target.height() - natural.height()) < 0.5) {
            painter.drawImage(
                QPointF(std::round(target.left()), std::round(target.top())), m_frame.image);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(target, m_frame.image);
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
        const DrawPause pause;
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
        const DrawPause pause;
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
