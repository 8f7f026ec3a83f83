/*
 * Copies elements by concrete type. Most share one template, which default-constructs the type and
 * then carries its properties over; a map frame has no default constructor, so it builds its copy
 * from its map.
 */
#include "GraphicElement.h"

#include "GeoMap.h"

#include <type_traits>

namespace orvada {

namespace {

    template <class T> std::shared_ptr<GraphicElement> cloneOf(const T &element)
    {
        auto copy = std::make_shared<T>();
        copy->setStyle(element.style());
        copy->setName(element.name());
        copy->setPlace(element.place());
        // Decided at compile time, because text and rectangle elements have no setFrame() and a
        // plain if would not compile for them.
        if constexpr (std::is_base_of_v<FrameBoundElement, T>)
            copy->setFrame(element.frame());
        return copy;
    }

} // namespace

MapFrameElement::MapFrameElement(std::shared_ptr<GeoMap> map) : m_map(std::move(map)) { }

MapRef MapFrameElement::Map() const { return m_map; }

std::shared_ptr<GraphicElement> MapFrameElement::clone() const
{
    // Both frames share one map, so a later change to it shows in each.
    auto copy = std::make_shared<MapFrameElement>(m_map);
    copy->setStyle(m_style);
    copyBaseTo(*copy);
    return copy;
}

std::shared_ptr<GraphicElement> TextElement::clone() const { return cloneOf(*this); }

std::shared_ptr<GraphicElement> LegendElement::clone() const { return cloneOf(*this); }

std::shared_ptr<GraphicElement> ScaleBarElement::clone() const { return cloneOf(*this); }

std::shared_ptr<GraphicElement> NorthArrowElement::clone() const { return cloneOf(*this); }

std::shared_ptr<GraphicElement> RectangleElement::clone() const { return cloneOf(*this); }

} // namespace orvada
