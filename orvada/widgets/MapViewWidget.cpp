/*
 * Shows a map at the visible bounds the map itself stores, widened to the shape of the viewport.
 * Changing the extent, panning and scrolling all write those bounds, repaint at once with the
 * image already on the canvas, and request a draw. When the draw starts, makeJob takes a snapshot
 * for the worker, and showFrame later receives the image. The scroll bars follow the extent
 * through syncScrollbars and feed user movement back through scrolled, both relying on the same
 * stored scale.
 */
#include "MapViewWidget.h"

#include "StartDocument.h"
#include "orvada/model/Extents.h"
#include "orvada/render/MapRenderer.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <cmath>

namespace orvada {

namespace {

    // Scroll bar values are ints: the steps per map unit are capped so the range fits.
    constexpr double MaxScrollSteps = 1e8;

} // namespace

MapViewWidget::MapViewWidget(QWidget *parent)
    : ViewWidget(parent, Qt::white, AtLoad::Finish), m_map(startMapCopy())
{
    m_map->setHost(this);

    m_horizontal = new QScrollBar(Qt::Horizontal, this);
    m_vertical = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar *bar : { m_horizontal, m_vertical }) {
        // The view stands in the focus order; its scroll bars do not.
        bar->setFocusPolicy(Qt::NoFocus);
        connect(
            bar, &QScrollBar::valueChanged, this, [this, bar] { scrolled(bar->orientation()); });
    }

    layOutScrollbars();
    syncScrollbars();
    requestDraw();
}

MapViewWidget::~MapViewWidget()
{
    // Drawing ends first, while the overrides and members a draw uses still exist. The map is
    // shared and may outlive the widget, so it must then forget its host.
    stopDrawing();
    m_map->setHost(nullptr);
}

MapRef MapViewWidget::Map() const { return m_map; }

ViewRef MapViewWidget::View() const { return m_map; }

ExtentRect MapViewWidget::Extent() const
{
    const QRect area = viewport();
    // The cast keeps the fraction: 800 by 600 gives 1.33, not 1. A viewport without height passes
    // 0 instead of dividing by zero.
    const double aspect = area.height() > 0 ? double(area.width()) / area.height() : 0;
    return shownExtent(m_map->visibleBounds(), aspect);
}

void MapViewWidget::setExtent(ExtentRect extent)
{
    requireValid(extent);
    // The map keeps the rectangle as set; the view widens it only to show it, so reading it
    // back and setting it again never makes it creep.
    m_map->setVisibleBounds(extentToKeep(extent, Extent()));
    syncScrollbars();
    update();
    requestDraw();
}

ExtentRect MapViewWidget::FullDataExtent() const
{
    return m_map->hasData() ? m_map->dataExtent() : Extent();
}

void MapViewWidget::setShowScrollbars(bool show)
{
    if (show == m_scrollbarsShown)
        return;
    m_scrollbarsShown = show;
    layOutScrollbars();
    syncScrollbars();
    // The map's part of the widget changed size.
    update();
    requestDraw();
}

void MapViewWidget::Redraw() { requestDraw(); }

void MapViewWidget::Pan()
{
    // Taken before the drag, so the pixel offset is converted at the scale the drag started from.
    const ViewTransform start = transform();
    const QPoint offset = m_canvas.pan(*this);
    m_map->setVisibleBounds(pannedExtent(m_map->visibleBounds(), start, offset));
    syncScrollbars();
    update();
    requestDraw();
}

QRect MapViewWidget::viewport() const
{
    if (!m_scrollbarsShown)
        return rect();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A widget smaller than a bar gets an empty viewport, not a negative one. With bars 16 pixels
    // thick, 500 by 300 leaves 484 by 284.
    return QRect(0, 0, std::max(0, width() - extent), std::max(0, height() - extent));
}

ViewTransform MapViewWidget::transform() const
{
    return ViewTransform(Extent(), viewport().size(), YAxis::Up);
}

void MapViewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = viewport();
    m_canvas.paint(painter, area, transform(), m_map->crs());
    // Fills the corner where the bars meet. QRect::right() is the last pixel inside, hence the +
    // 1; the excess size is clipped by the widget.
    if (m_scrollbarsShown)
        painter.fillRect(QRect(area.right() + 1, area.bottom() + 1, width(), height()),
            palette().color(QPalette::Window));
}

void MapViewWidget::resizeEvent(QResizeEvent *)
{
    layOutScrollbars();
    syncScrollbars();
    requestDraw();
}

