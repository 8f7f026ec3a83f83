/*
 * Ties together a page's maps, its elements and the one map that has the focus. addMap takes maps
 * in and gives them the page's map host, and only a map already in that list can be given the
 * focus later. Frames point at maps and other elements may point at frames, so copying a page
 * rebuilds these links among the copies. Display and redraw requests go to the page's host, and
 * without one they have no effect.
 */
#include "PageLayout.h"

#include "ElementList.h"
#include "FunctionDisplay.h"
#include "GeoMap.h"
#include "GraphicElement.h"

#include <algorithm>
#include <map>

namespace orvada {

double pointsPerUnit(PageUnit unit)
{
    switch (unit) {
    case PageUnit::Millimetre:
        return 72.0 / 25.4;
    case PageUnit::Centimetre:
        return 720.0 / 25.4;
    case PageUnit::Inch:
        return 72.0;
    case PageUnit::Point:
        return 1.0;
    }
    return 1.0;
}

PageLayout::~PageLayout() = default;

std::shared_ptr<PageLayout> PageLayout::create(std::shared_ptr<GeoMap> focusMap)
{
    std::shared_ptr<PageLayout> page(new PageLayout);
    page->m_elements = std::make_shared<ElementList>();
    page->m_focusMap = focusMap;
    page->addMap(std::move(focusMap));
    return page;
}

std::shared_ptr<PageLayout> PageLayout::copy() const
{
    std::shared_ptr<PageLayout> page(new PageLayout);
    page->m_pageSize = m_pageSize;
    page->m_unit = m_unit;
    page->m_elements = std::make_shared<ElementList>();
    // Copies by original, so a map reached from the list, the focus or several frames is cloned
    // once. Running through m_maps first keeps the list's order; a frame's map that is not in it
    // is appended when met.
    std::map<const GeoMap *, std::shared_ptr<GeoMap>> maps;
    auto copyOf = [&](const std::shared_ptr<GeoMap> &map) {
        auto &copied = maps[map.get()];
        if (!copied) {
            copied = map->cloneContent();
            page->m_maps.push_back(copied);
        }
        return copied;
    };
    for (const auto &map : m_maps)
        copyOf(map);
    page->m_focusMap = copyOf(m_focusMap);

    // Frames first: an element tied to a frame may come before it.
    std::vector<std::shared_ptr<GraphicElement>> elements;
    std::map<const MapFrameElement *, std::shared_ptr<MapFrameElement>> frames;
    for (const auto &element : m_elements->items()) {
        if (const auto frame = std::dynamic_pointer_cast<MapFrameElement>(element)) {
            // Built around the copied map, because clone() would leave the frame on the original.
            auto copied = std::make_shared<MapFrameElement>(copyOf(frame->geoMap()));
            copied->setStyle(frame->style());
            copied->setName(frame->name());
            copied->setPlace(frame->place());
            frames[frame.get()] = copied;
            elements.push_back(std::move(copied));
        } else {
            elements.push_back(element->clone());
        }
    }
    for (const auto &element : elements) {
        if (const auto bound = std::dynamic_pointer_cast<FrameBoundElement>(element)) {
            // Clones still point at the original frame. An element with no frame, or with one not
            // on this page, is not found here and keeps what it has.
            if (const auto found = frames.find(bound->frame().get()); found != frames.end())
                bound->setFrame(found->second);
        }
    }
    page->m_elements->setItems(std::move(elements));
    return page;
}

ExtentRect PageLayout::pageExtent() const
{
    return { 0, 0, m_pageSize.width(), m_pageSize.height() };
}

void PageLayout::addMap(std::shared_ptr<GeoMap> map)
{
    if (!map || std::find(m_maps.begin(), m_maps.end(), map) != m_maps.end())
        return;
    // Must come before the move below, which leaves map empty.
    if (m_mapHost)
        map->setHost(m_mapHost);
    m_maps.push_back(std::move(map));
}

std::vector<std::shared_ptr<MapFrameElement>> PageLayout::framesOf(const GeoMap &map) const
{
    std::vector<std::shared_ptr<MapFrameElement>> frames;
    for (const auto &element : m_elements->items()) {
        auto frame = std::dynamic_pointer_cast<MapFrameElement>(element);
        if (frame && frame->geoMap().get() == &map)
            frames.push_back(std::move(frame));
    }
    return frames;
}

ElementRef PageLayout::elementByName(const QString &name) const
{
    // A frame first: frames are found by the name of their map, which a text, a legend or a
    // rectangle may bear as well, before the frame on the page; it must not stand in for it.
    ElementRef other;
    for (const auto &element : m_elements->items()) {
        if (element->name() != name)
            continue;
        if (element->kind() == ElementKind::MapFrame)
            return element;
        if (!other)
            other = element;
    }
    return other;
}

void PageLayout::setHost(PageLayoutHost *host, MapHost *mapHost)
{
    m_host = host;
    m_mapHost = mapHost;
    // Maps added later get the same host from addMap.
    for (const auto &map : m_maps)
        map->setHost(mapHost);
}

MapRef PageLayout::FocusMap() const { return m_focusMap; }

void PageLayout::setFocusMap(const MapRef &map)
{
    use(map);
    const auto geoMap = as<GeoMap>(map);
    // Compared by pointer, so a copy with the same content is refused.
    if (std::find(m_maps.begin(), m_maps.end(), geoMap) == m_maps.end())
        throw RuntimeError(
            ErrorNumber::NotInLayout, QStringLiteral("The map is not a map of this page layout"));
    if (geoMap == m_focusMap)
        return;
    m_focusMap = geoMap;
    if (m_host)
        m_host->focusMapSwitched();
}

ScreenDisplayRef PageLayout::Display() const
{
    std::weak_ptr<const PageLayout> self = shared_from_this();
    return std::make_shared<FunctionDisplay>([self](ExtentRect bounds) {
        // The page stores no visible bounds of its own, so the request is dropped if the page is
        // gone or has no host.
        if (auto page = self.lock(); page && page->m_host)
            page->m_host->pageBoundsRequested(bounds);
    });
}

ElementContainerRef PageLayout::Elements() const
{
    return std::make_shared<ElementCursor>(m_elements);
}

void PageLayout::Redraw()
{
    if (m_host)
        m_host->pageRedrawRequested();
}

void PageLayout::Clear()
{
    // Only the elements go; the maps and the focus stay, even where a map's frames are removed.
    m_elements->removeAll();
    if (m_host)
        m_host->pageRedrawRequested();
}

} // namespace orvada
