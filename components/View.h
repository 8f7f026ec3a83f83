#pragma once

#include "ElementContainer.h"
#include "ExtentRect.h"
#include "Map.h"
#include "ScreenDisplay.h"

namespace orvada {

// A view: what a component shows. A page layout's view has a focus map; a map taken as a
// view shows its own layers and reports its stored visible bounds as Extent.
class View : public virtual Object
{
public:
    virtual MapRef FocusMap() const = 0;
    virtual void setFocusMap(const MapRef &map) = 0;
    virtual ExtentRect Extent() const = 0;
    virtual ScreenDisplayRef Display() const = 0;
    virtual ElementContainerRef Elements() const = 0;
    virtual void Redraw() = 0;
    virtual void Clear() = 0;
};

using ViewRef = std::shared_ptr<View>;

} // namespace orvada
