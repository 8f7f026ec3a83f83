/*
 * An interface, reached through a view's Display, that gives access to a transformation.
 */
#pragma once

#include "DisplayTransformation.h"

namespace orvada {

class ScreenDisplay : public virtual Object
{
public:
    virtual DisplayTransformationRef Transformation() const = 0;
};

using ScreenDisplayRef = std::shared_ptr<ScreenDisplay>;

} // namespace orvada
