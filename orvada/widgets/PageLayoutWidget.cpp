#include "PageLayoutWidget.h"

#include "DrawCoordinator.h"
#include "LoadProgressBox.h"
#include "MousePointer.h"
#include "PointerTracking.h"
#include "WidgetsLog.h"
#include "orvada/base/MemoryRelease.h"
#include "orvada/base/WorkerPool.h"
#include "orvada/model/Extents.h"
#include "orvada/render/PageRenderer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

namespace orvada {

namespace {

    // The whole page with a small margin around the paper.
    ExtentRect pageWithMargin(const PageLayout &page) { return grown(page.pageExtent(), 0.02); }

} // namespace

// The counts are written by the reader's threads and read by the GUI thread to paint the
// progress; cancelled the other way round. The box is the GUI thread's.
struct PageLayoutWidget::LoadState
{
    std::atomic<int> done { 0 };
    std::atomic<int> total { 0 };
    std::atomic<bool> cancelled { false };
    QElapsedTimer clock;
    LoadProgressBox box;
};

PageLayoutWidget::PageLayoutWidget(QWidget *parent)
    : Sheetwell(parent), m_canvas(SurroundColor),
      m_reader([](const QString &path, const LoadProgress &progress,
                   const std::atomic<bool> &cancelled) {
          return readDocument(path, progress, &cancelled);
      }),
      m_frameCache(std::make_shared<FrameCache>())
{
    // Layouts of any size come and go here for the process's whole life.
    keepFreedMemoryReturnable();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    DocumentContent start = readBuiltinStartDocument();
    m_page = std::move(start.page);
    m_page->setHost(this, this);
    m_requested = pageWithMargin(*m_page);

    m_draws = std::make_unique<DrawScheduler>([this] { return makeJob(); });
    m_drawMembership.emplace(*m_draws, AtLoad::Hold);
    connect(m_draws.get(), &DrawScheduler::began, this, [this] { emit BeforeDraw(0); });
    connect(m_draws.get(), &DrawScheduler::frameReady, this, [this](const ShownFrame &frame) {
        m_canvas.setFrame(frame);
        // On screen before AfterDraw tells the program the draw has ended.
        repaint();
    });
    connect(m_draws.get(), &DrawScheduler::ended, this, [this] { emit AfterDraw(0); });
    m_draws->request();
}

PageLayoutWidget::~PageLayoutWidget()
{
    m_drawMembership.reset();
    m_draws->shutDown();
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
    m_draws->request();
}

void PageLayoutWidget::Pan()
{
    const ViewTransform start = transform();
    const QPoint offset = m_canvas.pan(*this);
    m_requested = pannedExtent(m_requested, start, offset);
    update();
    m_draws->request();
}

ExtentRect PageLayoutWidget::DragRectangle() { return m_canvas.dragRectangle(*this, transform()); }

void PageLayoutWidget::ZoomToPage()
{
    m_requested = pageWithMargin(*m_page);
    update();
    m_draws->request();
}

void PageLayoutWidget::setMousePointer(qint32 pointer) { applyMousePointer(*this, pointer); }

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
    std::optional<DocumentContent> content = readWithProgress(path);
    if (!content) {
        putBackLayout();
        return;
    }
    m_loadWarnings = content->warnings;
    for (const QString &warning : std::as_const(m_loadWarnings))
        qCWarning(widgetsLog).noquote() << warning;
    replaceLayout(std::move(*content));
}