void MapViewWidget::mapRedrawRequested(GeoMap &) { requestDraw(); }

void MapViewWidget::mapCleared(GeoMap &)
{
    m_canvas.dropFrame();
    update();
    // A render under way shows the old content: it starts again on the emptied map.
    if (isDrawing())
        requestDraw();
}

RenderJob MapViewWidget::makeJob() const
{
    RenderJob job;
    job.extent = Extent();
    job.background = m_map->background();
    job.space = m_map->crs();
    // The size is raised to at least one pixel each way, since the viewport can be empty.
    const MapRenderRequest request { MapSnapshot::of(*m_map), job.extent,
        viewport().size().expandedTo(QSize(1, 1)), devicePixelRatioF() };
    job.render = [request](const std::atomic<bool> &cancel) { return renderMap(request, &cancel); };
    return job;
}

void MapViewWidget::showFrame(const ShownFrame &frame)
{
    m_canvas.setFrame(frame);
    // The map's data may have changed since the bars were last set, and with it the span they
    // cover.
    syncScrollbars();
    // On screen before AfterDraw tells the program the draw has ended.
    repaint();
}

void MapViewWidget::layOutScrollbars()
{
    m_horizontal->setVisible(m_scrollbarsShown);
    m_vertical->setVisible(m_scrollbarsShown);
    if (!m_scrollbarsShown)
        return;
    const QRect area = viewport();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    m_horizontal->setGeometry(0, area.height(), area.width(), extent);
    m_vertical->setGeometry(area.width(), 0, extent, area.height());
}

void MapViewWidget::syncScrollbars()
{
    if (!m_scrollbarsShown)
        return;
    const ExtentRect view = Extent();
    const QRect area = viewport();
    if (view.width() <= 0 || view.height() <= 0 || area.isEmpty())
        return;
    // The bars span the data and the view, whichever reaches further.
    const ExtentRect world = m_map->hasData() ? united(view, m_map->dataExtent()) : view;
    // One step is one pixel unless the cap applies: 500 pixels showing 100 units give 5 steps per
    // unit, while a world 1e9 units wide allows only 0.1.
    const double perUnit = std::min(
        area.width() / view.width(), MaxScrollSteps / std::max(world.width(), world.height()));
    m_scrollWorld = world;
    m_scrollStepsPerUnit = perUnit;
    auto steps = [perUnit](double units) { return int(std::lround(units * perUnit)); };

    // Without the blockers, setting a value would call scrolled, which moves the bounds by the
    // rounding error and requests another draw, possibly after every frame.
    const QSignalBlocker blockHorizontal(m_horizontal);
    const QSignalBlocker blockVertical(m_vertical);
    m_horizontal->setRange(0, steps(world.width() - view.width()));
    m_horizontal->setPageStep(std::max(1, steps(view.width())));
    m_horizontal->setSingleStep(std::max(1, steps(view.width()) / 20));
    m_horizontal->setValue(steps(view.xMin() - world.xMin()));
    m_vertical->setRange(0, steps(world.height() - view.height()));
    m_vertical->setPageStep(std::max(1, steps(view.height())));
    m_vertical->setSingleStep(std::max(1, steps(view.height()) / 20));
    // Map y grows upwards but the bar's value grows downwards, so it counts from the top: world
    // top 100, view top 80 and 5 steps per unit give 100.
    m_vertical->setValue(steps(world.yMax() - view.yMax()));
}

void MapViewWidget::scrolled(Qt::Orientation orientation)
{
    // The scale stays 0 until syncScrollbars has first succeeded, and dividing by it would be
    // meaningless.
    if (m_scrollStepsPerUnit <= 0)
        return;
    const ExtentRect view = Extent();
    double dx = 0;
    double dy = 0;
    if (orientation == Qt::Horizontal)
        dx = m_scrollWorld.xMin() + m_horizontal->value() / m_scrollStepsPerUnit - view.xMin();
    else
        dy = m_scrollWorld.yMax() - m_vertical->value() / m_scrollStepsPerUnit - view.yMax();
    // The stored bounds are shifted, not replaced by the widened extent, so scrolling never
    // enlarges them. At 5 steps per unit, value 250 in a world starting at 0 means a left edge of
    // 50; a view at 40 moves by 10.
    m_map->setVisibleBounds(translated(m_map->visibleBounds(), dx, dy));
    update();
    requestDraw();
}

} // namespace orvada
