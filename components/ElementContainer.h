#pragma once

#include "Element.h"

namespace orvada {

// The elements of a view in drawing order, with a cursor that belongs to this object:
// Reset puts it before the first element, Next returns the next one or none after the last.
class ElementContainer : public virtual Object
{
public:
    virtual void Reset() = 0;
    virtual ElementRef Next() = 0;
    virtual void RemoveAll() = 0;
};

using ElementContainerRef = std::shared_ptr<ElementContainer>;

} // namespace orvada
