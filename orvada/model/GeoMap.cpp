/*
 * Holds a map's content and gives it a new revision number on each change, so that a cache can
 * compare revision() with the number it saw. The graphics list counts its own changes, and
 * revision() takes the larger of the two. Through the View side, callers get the map itself, a
 * display that writes the visible bounds and a cursor over the graphics. Redraw and clear requests
 * go on to the host when there is one.
 */
#include "GeoMap.h"

#include "ElementList.h"
#include "Extents.h"
#include "FunctionDisplay.h"
#include "Revision.h"

#include <algorithm>

namespace orvada {

GeoMap::GeoMap() : m_graphics(std::make_shared<ElementList>()), m_revision(nextRevision()) { }

GeoMap::~GeoMap() = default;

std::shared_ptr<GeoMap> GeoMap::create(const QString &name)
{
    std::shared_ptr<GeoMap> map(new GeoMap);
    map->m_name = name;
    return map;
}

quint64 GeoMap::revision() const { return std::max(m_revision, m_graphics->revision()); }

void GeoMap::touch() { m_revision = nextRevision(); }

void GeoMap::setName(const QString &name)
{
    m_name = name;
    touch();
}

void GeoMap::setCrs(const QString &crs)
{
    m_crs = crs;
    touch();
}

void GeoMap::setLayers(std::vector<Layer> layers)
{
    m_layers = std::move(layers);
    touch();
}

void GeoMap::addLayer(Layer layer)
{
    m_layers.push_back(std::move(layer));
    touch();
}

void GeoMap::setVisibleBounds(ExtentRect bounds)
{
    // Checked before anything is stored, so a rejected rectangle leaves both the old bounds and
    // the revision as they were.
    requireValid(bounds);
    m_visibleBounds = bounds;
    touch();
}

void GeoMap::setBackground(QColor color)
{
    m_background = color;
    touch();
}

bool GeoMap::hasData() const
{
    for (const Layer &layer : m_layers) {
        if ((layer.data && layer.data->featureCount() > 0) || (layer.raster && layer.rasterBounds))
            return true;
    }
    return false;
}

ExtentRect GeoMap::dataExtent() const
{
    bool any = false;
    ExtentRect all;
    for (const Layer &layer : m_layers) {
        ExtentRect bounds;
        if (layer.data && layer.data->featureCount() > 0)
            bounds = layer.data->bounds();
        else if (layer.raster && layer.rasterBounds)
            bounds = *layer.rasterBounds;
        else
            continue;
        // The first extent found replaces the default rectangle instead of being united with it,
        // so the default never widens the result.
        all = any ? united(all, bounds) : bounds;
        any = true;
    }
    return all;
}

std::shared_ptr<GeoMap> GeoMap::cloneContent() const
{
    std::shared_ptr<GeoMap> copy(new GeoMap);
    copy->assignContent(*this);
    return copy;
}

void GeoMap::assignContent(const GeoMap &source)
{
    if (&source == this)
        return;
    m_name = source.m_name;
    m_crs = source.m_crs;
    m_layers = source.m_layers;
    m_visibleBounds = source.m_visibleBounds;
    m_background = source.m_background;
    // The list object stays and only its items change, so holders of graphics() see the new ones.
    m_graphics->setItems(source.m_graphics->clonedItems());
    touch();
}

MapRef GeoMap::FocusMap() const { return std::const_pointer_cast<GeoMap>(shared_from_this()); }

void GeoMap::setFocusMap(const MapRef &)
{
    throw RuntimeError(ErrorNumber::InvalidArgument,
        QStringLiteral("A map's own view shows that map; its focus cannot be set"));
}

ScreenDisplayRef GeoMap::Display() const
{
    // A weak pointer lets the display outlive the map; setting bounds then does nothing.
    std::weak_ptr<GeoMap> self = std::const_pointer_cast<GeoMap>(shared_from_this());
    return std::make_shared<FunctionDisplay>([self](ExtentRect bounds) {
        if (auto map = self.lock())
            map->setVisibleBounds(bounds);
    });
}

ElementContainerRef GeoMap::Elements() const { return std::make_shared<ElementCursor>(m_graphics); }

void GeoMap::Redraw()
{
    if (m_host)
        m_host->mapRedrawRequested(*this);
}

void GeoMap::Clear()
{
    // Name, coordinate system, visible bounds and background stay.
    m_layers.clear();
    m_graphics->removeAll();
    touch();
    if (m_host)
        m_host->mapCleared(*this);
}

} // namespace orvada
