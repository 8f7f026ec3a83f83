#pragma once

#include "Object.h"

#include <QString>

namespace orvada {

// A graphic element of a page or of a map's view. Whether it is a map frame is told by
// taking it as a MapFrame (is<MapFrame>).
class Element : public virtual Object
{
public:
    virtual void setName(const QString &name) = 0;
};

using ElementRef = std::shared_ptr<Element>;

} // namespace orvada
