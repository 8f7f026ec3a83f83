/*
 * Connects a view's draw scheduler to its canvas, and both to the program's signals. A draw goes
 * out as BeforeDraw when it begins, its image reaches the canvas through showFrame, and its end
 * goes out as AfterDraw. A mouse press is recorded in the canvas and then told as MouseDown, whose
 * handler may start a gesture from it.
 */
#include "ViewWidget.h"

#include "MousePointer.h"
#include "components/Landglass.h"
#include "components/Sheetwell.h"

#include <QMouseEvent>

namespace orvada {

template <class Contract>
ViewWidget<Contract>::ViewWidget(QWidget *parent, QColor emptyColor, AtLoad atLoad)
    : Contract(parent), m_canvas(emptyColor),
      m_draws(std::make_unique<DrawScheduler>([this] { return makeJob(); }))
{
    this->setFocusPolicy(Qt::StrongFocus);
    this->setAttribute(Qt::WA_OpaquePaintEvent);
    m_drawMembership.emplace(*m_draws, atLoad);
    QObject::connect(
        m_draws.get(), &DrawScheduler::began, this, [this] { emit this->BeforeDraw(0); });
    QObject::connect(m_draws.get(), &DrawScheduler::frameReady, this,
        [this](const ShownFrame &frame) { showFrame(frame); });
    QObject::connect(
        m_draws.get(), &DrawScheduler::ended, this, [this] { emit this->AfterDraw(0); });
}

// The derived part is gone by now, and its makeJob with it, so a derived destructor has to call
// stopDrawing() itself; this call then repeats it.
template <class Contract> ViewWidget<Contract>::~ViewWidget() { stopDrawing(); }

template <class Contract> void ViewWidget<Contract>::setMousePointer(qint32 pointer)
{
    applyMousePointer(*this, pointer);
}

template <class Contract> ExtentRect ViewWidget<Contract>::DragRectangle()
{
    return m_canvas.dragRectangle(*this, transform());
}

template <class Contract> void ViewWidget<Contract>::stopDrawing()
{
    m_drawMembership.reset();
    m_draws->shutDown();
}

template <class Contract> void ViewWidget<Contract>::showFrame(const ShownFrame &frame)
{
    m_canvas.setFrame(frame);
    // On screen before AfterDraw tells the program the draw has ended.
    this->repaint();
}

template <class Contract> bool ViewWidget<Contract>::event(QEvent *event)
{
    // Moved to a screen of another pixel density: the image is drawn again to match it.
    if (event->type() == QEvent::ScreenChangeInternal && !m_canvas.frame().isNull()
        && m_canvas.frame().image.devicePixelRatio() != this->devicePixelRatioF())
        m_draws->request();
    return Contract::event(event);
}

template <class Contract> void ViewWidget<Contract>::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Recorded before the emit below: a handler that calls DragRectangle tracks the mouse inside
    // that emit, which then returns only once the tracking has ended.
    m_canvas.pressed(*event);
    const QPoint at = event->position().toPoint();
    const QPointF world = transform().toWorld(event->position());
    emit this->MouseDown(buttonCode(event->button()), shiftMask(event->modifiers()), at.x(), at.y(),
        world.x(), world.y());
}

// The tracking loop swallows the release that ends a gesture, so this one sees releases outside a
// gesture.
template <class Contract> void ViewWidget<Contract>::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_canvas.released(*event);
}

// The member definitions live in this source file, so each contract used needs its own
// instantiation here.
template class ViewWidget<Landglass>;
template class ViewWidget<Sheetwell>;

} // namespace orvada
