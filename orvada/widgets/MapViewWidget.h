#pragma once

#include "ViewWidget.h"
#include "components/Landglass.h"
#include "orvada/model/GeoMap.h"

#include <memory>

class QScrollBar;

namespace orvada {

// The map view: shows one map, its own for the widget's whole life, at that map's visible
// bounds widened to the view's aspect. It is the map's host, so a Redraw of the map's view
// draws it again. GUI thread only.
class MapViewWidget : public ViewWidget<Landglass>, private MapHost
{
    Q_OBJECT

public:
    // Starts with a copy of the built-in start document's focus map.
    explicit MapViewWidget(QWidget *parent = nullptr);
    ~MapViewWidget() override;

    MapRef Map() const override;
    ViewRef View() const override;
    ExtentRect Extent() const override;
    void setExtent(ExtentRect extent) override;
    ExtentRect FullDataExtent() const override;
    void setShowScrollbars(bool show) override;
    void Redraw() override;
    void Pan() override;

    std::shared_ptr<GeoMap> geoMap() const { return m_map; }
    bool showsScrollbars() const { return m_scrollbarsShown; }
    // The part of the widget that shows the map (all of it but the scroll bars), in pixels.
    QRect viewport() const;
    // How the extent lies on the viewport now.
    ViewTransform transform() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void mapRedrawRequested(GeoMap &map) override;
    void mapCleared(GeoMap &map) override;

    RenderJob makeJob() const override;
    void showFrame(const ShownFrame &frame) override;
    void layOutScrollbars();
    void syncScrollbars();
    void scrolled(Qt::Orientation orientation);

    std::shared_ptr<GeoMap> m_map;
    QScrollBar *m_horizontal = nullptr;
    QScrollBar *m_vertical = nullptr;
    bool m_scrollbarsShown = true;
    // What the scroll bars' values mean, fixed when they were last set.
    ExtentRect m_scrollWorld;
    double m_scrollStepsPerUnit = 0;
};

} // namespace orvada
