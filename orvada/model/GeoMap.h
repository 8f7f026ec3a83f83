#pragma once

#include "Layer.h"
#include "components/Map.h"
#include "components/View.h"

#include <QColor>
#include <vector>

namespace orvada {

class ElementList;
class GeoMap;

// Whoever shows a map: a map view widget, or a page layout that shows it in a frame. Told when
// the map's view is asked to redraw.
class MapHost
{
public:
    virtual void mapRedrawRequested(GeoMap &map) = 0;
    // The map's view was cleared: what shows its old content should stop showing it.
    virtual void mapCleared(GeoMap &map) { Q_UNUSED(map) }

protected:
    ~MapHost() = default;
};

// A map: name, coordinate system, layers, visible bounds, background and graphic elements,
// its content; plus its tie to the host that shows it, which is not content. Every map can
// be taken as a View. Owned through shared pointers; GUI thread only.
class GeoMap : public Map, public View, public std::enable_shared_from_this<GeoMap>
{
public:
    static std::shared_ptr<GeoMap> create(const QString &name = {});
    ~GeoMap() override;

    // Content.
    QString name() const { return m_name; }
    void setName(const QString &name);
    // Any definition PROJ takes: "EPSG:4326", a PROJ string or WKT.
    QString crs() const { return m_crs; }
    void setCrs(const QString &crs);
    const std::vector<Layer> &layers() const { return m_layers; }
    void setLayers(std::vector<Layer> layers);
    void addLayer(Layer layer);
    // The rectangle of the map that its frame shows, unwidened. Throws for an invalid one.
    ExtentRect visibleBounds() const { return m_visibleBounds; }
    void setVisibleBounds(ExtentRect bounds);
    QColor background() const { return m_background; }
    void setBackground(QColor color);
    std::shared_ptr<ElementList> graphics() const { return m_graphics; }

    // The bounds of all available layers' data (features, and rasters whose cells the load
    // placed in the map's coordinate system); false when there is none.
    bool hasData() const;
    ExtentRect dataExtent() const;

    // Changes with every change of content (its graphics included), so caches can tell a map
    // has changed.
    quint64 revision() const;
    void touch();

    // A new map holding a deep copy of the content (feature data shared), with no host.
    std::shared_ptr<GeoMap> cloneContent() const;
    // Replaces the content by a deep copy of the source's; identity and host stay.
    void assignContent(const GeoMap &source);

    MapHost *host() const { return m_host; }
    // The host must detach itself (setHost(nullptr)) before it dies.
    void setHost(MapHost *host) { m_host = host; }

    // Map
    QString Name() const override { return m_name; }

    // View: a map's view shows the map itself.
    MapRef FocusMap() const override;
    void setFocusMap(const MapRef &map) override;
    ExtentRect Extent() const override { return m_visibleBounds; }
    ScreenDisplayRef Display() const override;
    ElementContainerRef Elements() const override;
    void Redraw() override;
    void Clear() override;

private:
    GeoMap();

    QString m_name;
    QString m_crs = QStringLiteral("EPSG:4326");
    std::vector<Layer> m_layers;
    ExtentRect m_visibleBounds { -180, -90, 180, 90 };
    QColor m_background = Qt::white;
    std::shared_ptr<ElementList> m_graphics;
    quint64 m_revision = 0;
    MapHost *m_host = nullptr;
};

} // namespace orvada
