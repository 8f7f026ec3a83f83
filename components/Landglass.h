#pragma once

#include "ExtentRect.h"
#include "Map.h"
#include "View.h"

#include <QWidget>

namespace orvada {

// The map view component: shows one map. Draws are asynchronous: a call that changes what
// it shows schedules a draw, which raises BeforeDraw and AfterDraw from the event loop,
// never nested inside a call. GUI thread only.
class Landglass : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The very map it shows; never none.
    virtual MapRef Map() const = 0;
    virtual ViewRef View() const = 0;

    // The rectangle last set, widened about its centre to the view's aspect.
    virtual ExtentRect Extent() const = 0;
    virtual void setExtent(ExtentRect extent) = 0;
    virtual ExtentRect FullDataExtent() const = 0;

    virtual void setShowScrollbars(bool show) = 0;
    // 0 the default pointer, 11 the hourglass.
    virtual void setMousePointer(qint32 pointer) = 0;

    virtual void Redraw() = 0;
    // Both keep control until the mouse button is released.
    virtual void Pan() = 0;
    virtual ExtentRect DragRectangle() = 0;

signals:
    // button: 1 left, 2 right, 4 middle; shift: a bit mask; x, y in pixels; mapX, mapY in
    // map units.
    void MouseDown(qint32 button, qint32 shift, qint32 x, qint32 y, double mapX, double mapY);
    void BeforeDraw(qint32 display);
    void AfterDraw(qint32 display);
};

} // namespace orvada
