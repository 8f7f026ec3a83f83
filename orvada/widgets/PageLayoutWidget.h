#pragma once

#include "DrawCoordinator.h"
#include "DrawScheduler.h"
#include "ViewCanvas.h"
#include "components/Sheetwell.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/FrameCache.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvada {

// The page layout view: shows a part of a printable page whose frames show maps. It is the
// host of its page layout and of every map on it, so a switch of the focus map, a Redraw of
// the page or of a map's view draws the page again (frames unchanged since come from the
// frame cache). LoadDocument first finishes a map view's draw asked for before it, then reads
// on a thread of its own and replaces the layout in one step; the read can be cancelled from
// the Cancel button of its progress box, which puts the layout it had back. GUI thread only.
class PageLayoutWidget : public Sheetwell, private PageLayoutHost, private MapHost
{
    Q_OBJECT

public:
    // cancelled is set from the progress box: a reader stops as soon as it can, and what it
    // returns then, or throws, is dropped.
    using DocumentReader = std::function<DocumentContent(
        const QString &path, const LoadProgress &progress, const std::atomic<bool> &cancelled)>;

    // Starts with the built-in start document, showing the whole page.
    explicit PageLayoutWidget(QWidget *parent = nullptr);
    ~PageLayoutWidget() override;

    ViewRef View() const override;
    ElementContainerRef Elements() const override;
    ElementRef ElementByName(QString name) const override;
    ExtentRect Extent() const override;
    void setExtent(ExtentRect extent) override;
    void Pan() override;
    ExtentRect DragRectangle() override;
    void ZoomToPage() override;
    void setMousePointer(qint32 pointer) override;
    QVariant IsDocumentValid(QString &path) override;
    void LoadDocument(QString &path) override;

    std::shared_ptr<PageLayout> pageLayout() const { return m_page; }
    // Between BeforeDraw and AfterDraw.
    bool isDrawing() const { return m_draws->isDrawing(); }
    // A draw is asked for or under way.
    bool isDrawPending() const { return m_draws->isBusy(); }
    bool isLoading() const { return m_loading != nullptr; }
    // Where the Cancel button of the progress box was last painted, in widget pixels; empty
    // unless a load runs and its box has shown.
    QRect cancelButtonArea() const;
    const ShownFrame &shownFrame() const { return m_canvas.frame(); }
    // Why the last render failed while the image before it stays shown; empty once a render
    // has succeeded since.
    QString renderFailure() const { return m_draws->failure(); }
    // What the last document read reported without failing (layers left unavailable, data
    // dropped); each is also logged to orvada.widgets.
    QStringList loadWarnings() const { return m_loadWarnings; }
    ViewTransform transform() const;
    // The images of the frames of the layout shown; a new cache comes with every layout.
    const FrameCache &frameCache() const { return *m_frameCache; }
    // readDocument by default; called on a worker thread.
    void setDocumentReader(DocumentReader reader) { m_reader = std::move(reader); }
    void setRenderHook(DrawScheduler::WorkerHook hook) { m_draws->setWorkerHook(std::move(hook)); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct LoadState;

    void focusMapSwitched() override;
    void pageRedrawRequested() override;
    void pageBoundsRequested(ExtentRect bounds) override;
    void mapRedrawRequested(GeoMap &map) override;

    // None when the read was cancelled.
    std::optional<DocumentContent> readWithProgress(const QString &path);
    void replaceLayout(DocumentContent content);
    void dropReplacedLayoutCaches();
    void putBackLayout();
    void loadInput(QObject *receiver, QEvent *event);
    RenderJob makeJob();

    std::shared_ptr<PageLayout> m_page;
    // The part of the page last set, unwidened.
    ExtentRect m_requested;
    ViewCanvas m_canvas;
    DocumentReader m_reader;
    std::shared_ptr<LoadState> m_loading;
    QStringList m_loadWarnings;
    // Of the layout shown; each render holds the one of the layout it renders.
    std::shared_ptr<FrameCache> m_frameCache;
    std::unique_ptr<DrawScheduler> m_draws;
    std::optional<DrawMembership> m_drawMembership;
};

} // namespace orvada
