#pragma once

#include "DrawScheduler.h"
#include "ViewGeometry.h"

#include <QPoint>
#include <QRect>
#include <optional>

class QMouseEvent;
class QPainter;
class QWidget;

namespace orvada {

// What the two view widgets share: the image shown and how it is painted, and the mouse
// gestures over it (the press the program reacts to, the dragged rectangle, the pan). Owned
// by its widget; GUI thread only.
class ViewCanvas
{
public:
    // Painted where no image covers the view.
    explicit ViewCanvas(QColor emptyColor);

    const ShownFrame &frame() const { return m_frame; }
    void setFrame(const ShownFrame &frame) { m_frame = frame; }
    void dropFrame() { m_frame = {}; }

    // The last image placed where its extent lies in the current view (moved with the mouse
    // while a pan runs), the rubber band over it. The viewport starts at the widget's corner.
    void paint(QPainter &painter, const QRect &viewport, const ViewTransform &current) const;

    // A press over the widget: remembered so that a gesture started from the program's
    // MouseDown handler knows where and with which button it began.
    void pressed(const QMouseEvent &event);
    void released(const QMouseEvent &event);
    bool isButtonHeld() const { return m_held; }
    QPoint pressPosition() const { return m_pressPos; }

    // Follow the held button until it is released (both return at once when none is held).
    // No draw begins or ends meanwhile. The rectangle is in world units of view.
    ExtentRect dragRectangle(QWidget &widget, const ViewTransform &view);
    // The offset in pixels by which the image was dragged.
    QPoint pan(QWidget &widget);

private:
    QColor m_emptyColor;
    ShownFrame m_frame;
    bool m_held = false;
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_pressPos;
    QPoint m_panOffset;
    std::optional<QRect> m_rubberBand;
};

// The codes of the press the program gets: button 1 left, 2 right, 4 middle (others as Qt
// numbers them); shift a mask of 1 Shift, 2 Ctrl, 4 Alt.
qint32 buttonCode(Qt::MouseButton button);
qint32 shiftMask(Qt::KeyboardModifiers modifiers);

} // namespace orvada
