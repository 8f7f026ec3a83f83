#include "PageLayoutWidget.h"

#include "StartDocument.h"
#include "WidgetsLog.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/model/Extents.h"
#include "orvada/render/PageRenderer.h"

#include <QPainter>

namespace orvada {

namespace {

    // The whole page with a small margin around the paper.
    ExtentRect pageWithMargin(const PageLayout &page) { return grown(page.pageExtent(), 0.02); }

} // namespace

PageLayoutWidget::PageLayoutWidget(QWidget *parent)
    : ViewWidget(parent, SurroundColor, AtLoad::Hold), m_load(*this),
      m_frameCache(std::make_shared<FrameCache>())
{
    // Layouts of any size come and go here for the process's whole life.
    keepFreedMemoryReturnable();
    m_page = startLayoutCopy();
    m_page->setHost(this, this);
    m_requested = pageWithMargin(*m_page);
    requestDraw();
}

PageLayoutWidget::~PageLayoutWidget()
{
    stopDrawing();
    m_page->setHost(nullptr, nullptr);
}

ViewRef PageLayoutWidget::View() const { return m_page; }

ElementContainerRef PageLayoutWidget::Elements() const { return m_page->Elements(); }

ElementRef PageLayoutWidget::ElementByName(QString name) const
{
    return m_page->elementByName(name);
}

ExtentRect PageLayoutWidget::Extent() const
{
    const double aspect = height() > 0 ? double(width()) / height() : 0;
    return shownExtent(m_requested, aspect);
}

void PageLayoutWidget::setExtent(ExtentRect extent)
{
    requireValid(extent);
    m_requested = extentToKeep(extent, Extent());
    update();
    requestDraw();
}

void PageLayoutWidget::Pan()
{
    const ViewTransform start = transform();
    const QPoint offset = m_canvas.pan(*this);
    m_requested = pannedExtent(m_requested, start, offset);
    update();
    requestDraw();
}

void PageLayoutWidget::ZoomToPage()
{
    m_requested = pageWithMargin(*m_page);
    update();
    requestDraw();
}

QVariant PageLayoutWidget::IsDocumentValid(QString &path)
{
    QString why;
    bool valid = false;
    try {
        valid = validateDocument(path, &why);
    } catch (...) {
        // The check must answer, not fail, whatever the file holds.
        valid = false;
        why = path + QStringLiteral(": ") + errorTextOf(std::current_exception()).description;
    }
    if (!valid) {
        qCWarning(widgetsLog).noquote()
            << (why.isEmpty() ? path + QStringLiteral(": not a valid map document") : why);
    }
    return QVariant(valid);
}

void PageLayoutWidget::LoadDocument(QString &path)
{
    // No draw of either view begins or ends inside this call, the LayoutReplaced handler's
    // calls included; what they ask for is drawn from the event loop afterwards. But for a map
    // view's draw asked for before this call: it ends now, on the document it was asked for,
    // so that a write-back its AfterDraw carries lands on the map it was meant for and not on
    // the new focus map. The page's own pending draw stays held, so no copy of the old focus
    // map reaches the map view.
    const LoadDrawPause pause;
    std::optional<DocumentContent> content = m_load.read(path);
    if (!content) {
        putBackLayout();
        return;
    }
    m_loadWarnings = content->warnings;
    replaceLayout(std::move(*content));
}

void PageLayoutWidget::putBackLayout()
{
    // A cancelled load is no failure: the layout there was replaces itself, as it was (its
    // maps, their bounds, its focus map, the part of the page shown, the image on screen), and
    // the program hears of it as of any replacement, so that it lists the maps again and fills
    // the map view it emptied for the load. The warnings are still those of this layout's read.
    // What is kept for this layout stays; what the cancelled read freed goes back.
    giveBackFreedMemory();
    update();
    emit LayoutReplaced(QVariant());
    requestDraw();
}

void PageLayoutWidget::replaceLayout(DocumentContent content)
{
    // One step: the old layout lets go of its maps before the new one takes over.
    m_page->setHost(nullptr, nullptr);
    m_page = std::move(content.page);
    m_page->setHost(this, this);
    dropReplacedLayoutCaches();
    m_requested = pageWithMargin(*m_page);
    m_canvas.dropFrame();
    update();
    emit LayoutReplaced(QVariant());
    requestDraw();
}

void PageLayoutWidget::dropReplacedLayoutCaches()
{
    // The one place where what was kept for the layout replaced goes: the images of its
    // frames (a render of it still winding down fills the old cache, which goes with that
    // render) and every cache of the engine, which was sized for it. The memory freed then
    // goes back to the system.
    m_frameCache = std::make_shared<FrameCache>();
    releaseLayoutCaches();
}

ViewTransform PageLayoutWidget::transform() const
{
    return ViewTransform(Extent(), size(), YAxis::Down);
}

RenderJob PageLayoutWidget::makeJob() const
{
    RenderJob job;
    job.extent = Extent();
    job.background = SurroundColor;
    const PageRenderRequest request { PageSnapshot::of(*m_page), job.extent,
        size().expandedTo(QSize(1, 1)), devicePixelRatioF() };
    job.render = [request, cache = m_frameCache](const std::atomic<bool> &cancel) {
        return renderPage(request, &cancel, cache.get());
    };
    return job;
}

void PageLayoutWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_canvas.paint(painter, rect(), transform(), QString());
    m_load.paintProgress(painter);
}

void PageLayoutWidget::resizeEvent(QResizeEvent *) { requestDraw(); }

void PageLayoutWidget::focusMapSwitched()
{
    // The focus mark moves to the new map's frame.
    requestDraw();
    emit FocusMapSwitched();
}

void PageLayoutWidget::pageRedrawRequested() { requestDraw(); }

void PageLayoutWidget::pageBoundsRequested(ExtentRect bounds)
{
    // Shown from the next draw on, as for a map's visible bounds.
    m_requested = extentToKeep(bounds, Extent());
}

void PageLayoutWidget::mapRedrawRequested(GeoMap &map)
{
    // Only that map's frames render again; the others come from the cache.
    m_frameCache->invalidate(map.revision());
    requestDraw();
}

} // namespace orvada
