#pragma once

#include "LoadController.h"
#include "ViewWidget.h"
#include "components/Sheetwell.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"
#include "orvada/render/FrameCache.h"

#include <memory>

namespace orvada {

// The page layout view: shows a part of a printable page whose frames show maps. It is the
// host of its page layout and of every map on it, so a switch of the focus map, a Redraw of
// the page or of a map's view draws the page again (frames unchanged since come from the
// frame cache). LoadDocument first finishes a map view's draw asked for before it, then has
// its LoadController read the document and replaces the layout in one step; a read cancelled
// from its progress box puts the layout it had back. GUI thread only.
class PageLayoutWidget : public ViewWidget<Sheetwell>, private PageLayoutHost, private MapHost
{
    Q_OBJECT

public:
    using DocumentReader = LoadController::DocumentReader;

    // Starts with the built-in start document, showing the whole page.
    explicit PageLayoutWidget(QWidget *parent = nullptr);
    ~PageLayoutWidget() override;

    ViewRef View() const override;
    ElementContainerRef Elements() const override;
    ElementRef ElementByName(QString name) const override;
    ExtentRect Extent() const override;
    void setExtent(ExtentRect extent) override;
    void Pan() override;
    void ZoomToPage() override;
    QVariant IsDocumentValid(QString &path) override;
    void LoadDocument(QString &path) override;

    std::shared_ptr<PageLayout> pageLayout() const { return m_page; }
    bool isLoading() const { return m_load.isReading(); }
    // Where the Cancel button of the progress box was last painted, in widget pixels; empty
    // unless a load runs and its box has shown.
    QRect cancelButtonArea() const { return m_load.cancelButtonArea(); }
    // What the last document read reported without failing (layers left unavailable, data
    // dropped); each is also logged to orvada.widgets.
    QStringList loadWarnings() const { return m_loadWarnings; }
    ViewTransform transform() const override;
    // The images of the frames of the layout shown; a new cache comes with every layout.
    const FrameCache &frameCache() const { return *m_frameCache; }
    // readDocument by default; called on a thread of its own.
    void setDocumentReader(DocumentReader reader) { m_load.setDocumentReader(std::move(reader)); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void focusMapSwitched() override;
    void pageRedrawRequested() override;
    void pageBoundsRequested(ExtentRect bounds) override;
    void mapRedrawRequested(GeoMap &map) override;

    void replaceLayout(DocumentContent content);
    void dropReplacedLayoutCaches();
    void putBackLayout();
    RenderJob makeJob() const override;

    std::shared_ptr<PageLayout> m_page;
    // The part of the page last set, unwidened.
    ExtentRect m_requested;
    LoadController m_load;
    QStringList m_loadWarnings;
    // Of the layout shown; each render holds the one of the layout it renders.
    std::shared_ptr<FrameCache> m_frameCache;
};

} // namespace orvada
