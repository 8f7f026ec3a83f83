#pragma once

#include "ExtentRect.h"
#include "Object.h"

namespace orvada {

// How a map's coordinates are brought to the screen; setting VisibleBounds makes the map
// show that rectangle from its next draw on.
class DisplayTransformation : public virtual Object
{
public:
    virtual void setVisibleBounds(ExtentRect bounds) = 0;
};

using DisplayTransformationRef = std::shared_ptr<DisplayTransformation>;

} // namespace orvada
