/*
 * A cloned frame shows the same GeoMap, not a copy of it, so PageLayout::copy builds its frames
 * without clone().
 */
#include "GraphicElement.h"

#include "GeoMap.h"

namespace orvada {

MapFrameElement::MapFrameElement(std::shared_ptr<GeoMap> map) : m_map(std::move(map)) { }

MapRef MapFrameElement::Map() const { return m_map; }

std::shared_ptr<GraphicElement> MapFrameElement::clone() const
{
    auto copy = std::make_shared<MapFrameElement>(m_map);
    copy->setStyle(style());
    copyBaseTo(*copy);
    return copy;
}

} // namespace orvada
