#pragma once

#include "components/View.h"

#include <QSizeF>
#include <memory>
#include <vector>

namespace orvada {

class ElementList;
class MapHost;
class GeoMap;
class MapFrameElement;

enum class PageUnit { Millimetre, Centimetre, Inch, Point };

double pointsPerUnit(PageUnit unit);

// Whoever shows a page layout (the page layout widget): told of a switch of the focus map and
// of requests to show the page, or a part of it, again.
class PageLayoutHost
{
public:
    // Raised synchronously from setFocusMap, after the new map has the focus.
    virtual void focusMapSwitched() = 0;
    virtual void pageRedrawRequested() = 0;
    virtual void pageBoundsRequested(ExtentRect bounds) = 0;

protected:
    ~PageLayoutHost() = default;
};

// A printable page: its size, the elements on it in drawing order, every map of the document
// (also those no frame shows) and the focus map, of which there is always one. Page
// coordinates are page units from the paper's top left corner, y downward. GUI thread only.
class PageLayout : public View, public std::enable_shared_from_this<PageLayout>
{
public:
    // A page always has a focus map; the one given joins the page's maps.
    static std::shared_ptr<PageLayout> create(std::shared_ptr<GeoMap> focusMap);
    ~PageLayout() override;

    // A new layout with a copy of every map (feature data shared) and element, in the same
    // order: each frame shows the copy of its map, each element tied to a frame of this page is
    // tied to that frame's copy, and the copy of the focus map has the focus. No host.
    std::shared_ptr<PageLayout> copy() const;

    QSizeF pageSize() const { return m_pageSize; }
    void setPageSize(QSizeF size) { m_pageSize = size; }
    PageUnit unit() const { return m_unit; }
    void setUnit(PageUnit unit) { m_unit = unit; }
    ExtentRect pageExtent() const;

    std::shared_ptr<ElementList> elements() const { return m_elements; }
    const std::vector<std::shared_ptr<GeoMap>> &maps() const { return m_maps; }
    void addMap(std::shared_ptr<GeoMap> map);
    std::shared_ptr<GeoMap> focusGeoMap() const { return m_focusMap; }
    // The frames on the page that show the map, in element order.
    std::vector<std::shared_ptr<MapFrameElement>> framesOf(const GeoMap &map) const;
    // The first map frame, in element order, whose name equals the text exactly; only when no
    // frame bears it, the first other element that does. Moves no container's cursor.
    ElementRef elementByName(const QString &name) const;

    PageLayoutHost *host() const { return m_host; }
    // Also makes the page the host of each of its maps. The host must detach itself
    // (setHost(nullptr)) before it dies.
    void setHost(PageLayoutHost *host, MapHost *mapHost);

    // View
    MapRef FocusMap() const override;
    // Another map of this page gets the focus and the host is told; the map that already has
    // it changes nothing. A map that is not on this page is refused.
    void setFocusMap(const MapRef &map) override;
    ExtentRect Extent() const override { return pageExtent(); }
    ScreenDisplayRef Display() const override;
    ElementContainerRef Elements() const override;
    void Redraw() override;
    void Clear() override;

private:
    PageLayout() = default;

    QSizeF m_pageSize { 297, 210 };
    PageUnit m_unit = PageUnit::Millimetre;
    std::shared_ptr<ElementList> m_elements;
    std::vector<std::shared_ptr<GeoMap>> m_maps;
    std::shared_ptr<GeoMap> m_focusMap;
    PageLayoutHost *m_host = nullptr;
    MapHost *m_mapHost = nullptr;
};

} // namespace orvada