std::optional<DocumentContent> PageLayoutWidget::readWithProgress(const QString &path)
{
    auto state = std::make_shared<LoadState>();
    state->clock.start();
    m_loading = state;
    update();

    std::optional<DocumentContent> content;
    std::exception_ptr error;
    const LoadProgress progress = [state](int done, int total) {
        state->done.store(done);
        state->total.store(total);
    };
    // The window goes on repainting (the progress too) but takes no input until the read ends:
    // input is dropped, not held back to be delivered after the load. Only the progress box's
    // Cancel button sees the mouse.
    const AllInputBlocker blocker(
        [this](QObject *receiver, QEvent *event) { loadInput(receiver, event); });
    QEventLoop loop;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [this] { update(); });
    ticker.start(50);
    markWorkersUnused();
    // A standard thread, joined below: the join is what hands the result over, in a way that
    // ThreadSanitizer can check.
    std::thread reader([&, read = m_reader] {
        try {
            content = read(path, progress, state->cancelled);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    reader.join();
    // What the engine's threads keep for a read (a PROJ context and GDAL's state for each)
    // goes with them where the layout shown has no use for it: a read that brings no layout
    // leaves no thread its state, one that does leaves it to the threads it used (a fresh
    // process showing the document would have set up as much), and the others let go of
    // what they kept from reads before.
    if (state->cancelled.load() || error || !content || !content->page)
        renewWorkers();
    else
        renewUnusedWorkers();
    m_loading.reset();
    update();

    // Whatever a cancelled read came to, complete or not, failed or not, is dropped: the user
    // asked for the layout there was and has been told it is coming back.
    if (state->cancelled.load())
        return std::nullopt;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const RuntimeError &) {
            throw;
        } catch (...) {
            const QString why = errorTextOf(std::current_exception()).description;
            throw RuntimeError(ErrorNumber::DocumentUnreadable,
                path + QStringLiteral(": ")
                    + (why.isEmpty() ? QStringLiteral("cannot be read") : why));
        }
    }
    if (!content || !content->page)
        throw RuntimeError(
            ErrorNumber::DocumentUnreadable, path + QStringLiteral(": holds no page layout"));
    return std::move(*content);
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
    m_draws->request();
}

void PageLayoutWidget::loadInput(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!m_loading
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseMove))
        return;
    // What the window system sends comes to the window first, and stops there; an event sent
    // to this widget itself comes here.
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    QPoint at;
    if (receiver == this)
        at = mouse->position().toPoint();
    else if (receiver == static_cast<QObject *>(window()->windowHandle()))
        at = mapFrom(window(), mouse->position()).toPoint();
    else
        return;
    LoadProgressBox &box = m_loading->box;
    if (box.mouseEvent(type, mouse->button(), at))
        m_loading->cancelled.store(true);
    if (box.needsRepaint())
        update();
}

QRect PageLayoutWidget::cancelButtonArea() const
{
    return m_loading ? m_loading->box.buttonArea() : QRect();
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
    m_draws->request();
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

RenderJob PageLayoutWidget::makeJob()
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

bool PageLayoutWidget::event(QEvent *event)
{
    // Moved to a screen of another pixel density: the image is drawn again to match it.
    if (event->type() == QEvent::ScreenChangeInternal && !m_canvas.frame().isNull()
        && m_canvas.frame().image.devicePixelRatio() != devicePixelRatioF())
        m_draws->request();
    return Sheetwell::event(event);
}

void PageLayoutWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_canvas.paint(painter, rect(), transform(), QString());
    if (m_loading) {
        m_loading->box.paint(painter, *this, m_loading->done.load(), m_loading->total.load(),
            m_loading->clock.elapsed());
    }
}

void PageLayoutWidget::resizeEvent(QResizeEvent *) { m_draws->request(); }

void PageLayoutWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    m_canvas.pressed(*event);
    const QPoint at = event->position().toPoint();
    const QPointF page = transform().toWorld(event->position());
    emit MouseDown(buttonCode(event->button()), shiftMask(event->modifiers()), at.x(), at.y(),
        page.x(), page.y());
}

void PageLayoutWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_canvas.released(*event);
}

void PageLayoutWidget::focusMapSwitched()
{
    // The focus mark moves to the new map's frame.
    m_draws->request();
    emit FocusMapSwitched();
}

void PageLayoutWidget::pageRedrawRequested() { m_draws->request(); }

void PageLayoutWidget::pageBoundsRequested(ExtentRect bounds)
{
    // Shown from the next draw on, as for a map's visible bounds.
    m_requested = extentToKeep(bounds, Extent());
}

void PageLayoutWidget::mapRedrawRequested(GeoMap &map)
{
    // Only that map's frames render again; the others come from the cache.
    m_frameCache->invalidate(map.revision());
    m_draws->request();
}

} // namespace orvada
