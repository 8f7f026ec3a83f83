#pragma once

#include "DrawCoordinator.h"
#include "DrawScheduler.h"
#include "ViewCanvas.h"

#include <QColor>
#include <memory>
#include <optional>

class QEvent;
class QMouseEvent;

namespace orvada {

// What both view widgets are made of beside what they show: a view of the component contract
// Contract (Landglass or Sheetwell) whose draws run through a DrawScheduler that takes part in
// the process's draw coordination, and whose image and gestures are a ViewCanvas's. A press
// is told to the program as MouseDown, at the point under the mouse in the view's units, and
// DragRectangle follows it; a move to a screen of another pixel density draws again. The view
// makes each render's job and says how its extent lies on it. GUI thread only.
template <class Contract> class ViewWidget : public Contract
{
public:
    ~ViewWidget() override;

    // 0 the default pointer, 11 the hourglass.
    void setMousePointer(qint32 pointer) override;
    // Follows the button held since the last press until it is released; the rectangle is in
    // the view's units.
    ExtentRect DragRectangle() override;

    // Between BeforeDraw and AfterDraw.
    bool isDrawing() const { return m_draws->isDrawing(); }
    // A draw is asked for or under way.
    bool isDrawPending() const { return m_draws->isBusy(); }
    // The image of the draw under way has come and waits to be shown, as it does while the
    // process's draws are paused.
    bool isFrameWaiting() const { return m_draws->isFrameWaiting(); }
    // The image shown now; null until the first draw of what is shown has ended.
    const ShownFrame &shownFrame() const { return m_canvas.frame(); }
    // Why the last render failed while the image before it stays shown; empty once a render
    // has succeeded since.
    QString renderFailure() const { return m_draws->failure(); }
    void setRenderHook(DrawScheduler::WorkerHook hook) { m_draws->setWorkerHook(std::move(hook)); }
    // How the extent lies on the part of the widget that shows it now.
    virtual ViewTransform transform() const = 0;

protected:
    // emptyColor is painted where no image covers the view; atLoad says what a document load
    // does with this view's draw.
    ViewWidget(QWidget *parent, QColor emptyColor, AtLoad atLoad);

    // Taken on the GUI thread when a render starts.
    virtual RenderJob makeJob() const = 0;
    // The image of a draw, shown before the draw's AfterDraw.
    virtual void showFrame(const ShownFrame &frame);
    // Stops the draws: from the destructor of the view, before anything makeJob reads goes.
    void stopDrawing();
    void requestDraw() { m_draws->request(); }

    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    ViewCanvas m_canvas;

private:
    std::unique_ptr<DrawScheduler> m_draws;
    std::optional<DrawMembership> m_drawMembership;
};

} // namespace orvada
