#pragma once

#include "Element.h"
#include "Map.h"

namespace orvada {

// The kind of element that shows a map on the page.
class MapFrame : public virtual Element
{
public:
    virtual MapRef Map() const = 0;
};

using MapFrameRef = std::shared_ptr<MapFrame>;

} // namespace orvada
